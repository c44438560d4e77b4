import { screen, within } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { PREFS_KEY, readPrefs } from "../../lib/prefs";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { APP_VERSION, BUILTIN_API_BASE } from "./appFacts";
import { SettingsScreen } from "./SettingsScreen";

describe("SettingsScreen", { timeout: SCREEN_TEST_MS }, () => {
  it("writes one preference at a time, keeping what changed elsewhere meanwhile", async () => {
    window.localStorage.setItem(PREFS_KEY, JSON.stringify({ defaultEventId: "", confirmDelete: true, eventsQuery: "gala", futureKey: 1 }));
    const { user } = renderScreen(<SettingsScreen />);
    // Another screen changes its own preferences while this one is shown.
    window.localStorage.setItem(PREFS_KEY, JSON.stringify({ ...readPrefs(), eventsQuery: "wedding", actingPhotographerId: "ph-9" }));
    await user.click(screen.getByRole("switch", { name: "Confirm before deleting" }));
    await user.selectOptions(screen.getByRole("combobox", { name: "Default upload event" }), "ev-gala");
    expect(JSON.parse(window.localStorage.getItem(PREFS_KEY)!)).toMatchObject({
      confirmDelete: false,
      defaultEventId: "ev-gala",
      eventsQuery: "wedding",
      actingPhotographerId: "ph-9",
      futureKey: 1,
    });
    expect(screen.getByRole("switch", { name: "Confirm before deleting" }).getAttribute("aria-checked")).toBe("false");
  });

  it("offers the uploadable events and the three themes", async () => {
    const { user } = renderScreen(<SettingsScreen />);
    const options = within(screen.getByRole("combobox", { name: "Default upload event" })).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["Most recent", "Harbour wedding", "Winter gala"]);
    const theme = screen.getByRole("group", { name: "Theme" });
    expect(within(theme).getByRole("button", { name: "System" }).getAttribute("aria-pressed")).toBe("true");
    await user.click(within(theme).getByRole("button", { name: "Dark" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(window.localStorage.getItem("quorvane.theme.mode")).toBe("dark");
    expect(within(theme).getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("api.quorvane.app/v1")).toBeTruthy();
    expect(screen.getByText("16 streams")).toBeTruthy();
  });

  it("states the build's own API base and version", () => {
    const root = resolve(__dirname, "../../../..");
    const config = readFileSync(resolve(root, "src/config/config.h"), "utf8");
    expect(config).toContain(`kBuiltinApiBase = "${BUILTIN_API_BASE}"`);
    const cmake = readFileSync(resolve(root, "CMakeLists.txt"), "utf8");
    expect(cmake.match(/^project\(quorvane_desktop VERSION (\S+) /m)?.[1]).toBe(APP_VERSION);
  });
});
