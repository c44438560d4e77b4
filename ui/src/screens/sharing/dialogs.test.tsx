import { act, screen, within } from "@testing-library/react";
import type { Answer, Reply } from "../../testing/standInBridge";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { CloudImportDialog } from "./CloudImportDialog";
import { ShareDialog } from "./ShareDialog";

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("ShareDialog", { timeout: SCREEN_TEST_MS }, () => {
  it("without a join code: the bare event path, the hint, no code row", async () => {
    const { qvx, user } = renderScreen(<ShareDialog open onClose={() => {}} eventId="evt 42/x" eventName="" />);
    const dialog = screen.getByRole("dialog", { name: "Share this event" });
    expect(within(dialog).getByText("https://web.quorvane.test/events/evt%2042%2Fx")).toBeTruthy();
    expect(within(dialog).getByText("https://web.quorvane.test/events/evt%2042%2Fx/gallery")).toBeTruthy();
    expect(within(dialog).getByRole("status").textContent).toBe(
      "This event has no join code yet, so the code isn't embedded in the link — guests will need to be invited or request access.",
    );
    expect(within(dialog).queryByRole("button", { name: "Copy join code" })).toBeNull();
    expect(dialog.textContent).toContain("Guests scan this or open the link to join the event and find their photos.");
    expect(within(dialog).getByRole("img", { name: "QR code linking to this event" }).getAttribute("width")).toBe("188");
    await user.click(within(dialog).getByRole("button", { name: "Open in browser" }));
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "https://web.quorvane.test/events/evt%2042%2Fx" });
  });

  it("with a join code: encoded in the links, copied as it is", async () => {
    const { qvx, user } = renderScreen(<ShareDialog open onClose={() => {}} eventId="evt_42" eventName="Harbour wedding" joinCode="A&B 7" />);
    const dialog = screen.getByRole("dialog", { name: "Share this event" });
    expect(within(dialog).getByText("Harbour wedding").tagName).toBe("B");
    expect(within(dialog).getByText("#A&B 7")).toBeTruthy();
    expect(within(dialog).getByText("https://web.quorvane.test/events/evt_42?code=A%26B%207")).toBeTruthy();
    const write = vi.spyOn(navigator.clipboard, "writeText");
    await user.click(within(dialog).getByRole("button", { name: "Copy join code" }));
    expect(write).toHaveBeenLastCalledWith("A&B 7");
    expect(await screen.findByText("Join code copied.")).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "Copy gallery link" }));
    expect(write).toHaveBeenLastCalledWith("https://web.quorvane.test/events/evt_42/gallery");
    write.mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(document, "execCommand", { value: () => false, configurable: true }); // the fallback refuses too
    await user.click(within(dialog).getByRole("button", { name: "Copy join link" }));
    expect(await screen.findByText("Copy failed.")).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "Open in browser" }));
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "https://web.quorvane.test/events/evt_42?code=A%26B%207" });
  });
});

const record = (over: Record<string, unknown> = {}) => ({
  id: 31,
  provider: "google_drive_link",
  status: "queued",
  created_at: new Date(Date.now() - 3 * 60_000).toISOString(),
  ...over,
});

function openDialog(answers: Record<string, Answer>) {
  vi.useFakeTimers();
  const libraryChanged = vi.fn();
  const view = renderScreen(<CloudImportDialog open onClose={() => {}} eventId="ev-1" />, {
    fakeTimers: true,
    data: { libraryChanged },
    script: { answers: { imports_list: { value: { items: [] } }, ...answers } },
  });
  const startImport = async (url = "  https://drive.google.com/drive/folders/abc  ") => {
    await view.user.type(screen.getByRole("textbox", { name: "Share link" }), url);
    await view.user.click(screen.getByRole("button", { name: "Start import" }));
    await tick(0);
  };
  return { ...view, startImport, libraryChanged };
}

describe("CloudImportDialog", { timeout: SCREEN_TEST_MS }, () => {
  it("starts, asks at once and then every 3 s until the import is complete, then reloads the history", async () => {
    const { qvx, startImport, libraryChanged } = openDialog({
      import_from_link: { value: record() },
      import_status: [
        { value: record({ status: "running" }) },
        { value: record({ status: "running", total_imported: 5, total_expected: 20 }) },
        { value: record({ status: "complete", total_imported: 18, total_failed: 2, total_expected: 20 }) },
      ],
    });
    await tick(0);
    expect(screen.getByText("No cloud imports yet. Paste a share link above to start one.")).toBeTruthy();
    await startImport();
    expect(qvx.lastArgs("import_from_link")).toEqual({ eventId: "ev-1", url: "https://drive.google.com/drive/folders/abc" });
    expect(screen.getByText("Import started.")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Share link" })).toHaveProperty("value", "");
    expect(screen.getByText("Importing from Google Drive…")).toBeTruthy();
    expect(screen.getByText("listing…")).toBeTruthy();
    expect(qvx.callsOf("imports_list")).toHaveLength(2);
    expect(qvx.callsOf("import_status").map((c) => c.args)).toEqual([{ eventId: "ev-1", importId: 31 }]);

    await tick(2999);
    expect(qvx.callsOf("import_status")).toHaveLength(1);
    await tick(1);
    expect(qvx.callsOf("import_status")).toHaveLength(2);
    expect(screen.getByText("5 imported · of 20")).toBeTruthy();
    expect(libraryChanged).not.toHaveBeenCalled();
    await tick(3000);
    expect(screen.getByText("Import complete — 18 added.")).toBeTruthy();
    // The sidebar's and the Dashboard's figures are asked again.
    expect(libraryChanged).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Importing from Google Drive…")).toBeNull();
    expect(qvx.callsOf("imports_list")).toHaveLength(3);
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(3);
  });

  it.each<[string, Reply, string | null]>([
    ["authentication expired", { error: "authentication expired" }, "Your session has expired — sign in again to follow this import."],
    ["forbidden", { error: "forbidden: not a manager" }, "You no longer have access to this event's imports."],
    ["not found", { error: 'backend 404: {"detail":"Not found"}' }, "This import can no longer be found."],
  ])("a status answer of %s stops the poll, said inline", async (_name, reply, text) => {
    const { qvx, startImport } = openDialog({ import_from_link: { value: record() }, import_status: reply });
    await startImport();
    await tick(3000);
    expect(screen.getByText(text!)).toBeTruthy();
    expect(screen.queryByText("Importing from Google Drive…")).toBeNull();
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(1);
  });

  it.each([
    ["a server error", "backend 502: bad gateway"],
    ["a network failure", "network error: timed out"],
    ["a throttled answer", "backend 429: {}"],
  ])("after %s it asks again every 3 s", async (_name, error) => {
    const { qvx, startImport } = openDialog({ import_from_link: { value: record() }, import_status: { error } });
    await startImport();
    await tick(3000 * 4);
    expect(qvx.callsOf("import_status")).toHaveLength(5);
    expect(screen.getByText("Importing from Google Drive…")).toBeTruthy();
  });

  it("closing the dialog ends the poll, and reopening forgets the import", async () => {
    const { qvx, startImport, update } = openDialog({ import_from_link: { value: record() }, import_status: { value: record({ status: "running" }) } });
    await startImport();
    await tick(3000);
    expect(qvx.callsOf("import_status")).toHaveLength(2);
    update({}, <CloudImportDialog open={false} onClose={() => {}} eventId="ev-1" />);
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(2);
    update({}, <CloudImportDialog open onClose={() => {}} eventId="ev-1" />);
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(2);
    expect(screen.queryByText("Importing from Google Drive…")).toBeNull();
  });

  it("unmounting ends the poll, also while a status request is on its way", async () => {
    const { qvx, startImport, unmount } = openDialog({ import_from_link: { value: record() }, import_status: { hold: true } });
    await startImport();
    await tick(3000);
    unmount();
    act(() => qvx.release("import_status", { value: record({ status: "complete", total_imported: 1 }) }));
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(1);
    expect(screen.queryByText("Import complete — 1 added.")).toBeNull();
  });

  it("a new start makes the new import current; the old one is no longer polled", async () => {
    const { qvx, startImport } = openDialog({
      import_from_link: [{ value: record({ id: 1 }) }, { value: record({ id: 2, provider: "dropbox_link" }) }],
      import_status: (args) => record({ id: args.importId, status: "running", provider: args.importId === 2 ? "dropbox_link" : "google_drive_link" }),
    });
    await startImport();
    await tick(3000);
    await startImport("https://www.dropbox.com/sh/xyz");
    await tick(9000);
    const ids = qvx.callsOf("import_status").map((c) => c.args.importId);
    expect(ids).toEqual([1, 1, 2, 2, 2, 2]);
    expect(screen.getByText("Importing from Dropbox…")).toBeTruthy();
  });

  it.each([
    ["failed with a message", record({ status: "failed", error_message: "Folder is private" }), "Folder is private"],
    ["failed without one", record({ status: "failed" }), "The import failed."],
    ["cancelled", record({ status: "cancelled" }), null],
  ])("an import that %s ends its poll", async (_name, final, toast) => {
    const { qvx, startImport } = openDialog({ import_from_link: { value: record() }, import_status: { value: final } });
    await startImport();
    await tick(3000);
    if (toast) expect(screen.getByText(toast)).toBeTruthy();
    else expect(document.querySelectorAll(".toast-error, .toast-success").length).toBe(1); // "Import started." only
    expect(qvx.callsOf("imports_list")).toHaveLength(3);
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(1);
  });

  it("a start answer without an identity starts no poll", async () => {
    const { qvx, startImport } = openDialog({ import_from_link: { value: { status: "queued", provider: "onedrive_link" } } });
    await startImport();
    expect(screen.getByText("Import started.")).toBeTruthy();
    expect(qvx.callsOf("imports_list")).toHaveLength(2);
    await tick(30_000);
    expect(qvx.callsOf("import_status")).toHaveLength(0);
  });

  it("a refused start says why inline and as a toast, and keeps the link", async () => {
    const { startImport } = openDialog({ import_from_link: { error: 'backend 409: {"detail":{"code":"already_running"}}' } });
    await startImport("https://drive.google.com/drive/folders/abc");
    expect(screen.getAllByText("That folder is already being imported.")).toHaveLength(2);
    expect(screen.getByRole("textbox", { name: "Share link" })).toHaveProperty("value", "https://drive.google.com/drive/folders/abc");
  });

  it("lists the history and cancels a running import from its row", async () => {
    const { qvx, user } = openDialog({
      imports_list: {
        value: {
          items: [
            { import_id: 8, provider: "dropbox_link", status: "running", total_imported: 3, keep_synced: true },
            record({ id: 5, status: "complete", total_imported: 40 }),
          ],
        },
      },
      import_cancel: [{ value: { status: "cancelled", provider: "dropbox_link", total_imported: 3 } }, { error: "network error: offline" }],
    });
    await tick(0);
    const rows = screen.getAllByRole("listitem");
    expect(within(rows[0]).getByText("3 imported · listing… · synced")).toBeTruthy();
    expect(within(rows[1]).getByText("40 imported · 3m ago")).toBeTruthy();
    expect(within(rows[1]).queryByRole("button", { name: "Cancel import" })).toBeNull();
    await user.click(within(rows[0]).getByRole("button", { name: "Cancel import" }));
    await tick(0);
    expect(qvx.lastArgs("import_cancel")).toEqual({ eventId: "ev-1", importId: 8 });
    expect(screen.getByText("Import cancelled.")).toBeTruthy();
    expect(within(screen.getAllByRole("listitem")[0]).getByText("cancelled")).toBeTruthy();
  });

  it("a failed history load shows its error in place of the list", async () => {
    openDialog({ imports_list: { error: "backend 500: oops" } });
    await tick(0);
    expect(screen.getByText("backend 500: oops").className).toBe("cimport-error-text");
  });
});
