// The dialog in a real browser: focus moves in and back, Tab and Shift+Tab cycle inside, Escape and
// a press on the scrim close it, and the screen's own Escape stays off while it is open.
import { expect, it } from "vitest";
import { useBrowser } from "./harness";
import { SIGNED_IN_FRAME } from "./signedIn";

const browser = useBrowser();

const focused = () =>
  (document.activeElement as HTMLElement | null)?.getAttribute("aria-label") ??
  document.activeElement?.textContent?.trim() ??
  "";

it("traps focus inside and gives it back on Escape, without the screen seeing the key", async () => {
  const run = await browser.open({ site: "kit" });
  const { page } = run;
  const opener = page.getByRole("button", { name: "New album" });
  await opener.focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "New album" });
  await dialog.waitFor();
  expect(await dialog.getAttribute("aria-modal")).toBe("true");
  expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);

  // Close, name, visibility, Cancel; "Create album" is disabled while the name is empty.
  await page.keyboard.press("Tab");
  expect(await page.evaluate(focused)).toBe("Close");
  await page.keyboard.press("Shift+Tab");
  expect(await page.evaluate(focused)).toBe("Cancel");
  await page.keyboard.press("Tab");
  expect(await page.evaluate(focused)).toBe("Close");
  await page.keyboard.press("Tab");
  await page.keyboard.type("Ceremony");
  for (const _ of [1, 2, 3]) await page.keyboard.press("Tab");
  expect(await page.evaluate(focused)).toBe("Create album");
  await page.keyboard.press("Tab");
  expect(await page.evaluate(focused)).toBe("Close");

  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  expect(await page.evaluate(focused)).toBe("New album");
  expect(await page.getByTestId("screen-escapes").textContent()).toBe("Escape on the page: 0");
  await page.keyboard.press("Escape");
  expect(await page.getByTestId("screen-escapes").textContent()).toBe("Escape on the page: 1");
  await run.close();
});

it("closes on a press on the scrim, not on a press inside", async () => {
  const run = await browser.open({ site: "kit", path: "/?dialog" });
  const { page } = run;
  const dialog = page.getByRole("dialog", { name: "New album" });
  await dialog.waitFor();
  await run.audit("kit-dialog-open");
  await page.getByText("Guests see it on the gallery.").click();
  await dialog.getByRole("textbox", { name: "Album name" }).click();
  expect(await dialog.isVisible()).toBe(true);
  const box = (await dialog.boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, Math.max(4, box.y - 40));
  await dialog.waitFor({ state: "detached" });
  await run.close();
});

const activeName = () =>
  document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim() ?? document.activeElement?.tagName;

// The application's own dialogs whose first field takes the focus as they open.
it("gives the focus back to the opener of “Create event” and of the event page's “Edit”, whose name field takes it first", async () => {
  const run = await browser.open({ bridge: { answers: SIGNED_IN_FRAME } });
  const { page } = run;
  page.setDefaultTimeout(60_000);
  await page.getByRole("button", { name: "Events", exact: true }).click();
  const create = page.getByRole("button", { name: "Create event" });
  for (const close of ["Escape", "Cancel"]) {
    await create.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Create event" });
    await dialog.waitFor();
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.placeholder)).toMatch(/Wedding/);
    if (close === "Escape") await page.keyboard.press("Escape");
    else await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await page.evaluate(activeName), close).toBe("Create event");
  }
  await run.close();

  const lab = await browser.open({ site: "media", path: "/?view=event&n=12", allow: [/\/media\/clip-\d+\.mp4/, /Failed to load resource: .* 404/] });
  lab.page.setDefaultTimeout(60_000);
  const edit = lab.page.getByRole("button", { name: "Edit" });
  await lab.page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent?.trim() === "Edit" && !b.disabled));
  for (const close of ["Escape", "Cancel"]) {
    await edit.focus();
    await lab.page.keyboard.press("Enter");
    const dialog = lab.page.getByRole("dialog", { name: "Edit event" });
    await dialog.waitFor();
    expect(await dialog.evaluate((el) => el.contains(document.activeElement) && document.activeElement !== el)).toBe(true);
    if (close === "Escape") await lab.page.keyboard.press("Escape");
    else await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await lab.page.evaluate(activeName), close).toBe("Edit");
  }
  await lab.close();
});
