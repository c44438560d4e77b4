import { screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderScreen } from "../screens/screenHarness";
import { NavProvider } from "./nav";
import { Sidebar } from "./Sidebar";

describe("the sidebar's library figures", () => {
  it.each([
    ["known", { photos: 700, media: 704, videos: 4, events: 6, used_bytes: null, total_bytes: null }, "704 media · 6 events"],
    ["not known (the storage call failing)", null, null],
  ])("%s", (_t, storage, text) => {
    renderScreen(
      <NavProvider>
        <Sidebar />
      </NavProvider>,
      { data: { storage } },
    );
    expect(screen.getByText("Library")).toBeTruthy();
    expect(document.querySelector(".sb-library-figures")?.textContent ?? null).toBe(text);
  });
});
