// The event's share dialog with its QR code, and the cloud-import dialog, opened from the event
// page under the page's policy; screenshots in both themes.
import { join } from "node:path";
import { describe, it } from "vitest";
import { useBrowser } from "./harness";
import { ARTIFACTS } from "./paths";

const browser = useBrowser();
const LONG = 180_000;
const ago = (min: number) => new Date(Date.now() - min * 60_000).toISOString();

const IMPORTS = {
  items: [
    { id: 31, status: "running", provider: "google_drive_link", total_imported: 412, total_expected: 980, created_at: ago(3), keep_synced: true },
    { id: 30, status: "complete", provider: "dropbox_link", total_imported: 1204, total_failed: 2, total_expected: 1206, created_at: ago(60 * 26) },
    { id: 29, status: "failed", provider: "onedrive_link", total_imported: 0, error_message: "The link is no longer shared.", created_at: ago(60 * 24 * 6) },
  ],
};

describe("sharing from the event page", () => {
  it("the share dialog with its QR code, and the cloud-import dialog", { timeout: LONG }, async () => {
    const run = await browser.open({
      site: "media",
      path: "/?view=event&n=24",
      bridge: { answers: { imports_list: { value: IMPORTS }, import_status: { value: IMPORTS.items[0] } } },
    });
    const { page } = run;
    await page.getByRole("button", { name: "Share", exact: true }).click();
    const share = page.getByRole("dialog", { name: "Share this event" });
    await share.waitFor();
    await share.getByText("https://web.quorvane.test/events/ev-harbour?code=K7Q2MX").waitFor();
    await run.screenshots("share-dialog", { window: true });

    // The code itself, as drawn on the screen, in both themes.
    const qr = share.getByRole("img", { name: "QR code linking to this event" });
    for (const theme of ["light", "dark"]) {
      await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
      await qr.screenshot({ path: join(ARTIFACTS, `share-qr-${theme}.png`) });
    }
    await page.keyboard.press("Escape");
    await share.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Import", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Cloud import" });
    await dialog.waitFor();
    await dialog.locator(".cimport-provider", { hasText: "Dropbox" }).waitFor();
    await run.screenshots("cloud-import", { window: true });
    await run.close();
  });
});
