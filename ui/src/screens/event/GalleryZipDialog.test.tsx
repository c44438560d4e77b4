import { act, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { installStandInBridge, type Answer, type Reply } from "../../testing/standInBridge";
import { GalleryZipDialog } from "./GalleryZipDialog";
import { renderInShell, toasts } from "./testShell";
import { ZIP_TEXTS, exportErrorText, zipFileName } from "./zip";

describe("exportErrorText", () => {
  it.each([
    [{ status: 403, code: "export_disabled" }, "Whole-gallery download isn't available on this event's plan."],
    [{ status: 429, code: "export_rate_limited", retryAfterSeconds: 7200 }, "You can download the whole gallery once a day — try again in 2h."],
    [{ status: 429, code: "export_rate_limited", retryAfterSeconds: 90 }, "You can download the whole gallery once a day — try again in 2m."],
    [{ status: 429, code: "export_rate_limited" }, "You can download the whole gallery once a day — try again later."],
    [
      { status: 413, code: "export_too_large_count", actual: 12000, limit: 5000 },
      "Gallery too large to ZIP (12000 of max 5000 photos). Download in smaller batches.",
    ],
    [{ status: 413, code: "export_too_large_count", limit: 5000 }, "Gallery too large to ZIP. Download in smaller batches."],
    [{ status: 413, code: "export_too_large_bytes" }, "Gallery too large to ZIP — the size limit for this plan was reached."],
    [{ status: 402, code: "export_egress_limit" }, "Download limit reached for this plan. Try again later or upgrade."],
    [{ status: 404, code: "other" }, "Whole-gallery download isn't enabled for this event."],
    [{ status: 403 }, "You no longer have access to this event's gallery."],
    [{ status: 500, message: "Storage is read-only" }, "Storage is read-only"],
    [{ status: null }, "Couldn't prepare the download. Please try again."],
  ])("%j → %s", (err, text) => {
    expect(exportErrorText({ code: null, message: null, ...err } as Parameters<typeof exportErrorText>[0])).toBe(text);
  });
});

describe("zipFileName", () => {
  it.each([
    ["Summer Gala / Day 1", "Summer_Gala_Day_1.zip"],
    ["%%%", "_.zip"],
    ["", "gallery.zip"],
    [undefined, "gallery.zip"],
    ["Ana’s wedding-2025.final", "Ana_s_wedding-2025.final.zip"],
    ["x".repeat(80), `${"x".repeat(60)}.zip`],
  ])("%s → %s", (name, file) => {
    expect(zipFileName(name)).toBe(file);
  });
});

const FOLDER = "/home/ana/Downloads";
const preparing: Reply = { value: { status: "preparing", media_count: 412 } };
const ready: Reply = {
  value: { status: "ready", media_count: 412, skipped_count: 3, byte_size: 1_610_612_736, download_url: "https://files.quorvane.test/z/1.zip" },
};

function Host({ name }: { name?: string }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <GalleryZipDialog open={open} onClose={() => setOpen(false)} eventId="ev-1" eventName={name} />
    </>
  );
}

function setUp(status: Answer, extra: Record<string, Answer> = {}, name = "Summer Gala / Day 1") {
  vi.useFakeTimers();
  const qvx = installStandInBridge(window, {
    answers: {
      export_zip_start: { value: { job_id: 77, media_count: 410 } },
      export_zip_status: status,
      "plugin:dialog|open": { value: FOLDER },
      download_url_to: { value: { bytes: 1_610_612_736, saved_path: `${FOLDER}/Summer_Gala_Day_1.zip` } },
      ...extra,
    },
  });
  renderInShell(<Host name={name} />);
  return qvx;
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const prepare = async () => {
  fireEvent.click(screen.getByRole("button", { name: "Prepare download" }));
  await tick(0);
};
const polls = (qvx: ReturnType<typeof installStandInBridge>) => qvx.callsOf("export_zip_status").length;
const dialogText = () => screen.getByRole("dialog").textContent ?? "";

describe("GalleryZipDialog", () => {
  it("prepares, follows every 2.5 s, saves into the chosen folder under the event's name", async () => {
    const qvx = setUp([preparing, preparing, ready]);
    expect(dialogText()).toContain("Package every photo in Summer Gala / Day 1 into a single ZIP.");
    fireEvent.click(screen.getByRole("button", { name: "Web-size" }));
    expect(dialogText()).toContain("~1600px previews — a much smaller ZIP, great for sharing.");
    await prepare();
    expect(qvx.lastArgs("export_zip_start")).toEqual({ eventId: "ev-1", mediaIds: [], size: "web" });
    expect(polls(qvx)).toBe(1);
    expect(qvx.lastArgs("export_zip_status")).toEqual({ eventId: "ev-1", jobId: 77 });
    expect(dialogText()).toContain("Preparing ZIP…412 photos — this can take a moment for a large gallery.");
    await tick(2499);
    expect(polls(qvx)).toBe(1);
    await tick(1);
    expect(polls(qvx)).toBe(2);
    await tick(2500);
    expect(polls(qvx)).toBe(3);
    expect(qvx.lastArgs("download_url_to")).toEqual({
      url: "https://files.quorvane.test/z/1.zip",
      destDir: FOLDER,
      filename: "Summer_Gala_Day_1.zip",
    });
    expect(dialogText()).toContain("Saved412 photos · 3 skipped · 1.5 GB saved to/home/ana/Downloads/Summer_Gala_Day_1.zip");
    await tick(10_000);
    expect(polls(qvx)).toBe(3);
  });

  it.each([
    [0, "Saved46 photos · 256 MB saved to", "success: Gallery ZIP saved."],
    [
      590,
      "Saved46 photos · 590 skipped · 256 MB saved to",
      "info: Gallery ZIP saved with 46 of 636 photos — 590 skipped: the size limit for this plan was reached.",
    ],
  ])("an archive with %i photos skipped says so when ready, once saved and in its toast", async (skipped, saved, toast) => {
    const status: Reply = {
      value: { status: "ready", media_count: 46, skipped_count: skipped, byte_size: 268_435_456, download_url: "https://files.quorvane.test/z/2.zip" },
    };
    const qvx = setUp(status, { download_url_to: { hold: true } });
    await prepare();
    const note = "590 photos were left out — the size limit for this plan was reached. Download the rest in smaller batches: select them in the gallery and press Download.";
    expect(dialogText().includes(note)).toBe(skipped > 0);
    qvx.release("download_url_to", { value: { saved_path: `${FOLDER}/Summer_Gala_Day_1.zip` } });
    await tick(0);
    expect(dialogText()).toContain(saved);
    expect(dialogText().includes(note)).toBe(skipped > 0);
    expect(toasts()).toEqual([toast]);
  });

  it("tolerates five failed status requests in a row and ends at the sixth", async () => {
    const down: Reply = { error: "backend 503: unavailable" };
    const qvx = setUp([down, down, down, down, down, preparing, down, down, down, down, down, down]);
    await prepare();
    await tick(2500 * 10);
    expect(screen.queryByText("Couldn't prepare the download")).toBeNull();
    await tick(2500);
    expect(polls(qvx)).toBe(12);
    expect(dialogText()).toContain("Couldn't prepare the download");
    expect(dialogText()).toContain("Couldn't prepare the download. Please try again.");
    await tick(10_000);
    expect(polls(qvx)).toBe(12);
  });

  it("ends at once on a 404, with its own text", async () => {
    const qvx = setUp({ error: 'backend 404: {"detail":"Not Found"}' });
    await prepare();
    expect(polls(qvx)).toBe(1);
    expect(dialogText()).toContain("Whole-gallery download isn't enabled for this event.");
    await tick(10_000);
    expect(polls(qvx)).toBe(1);
  });

  it("a ready job without a link is an error; a failed job shows the platform's message", async () => {
    setUp({ value: { status: "ready", media_count: 3 } });
    await prepare();
    expect(dialogText()).toContain(ZIP_TEXTS.noUrl);
  });

  it("a failed job shows the platform's message, else its own", async () => {
    setUp([{ value: { status: "failed", error_message: "Archive storage full" } }]);
    await prepare();
    expect(dialogText()).toContain("Archive storage full");
  });

  it("gives up after 240 status requests", async () => {
    const qvx = setUp(preparing);
    await prepare();
    await tick(2500 * 239);
    expect(polls(qvx)).toBe(240);
    expect(screen.queryByText(ZIP_TEXTS.timeout)).toBeNull();
    await tick(2500);
    expect(polls(qvx)).toBe(240);
    expect(dialogText()).toContain(ZIP_TEXTS.timeout);
  });

  it("closing stops the poll, and reopening starts from the choice", async () => {
    const qvx = setUp(preparing);
    await prepare();
    await tick(2500);
    expect(polls(qvx)).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await tick(25_000);
    expect(polls(qvx)).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "reopen" }));
    expect(screen.getByRole("button", { name: "Prepare download" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Original" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("a start without a job id is an error at once, with no status request", async () => {
    const qvx = setUp(preparing, { export_zip_start: { value: { media_count: 10 } } });
    await prepare();
    expect(polls(qvx)).toBe(0);
    expect(dialogText()).toContain(ZIP_TEXTS.noJob);
  });

  it("shows the refusal of the start in words, and Try again keeps the chosen size", async () => {
    const qvx = setUp(preparing, {
      export_zip_start: { error: 'backend 429: {"detail":{"code":"export_rate_limited","retry_after_seconds":5400}}' },
    });
    fireEvent.click(screen.getByRole("button", { name: "Web-size" }));
    await prepare();
    expect(dialogText()).toContain("You can download the whole gallery once a day — try again in 2h.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("button", { name: "Web-size" }).getAttribute("aria-pressed")).toBe("true");
    expect(qvx.callsOf("export_zip_start")).toHaveLength(1);
  });

  it("a cancelled folder choice keeps the archive ready to save; a failed save is an error", async () => {
    const qvx = setUp(ready, { "plugin:dialog|open": { value: null }, download_url_to: { error: "io error: disk full" } });
    await prepare();
    expect(dialogText()).toContain("Your ZIP is ready412 photos · 3 skipped · 1.5 GB");
    qvx.answer("plugin:dialog|open", { value: FOLDER });
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & save" }));
    await tick(0);
    expect(dialogText()).toContain("io error: disk full");
    expect(qvx.callsOf("export_zip_start")).toHaveLength(1);
  });

  it("cannot be closed while saving", async () => {
    const qvx = setUp(ready, { download_url_to: { hold: true } });
    await prepare();
    expect(dialogText()).toContain("Saving to your folder…");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Saving…" }) as HTMLButtonElement).disabled).toBe(true);
    qvx.release("download_url_to", { value: { saved_path: `${FOLDER}/x.zip` } });
    await tick(0);
    expect(dialogText()).toContain("Saved");
  });

  it("without an event name says this event and saves as gallery.zip", async () => {
    const qvx = setUp(ready, {}, "");
    expect(dialogText()).toContain("Package every photo in this event into a single ZIP.");
    await prepare();
    expect(qvx.lastArgs("download_url_to")!.filename).toBe("gallery.zip");
  });
});
