// The look of the delivery gallery guests see on the web: six layout choices and a palette, a
// live preview, and saving or clearing the stored theme. Purely cosmetic: nothing here changes
// who may see or download the photos.
import { useId, useState, type CSSProperties } from "react";
import { setGalleryTheme } from "../../../bridge/commands";
import { useMounted } from "../../../hooks/useMounted";
import { Button, cx } from "../../../kit";
import { friendlyError, isAccessLost } from "../../../lib/errors";
import { useToast } from "../../../shell/toast";
import { Segmented } from "../Segmented";
import {
  galleryPalettes,
  galleryThemeDefaults,
  hasStoredTheme,
  looksDiffer,
  paletteOf,
  previewHint,
  storedLook,
  themeChoices,
  type GalleryTheme,
} from "./galleryTheme";
import "./design.css";

export interface DesignTabProps {
  eventId: string;
  // The loaded event (`event_detail`).
  event: Record<string, unknown>;
  // After a save or a reset: the page asks for the event again.
  onSaved: () => void;
}

const failureText = (e: unknown) => (isAccessLost(e) ? "Only a manager can change the gallery design." : friendlyError(e));

export function DesignTab({ eventId, event, onSaved }: DesignTabProps) {
  const toast = useToast();
  const paletteLabel = useId();
  const stored = storedLook(event.gallery_theme);
  const hasTheme = hasStoredTheme(event.gallery_theme);
  const [look, setLook] = useState<GalleryTheme>(() => stored);
  const [busy, setBusy] = useState<"save" | "reset" | null>(null);
  const mounted = useMounted();

  const dirty = looksDiffer(look, stored);
  const name = typeof event.name === "string" ? event.name : "";

  const run = async (kind: "save" | "reset") => {
    if (busy) return;
    setBusy(kind);
    try {
      await setGalleryTheme(eventId, kind === "save" ? look : null);
      if (!mounted.current) return;
      if (kind === "reset") setLook({ ...galleryThemeDefaults } as GalleryTheme);
      toast.notify("success", kind === "save" ? "Gallery design saved." : "Reset to the default look.");
      onSaved();
    } catch (e) {
      if (mounted.current) toast.notify("error", failureText(e));
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const palette = paletteOf(look.palette);
  const previewStyle = { "--gd-bg": palette.bg, "--gd-ink": palette.ink, "--gd-accent": palette.accent } as CSSProperties;

  return (
    <div className="tabpane gdesign">
      <div className="gdesign-grid">
        <div className="gdesign-controls">
          <p className="gdesign-hint">
            Style the delivery gallery your guests see on the web. These choices are cosmetic — they never change who can
            view or download the photos.
          </p>
          {themeChoices.map((c) => (
            <div key={c.key} className="gdesign-row">
              <span className="gdesign-label">{c.label}</span>
              <Segmented
                label={c.label}
                options={c.options}
                value={String(look[c.key])}
                disabled={busy !== null}
                onChange={(v) => setLook((old) => ({ ...old, [c.key]: v }))}
              />
            </div>
          ))}
          <div className="gdesign-row">
            <span className="gdesign-label" id={paletteLabel}>
              Palette
            </span>
            <div className="gdesign-pals" role="group" aria-labelledby={paletteLabel}>
              {galleryPalettes.map((p) => {
                const on = look.palette === p.key;
                return (
                  <button
                    key={p.key}
                    type="button"
                    className={cx("gdesign-pal", on && "gdesign-pal-on")}
                    title={p.label}
                    aria-pressed={on}
                    disabled={busy !== null}
                    onClick={() => setLook((old) => ({ ...old, palette: p.key }))}
                  >
                    <span
                      className="gdesign-pal-chip"
                      style={{ "--gd-bg": p.bg, "--gd-ink": p.ink, "--gd-accent": p.accent } as CSSProperties}
                      aria-hidden="true"
                    >
                      <span className="gdesign-pal-band" />
                      <span className="gdesign-pal-dot" />
                    </span>
                    <span className="gdesign-pal-name">{p.label}</span>
                  </button>
                );
              })}
            </div>
          </div>
          <div className="gdesign-actions">
            <Button
              variant="ghost"
              title={hasTheme ? "Clear the theme → default look" : "Already using the default look"}
              disabled={!hasTheme || busy !== null}
              loading={busy === "reset"}
              onClick={() => void run("reset")}
            >
              Reset to default
            </Button>
            <Button variant="accent" disabled={!dirty || busy !== null} loading={busy === "save"} onClick={() => void run("save")}>
              {dirty ? "Save design" : "Saved"}
            </Button>
          </div>
        </div>
        <div className="gdesign-side">
          <div
            className={cx("gdesign-preview", `gdesign-cover-${look.coverLayout}`, `gdesign-font-${look.font}`)}
            style={previewStyle}
            aria-hidden="true"
          >
            <div className="gdesign-cover">
              <div className="gdesign-cover-art" />
              <div className="gdesign-caption">
                <div className="gdesign-title" dir="auto">{name.trim() === "" ? "Your event" : name}</div>
                <div className="gdesign-nav">{look.navigation === "icons" ? "◦ ◦ ◦" : "Home · Photos · People"}</div>
              </div>
            </div>
            <div
              className={cx(
                "gdesign-mgrid",
                `gdesign-grid-${look.gridStyle}`,
                `gdesign-thumb-${look.thumbnail}`,
                `gdesign-space-${look.spacing}`,
              )}
            >
              {Array.from({ length: 9 }, (_, i) => (
                <span key={i} className={i % 3 === 0 ? "gdesign-cell gdesign-cell-accent" : "gdesign-cell"} />
              ))}
            </div>
          </div>
          <p className="gdesign-preview-hint">{previewHint(look)}</p>
        </div>
      </div>
    </div>
  );
}
