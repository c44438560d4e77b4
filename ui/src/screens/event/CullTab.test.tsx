import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Modal } from "../../kit";
import { setPref } from "../../lib/prefs";
import type { MediaRecord } from "../../media";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { CullTab } from "./CullTab";
import { appData, renderInShell, route, toasts } from "./testShell";

const photo = (media_id: number, score?: number, cluster?: number, best?: boolean): MediaRecord => ({
  media_id,
  original_filename: `IMG_${media_id}.jpg`,
  media_type: "photo",
  thumbnail: `https://cdn.quorvane.test/t/${media_id}.jpg`,
  preview: `https://cdn.quorvane.test/p/${media_id}.jpg`,
  photo: `https://cdn.quorvane.test/o/${media_id}.jpg`,
  ...(score !== undefined ? { photo_quality_score: score } : {}),
  ...(cluster !== undefined ? { ai_culling_cluster_id: cluster } : {}),
  ...(best !== undefined ? { ai_culling_is_best: best } : {}),
});

// A burst of two (the best at 0.9, a weaker frame at 0.4), a lone shot at 0.5 and one unscored.
const SHOOT = [photo(1, 0.9, 7, true), photo(2), photo(3, 0.5), photo(4, 0.4, 7)];

// A draft store as the shell keeps it: one entry per event, outliving the tab.
function draftStore() {
  const drafts = new Map<string, unknown>();
  return appData({
    getCullDraft: (k) => drafts.get(k),
    setCullDraft: (k, d) => void drafts.set(k, d),
  });
}

function setUp(items: MediaRecord[], answers: Record<string, Answer> = {}, app = appData()) {
  const qvx = installStandInBridge(window, {
    answers: {
      gallery_list: (args) => ({ items: items.slice(Number(args.offset), Number(args.offset) + Number(args.limit)) }),
      ...answers,
    },
  });
  const utils = renderInShell(<CullTab eventId="ev-1" eventName="Harbour wedding" />, app);
  return { qvx, ...utils };
}

const key = (k: string, target: Element = document.body) => fireEvent.keyDown(target, { key: k });
const chips = () => [...document.querySelectorAll(".cull-tally .chip")].map((c) => c.textContent);
const stageName = () => document.querySelector(".cull-stage img")?.getAttribute("alt");
const position = () => document.querySelector(".cull-pos")!.textContent;
const strip = () => [...document.querySelectorAll(".cull-thumb")].map((t) => t.getAttribute("aria-label"));

describe("CullTab review", () => {
  it("reviews the weakest frame first with the burst together, shows the burst panel and the verdicts", async () => {
    const { qvx } = setUp(SHOOT);
    await screen.findByText("1 to remove");
    expect(qvx.lastArgs("gallery_list")).toEqual({ eventId: "ev-1", limit: 200, offset: 0, mediaType: null, dateFrom: null, dateTo: null });
    expect(strip()).toEqual([
      "IMG_4.jpg · Near-duplicate · reject",
      "IMG_1.jpg · Suggested keeper · keep",
      "IMG_3.jpg · Scored · keep",
      "IMG_2.jpg · Unscored · keep",
    ]);
    expect(chips()).toEqual(["1 to remove", "3 keep", "4 total"]);
    expect(stageName()).toBe("IMG_4.jpg");
    expect(document.querySelector(".cull-stage")!.className).toContain("v-reject");
    expect(screen.getByText("Q 40").getAttribute("title")).toBe("AI quality score");
    expect(screen.getByText("Near-duplicate burst · 2 frames — pick the keeper")).toBeTruthy();
    // Each frame's name holds the score it shows.
    expect([...document.querySelectorAll(".cull-cfr")].map((f) => [f.getAttribute("aria-label"), f.querySelector(".cull-cfr-score")!.textContent])).toEqual([
      ["IMG_4.jpg · Near-duplicate · reject · Q 40", "40"],
      ["IMG_1.jpg · Suggested keeper · keep · Q 90", "90"],
    ]);
    expect(document.querySelectorAll(".cull-thumb.cluster-start")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Apply cull (1)" })).toBeTruthy();
    expect(screen.getByText("← → move · K keep · X reject · Space toggle")).toBeTruthy();

    // A click on the burst's other frame jumps there: the keeper is locked.
    fireEvent.click(within(document.querySelector<HTMLElement>(".cull-cluster")!).getByRole("button", { name: /IMG_1\.jpg/ }));
    expect(stageName()).toBe("IMG_1.jpg");
    expect(screen.getByText("Locked").closest(".chip")!.getAttribute("title")).toBe("Un-rejectable");
    expect(screen.getByRole("button", { name: "Reject (X)" }).hasAttribute("disabled")).toBe(true);
    expect(position()).toBe("2 / 4");
  });

  it("keys: locked shots refuse X with their reason, K on the last stays, Space toggles, arrows move", async () => {
    const app = draftStore();
    setUp(SHOOT, {}, app);
    await screen.findByText("1 to remove");
    key("ArrowRight");
    key("x");
    expect(toasts()).toContain("info: This is the AI's suggested keeper — it can't be rejected.");
    expect(position()).toBe("2 / 4");
    key("ArrowRight");
    key("X");
    expect(position()).toBe("4 / 4");
    expect(chips()[0]).toBe("2 to remove");
    key("Delete");
    expect(toasts()).toContain("info: The AI hasn't scored this shot — it can't be auto-rejected.");
    key("k");
    expect(position()).toBe("4 / 4");
    key("ArrowLeft");
    key(" ");
    expect(position()).toBe("3 / 4");
    expect(chips()[0]).toBe("1 to remove");
    key("ArrowLeft");
    key("ArrowLeft");
    key("ArrowLeft");
    expect(position()).toBe("1 / 4");
    key("K");
    expect(chips()[0]).toBe("0 to remove");
    expect(app.getCullDraft("ev-1")).toEqual({ 2: "keep", 3: "keep", 4: "keep" });
    expect(screen.getByRole("button", { name: "Apply cull (0)" }).hasAttribute("disabled")).toBe(true);
  });

  it("the verdict keys take the browser's default action, the arrows leave it", async () => {
    setUp(SHOOT);
    await screen.findByText("1 to remove");
    expect(fireEvent.keyDown(document.body, { key: " " })).toBe(false);
    expect(fireEvent.keyDown(document.body, { key: "Backspace" })).toBe(false);
    expect(fireEvent.keyDown(document.body, { key: "ArrowRight" })).toBe(true);
  });

  it("leaves the keys alone while typing in a field, on a playing video and while a modal is open", async () => {
    setUp([photo(1, 0.3), { ...photo(2, 0.6), media_type: "video" }]);
    await screen.findByText("0 to remove");
    const field = document.createElement("input");
    document.body.append(field);
    key("x", field);
    key(" ", field);
    expect(chips()[0]).toBe("0 to remove");
    key("ArrowRight");
    const video = document.querySelector("video")!;
    expect(video.getAttribute("poster")).toBe("https://cdn.quorvane.test/t/2.jpg");
    key(" ", video);
    key("x", video);
    expect(chips()[0]).toBe("0 to remove");

    // Any dialog on the page holds the shortcuts back.
    render(<Modal open onClose={() => {}} title="Other" />);
    key("x");
    key("ArrowLeft");
    expect(chips()[0]).toBe("0 to remove");
    expect(position()).toBe("2 / 2");
    field.remove();
  });

  it("keeps the verdicts across a tab switch through the shell's draft", async () => {
    const app = draftStore();
    const first = setUp(SHOOT, {}, app);
    await screen.findByText("1 to remove");
    key("ArrowRight");
    key("ArrowRight");
    key("x");
    expect(chips()[0]).toBe("2 to remove");
    first.unmount();
    setUp(SHOOT, {}, app);
    await screen.findByText("2 to remove");
  });
});

describe("CullTab apply", () => {
  it("asks first while confirmDelete is on, then moves the rejects in review order to the trash", async () => {
    const app = draftStore();
    const { qvx } = setUp([...SHOOT, photo(5, 0.2, 9), photo(6, 0.8, 9, true)], { batch_delete: { value: null } }, app);
    await screen.findByText("2 to remove");
    fireEvent.click(screen.getByRole("button", { name: "Apply cull (2)" }));
    const dialog = screen.getByRole("dialog", { name: "Apply cull?" });
    expect(dialog.textContent).toContain("Move 2 photos to the Deleted tab? This is reversible — you can restore them any time. 4 will be kept.");
    expect(within(dialog).getByText("2").tagName).toBe("B");
    // No shortcut reaches the review under the dialog.
    key("k");
    expect(chips()[0]).toBe("2 to remove");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(qvx.callsOf("batch_delete")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Apply cull (2)" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove 2" }));
    await waitFor(() => expect(toasts()).toContain("success: Removed 2 — reversible from the Deleted tab."));
    expect(qvx.lastArgs("batch_delete")).toEqual({ eventId: "ev-1", mediaIds: [5, 4], cull: true });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(chips()).toEqual(["0 to remove", "4 keep", "4 total"]);
    expect(position()).toBe("1 / 4");
  });

  it("applies at once with confirmDelete off; a single reject reads in the singular", async () => {
    setPref("confirmDelete", false);
    const { qvx } = setUp(SHOOT, { batch_delete: { value: null } });
    await screen.findByText("1 to remove");
    fireEvent.click(screen.getByRole("button", { name: "Apply cull (1)" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(toasts()).toContain("success: Removed 1 — reversible from the Deleted tab."));
    expect(qvx.lastArgs("batch_delete")).toEqual({ eventId: "ev-1", mediaIds: [4], cull: true });
    expect(strip()).toHaveLength(3);
  });

  it("after an apply that failed part-way, loads again and keeps the verdicts of what is left", async () => {
    setPref("confirmDelete", false);
    const app = draftStore();
    let items = [...SHOOT, photo(5, 0.2), photo(6, 0.3)];
    const { qvx } = setUp(items, {
      gallery_list: () => ({ items }),
      batch_delete: () => {
        // The first batch went through before the platform refused the rest.
        items = items.filter((i) => i.media_id !== 5);
        throw "Deleted 1 of 3 — retry the rest.";
      },
    }, app);
    await screen.findByText("1 to remove");
    key("x"); // 5
    key("x"); // 6
    expect(chips()[0]).toBe("3 to remove");
    fireEvent.click(screen.getByRole("button", { name: "Apply cull (3)" }));
    await waitFor(() => expect(toasts()).toContain("error: Apply failed: Deleted 1 of 3 — retry the rest."));
    await screen.findByText("5 total");
    expect(qvx.callsOf("gallery_list")).toHaveLength(2);
    expect(strip().some((l) => l!.startsWith("IMG_5.jpg"))).toBe(false);
    expect(chips()[0]).toBe("2 to remove");
    expect(strip()[0]).toBe("IMG_6.jpg · Scored · reject");
  });
});

describe("CullTab load", () => {
  it("loads pages of 200 and stops at the ceiling with the chip", async () => {
    const many = Array.from({ length: 6000 }, (_, i) => photo(i + 1, (i % 97) / 100));
    const { qvx } = setUp(many);
    await screen.findByText("First 5,200 only");
    expect(qvx.callsOf("gallery_list")).toHaveLength(26);
    expect(chips()[2]).toBe("5200 total");
    expect(screen.getByText("First 5,200 only").getAttribute("title")).toBe(
      "This event is larger than one cull session can load — review these, apply, then reopen for the rest.",
    );
    // Only the strip's window is drawn.
    expect(document.querySelectorAll(".cull-thumb").length).toBeLessThan(60);
  });

  it("shows the loading shape with the running count, then the review", async () => {
    const qvx = installStandInBridge(window, { answers: { gallery_list: [{ value: { items: Array.from({ length: 200 }, (_, i) => photo(i + 1, 0.5)) } }, { hold: true }] } });
    renderInShell(<CullTab eventId="ev-1" eventName="Harbour wedding" />);
    await screen.findByText("Loading photos… 200 so far");
    expect(document.querySelectorAll(".cull-strip-skel .skeleton")).toHaveLength(12);
    await act(async () => qvx.release("gallery_list", { value: { items: [photo(900, 0.1)] } }));
    await screen.findByText("201 total");
  });

  it("tells an empty event and one the AI has not scored yet apart, each with its action", async () => {
    const { qvx } = setUp([]);
    await screen.findByText("Nothing to review");
    fireEvent.click(screen.getByRole("button", { name: "Upload photos" }));
    expect(route.current).toEqual({ name: "upload", eventId: "ev-1", eventName: "Harbour wedding" });

    qvx.uninstall();
    const second = setUp([photo(1), photo(2)]);
    await screen.findByText("AI hasn't scored these yet");
    fireEvent.click(screen.getAllByRole("button", { name: "Refresh" }).at(-1)!);
    await waitFor(() => expect(second.qvx.callsOf("gallery_list")).toHaveLength(2));
  });

  it("shows a failed load with a retry that loads again", async () => {
    const { qvx } = setUp([], { gallery_list: [{ error: "backend 500: gallery down" }, { value: { items: SHOOT } }] });
    fireEvent.click(await screen.findByRole("button", { name: /try again|retry/i }));
    await screen.findByText("4 total");
    expect(qvx.callsOf("gallery_list")).toHaveLength(2);
  });
});
