// The look of an event's delivery gallery: the keys a photographer can choose, their defaults and
// the palettes, and how a stored theme is read and compared.

export type ThemeKey = "coverLayout" | "font" | "gridStyle" | "thumbnail" | "spacing" | "navigation" | "palette";
export type GalleryTheme = Record<ThemeKey, string> & Record<string, unknown>;

export const galleryThemeDefaults: Readonly<Record<ThemeKey, string>> = Object.freeze({
  coverLayout: "center",
  font: "sans",
  gridStyle: "vertical",
  thumbnail: "regular",
  spacing: "regular",
  navigation: "labels",
  palette: "light",
});

export const THEME_KEYS = Object.keys(galleryThemeDefaults) as ThemeKey[];

export interface ThemeChoice {
  key: Exclude<ThemeKey, "palette">;
  label: string;
  options: readonly { value: string; label: string }[];
}

export const themeChoices: readonly ThemeChoice[] = [
  {
    key: "coverLayout",
    label: "Cover layout",
    options: [
      { value: "center", label: "Center" },
      { value: "left", label: "Left" },
      { value: "minimal", label: "Minimal" },
      { value: "frame", label: "Frame" },
    ],
  },
  { key: "font", label: "Typography", options: [{ value: "sans", label: "Sans" }, { value: "serif", label: "Serif" }] },
  {
    key: "gridStyle",
    label: "Grid",
    options: [
      { value: "vertical", label: "Vertical" },
      { value: "horizontal", label: "Horizontal" },
    ],
  },
  {
    key: "thumbnail",
    label: "Thumbnail size",
    options: [
      { value: "regular", label: "Regular" },
      { value: "large", label: "Large" },
    ],
  },
  {
    key: "spacing",
    label: "Spacing",
    options: [
      { value: "regular", label: "Regular" },
      { value: "large", label: "Large" },
    ],
  },
  {
    key: "navigation",
    label: "Navigation",
    options: [
      { value: "labels", label: "Labels" },
      { value: "icons", label: "Icons" },
    ],
  },
];

export interface GalleryPalette {
  key: string;
  bg: string;
  ink: string;
  accent: string;
  label: string;
}

export const galleryPalettes: readonly GalleryPalette[] = [
  { key: "light", bg: "#ffffff", ink: "#1a1a1a", accent: "#8a8a8a", label: "Light" },
  { key: "charcoal", bg: "#2b2b2b", ink: "#f0f0f0", accent: "#9aa6a2", label: "Charcoal" },
  { key: "warm", bg: "#f6efe7", ink: "#4a3728", accent: "#c08457", label: "Warm" },
  { key: "cool", bg: "#eef2f6", ink: "#23303a", accent: "#5b7c99", label: "Cool" },
  { key: "sand", bg: "#efe7d6", ink: "#3d3423", accent: "#b8975a", label: "Sand" },
  { key: "forest", bg: "#eaf1ea", ink: "#122a1e", accent: "#4e7a56", label: "Forest" },
  { key: "noir", bg: "#0e0e0e", ink: "#f2f2f2", accent: "#b0b0b0", label: "Noir" },
];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function hasStoredTheme(theme: unknown): boolean {
  return isObject(theme) && Object.keys(theme).length > 0;
}

// The defaults overlaid with every key the event stores, unknown keys included (they go back as
// they came on a save).
export function storedLook(theme: unknown): GalleryTheme {
  return { ...galleryThemeDefaults, ...(isObject(theme) ? theme : {}) } as GalleryTheme;
}

export function looksDiffer(a: GalleryTheme, b: GalleryTheme): boolean {
  return THEME_KEYS.some((k) => a[k] !== b[k]);
}

// A palette the page does not know is drawn as the default one.
export function paletteOf(key: unknown): GalleryPalette {
  return galleryPalettes.find((p) => p.key === key) ?? galleryPalettes[0];
}

export function previewHint(look: GalleryTheme): string {
  return `${paletteOf(look.palette).label} · ${look.font === "serif" ? "Serif" : "Sans"} · ${
    look.gridStyle === "horizontal" ? "Horizontal" : "Vertical"
  } grid`;
}
