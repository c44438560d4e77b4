import { screen, waitFor, within } from "@testing-library/react";
import type { Answer } from "../../../testing/standInBridge";
import { renderScreen, SCREEN_TEST_MS } from "../../screenHarness";
import { DesignTab } from "./DesignTab";
import { galleryThemeDefaults, looksDiffer, paletteOf, previewHint, storedLook } from "./galleryTheme";

const toastTexts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);

describe("gallery theme", () => {
  it("overlays the stored keys on the defaults, keeps unknown ones, and compares only the seven", () => {
    const look = storedLook({ font: "serif", palette: "noir", hero: "wide" });
    expect(look).toEqual({ ...galleryThemeDefaults, font: "serif", palette: "noir", hero: "wide" });
    expect(storedLook(null)).toEqual(galleryThemeDefaults);
    expect(looksDiffer(look, { ...look, hero: "narrow" })).toBe(false);
    expect(looksDiffer(look, { ...look, spacing: "large" })).toBe(true);
    expect(previewHint(look)).toBe("Noir · Serif · Vertical grid");
    expect(previewHint(storedLook({ gridStyle: "horizontal" }))).toBe("Light · Sans · Horizontal grid");
    expect(paletteOf("neon").key).toBe("light");
  });
});

function renderDesign(event: Record<string, unknown>, answers: Record<string, Answer> = {}) {
  const onSaved = vi.fn();
  const view = renderScreen(<DesignTab eventId="ev-1" event={event} onSaved={onSaved} />, { script: { answers } });
  return { ...view, onSaved };
}

const group = (label: string) => screen.getByRole("group", { name: label });
const pick = (label: string, choice: string) => within(group(label)).getByRole("button", { name: choice });

describe("DesignTab", { timeout: SCREEN_TEST_MS }, () => {
  it("enables saving only while the look differs from the stored one; reset is off without a stored theme", async () => {
    const { user } = renderDesign({ name: "Harbour wedding", gallery_theme: null });
    const save = screen.getByRole("button", { name: "Saved" });
    expect(save).toHaveProperty("disabled", true);
    const reset = screen.getByRole("button", { name: "Reset to default" });
    expect(reset).toHaveProperty("disabled", true);
    expect(reset.getAttribute("title")).toBe("Already using the default look");
    expect(pick("Cover layout", "Center").getAttribute("aria-pressed")).toBe("true");

    await user.click(pick("Typography", "Serif"));
    expect(screen.getByRole("button", { name: "Save design" })).toHaveProperty("disabled", false);
    expect(document.querySelector(".gdesign-preview")!.className).toContain("gdesign-font-serif");
    await user.click(pick("Typography", "Sans"));
    expect(screen.getByRole("button", { name: "Saved" })).toHaveProperty("disabled", true);

    await user.click(screen.getByRole("button", { name: "Forest" }));
    expect(screen.getByRole("button", { name: "Forest" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Forest · Sans · Vertical grid")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save design" })).toHaveProperty("disabled", false);
  });

  it("saves the whole look, unknown stored keys included, and reports a manager-only refusal", async () => {
    const { qvx, user, onSaved } = renderDesign(
      { name: "", gallery_theme: { palette: "warm", hero: "wide" } },
      { set_gallery_theme: [{ error: "backend 403: {\"detail\":\"forbidden\"}" }, { value: null }] },
    );
    expect(screen.getByText("Your event")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reset to default" }).getAttribute("title")).toBe("Clear the theme → default look");
    await user.click(pick("Navigation", "Icons"));
    expect(screen.getByText("◦ ◦ ◦")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Save design" }));
    await waitFor(() => expect(toastTexts()).toContain("Only a manager can change the gallery design."));
    expect(onSaved).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Save design" }));
    await waitFor(() => expect(toastTexts()).toContain("Gallery design saved."));
    expect(qvx.lastArgs("set_gallery_theme")).toEqual({
      eventId: "ev-1",
      theme: { ...galleryThemeDefaults, palette: "warm", navigation: "icons", hero: "wide" },
    });
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  it("disables every choice while a save runs", async () => {
    const { qvx, user } = renderDesign({ gallery_theme: {} }, { set_gallery_theme: { hold: true } });
    await user.click(pick("Spacing", "Large"));
    await user.click(screen.getByRole("button", { name: "Save design" }));
    expect(pick("Grid", "Horizontal")).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Noir" })).toHaveProperty("disabled", true);
    qvx.release("set_gallery_theme");
    await waitFor(() => expect(pick("Grid", "Horizontal")).toHaveProperty("disabled", false));
  });

  it("reset clears the stored theme and goes back to the default look", async () => {
    const stored = { coverLayout: "frame", thumbnail: "large" };
    const { qvx, user, onSaved, update } = renderDesign({ gallery_theme: stored });
    await user.click(screen.getByRole("button", { name: "Reset to default" }));
    await waitFor(() => expect(toastTexts()).toContain("Reset to the default look."));
    expect(qvx.lastArgs("set_gallery_theme")).toEqual({ eventId: "ev-1", theme: null });
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(pick("Cover layout", "Center").getAttribute("aria-pressed")).toBe("true");
    // The page reloads the event: the stored look follows and nothing is left to save.
    update({}, <DesignTab eventId="ev-1" event={{ gallery_theme: null }} onSaved={onSaved} />);
    expect(screen.getByRole("button", { name: "Saved" })).toHaveProperty("disabled", true);
  });
});
