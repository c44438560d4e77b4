import { act, configure, screen, waitFor, within } from "@testing-library/react";
import type { StagedFile, StagedRow } from "../../bridge/types";
import { uploadHandoff } from "../../lib/uploadHandoff";
import { setPref } from "../../lib/prefs";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import type { Answer, Handler } from "../../testing/standInBridge";
import { resetLocalPreviews } from "./previews/localPreview";
import { viewerNeighbours } from "./previews/LocalViewer";
import { UploadScreen } from "./UploadScreen";
import { preselect } from "./uploadRules";
import { deriveInsights } from "../../shell/insights";

vi.setConfig({ testTimeout: SCREEN_TEST_MS });
// A loaded machine can take seconds for a chain of answers; the wait is for a state, not a time.
configure({ asyncUtilTimeout: 10_000 });

const file = (path: string, size = 1000, media_type: StagedFile["media_type"] = "photo"): StagedFile => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return { path, name, ext: name.slice(name.lastIndexOf(".") + 1).toLowerCase(), size_bytes: size, media_type };
};

// The native side's staged batches, kept as the catalog would, and a card of files to scan.
function fakeNative(disk: Record<string, StagedFile[]>, over: Record<string, Answer> = {}) {
  const batches = new Map<string, StagedRow[]>();
  const batch = (id: string) => batches.get(id) ?? [];
  // Files deleted from the disk: reading the batch drops their rows and counts them.
  const gone = new Set<string>();
  const answers: Record<string, Answer> = {
    stage_paths: (a) => (a.paths as string[]).flatMap((p) => disk[p] ?? []),
    staged_add: (a) => {
      const rows = [...batch(a.eventId as string)];
      for (const f of a.files as StagedFile[]) {
        const at = rows.findIndex((r) => r.path === f.path);
        const album = a.albumId === null ? {} : { album_id: a.albumId as number, album_name: a.albumName as string };
        if (at >= 0) rows[at] = { ...rows[at], ...f, ...album };
        else rows.push({ ...f, is_duplicate: false, ...album });
      }
      batches.set(a.eventId as string, rows);
      return null;
    },
    staged_list: (a) => {
      const all = batch(a.eventId as string);
      const files = all.filter((r) => !gone.has(r.path));
      batches.set(a.eventId as string, files);
      const last = files[files.length - 1];
      return { files, dropped: all.length - files.length, ...(last?.album_id !== undefined ? { album_id: last.album_id, album_name: last.album_name } : {}) };
    },
    staged_mark_duplicates: (a) => {
      const dup = new Set(a.dupPaths as string[]);
      batches.set(
        a.eventId as string,
        batch(a.eventId as string).map((r) => ({ ...r, is_duplicate: dup.has(r.path) })),
      );
      return null;
    },
    staged_remove: (a) => {
      batches.set(a.eventId as string, batch(a.eventId as string).filter((r) => r.path !== a.absPath));
      return null;
    },
    staged_clear: (a) => {
      const only = a.onlyPaths as string[] | null;
      batches.set(a.eventId as string, only ? batch(a.eventId as string).filter((r) => !only.includes(r.path)) : []);
      return null;
    },
    check_duplicates: () => [],
    import_paths: (a) => ({ batch_id: "b-1", queued: (a.paths as string[]).length }),
    albums_list: () => ({ items: [{ id: 7, name: "Ceremony" }] }),
    event_stats: () => ({ total_media: 42, total_photos: 40 }),
    upload_queue: () => [],
    upload_queue_event: () => [],
    local_preview: () => Promise.reject("unsupported"),
    ...over,
  };
  return { answers, batches, batch, gone };
}

const CARD = {
  "/media/card": [file("/media/card/A.jpg", 2000), file("/media/card/B.jpg", 3000), file("/media/card/C.CR3", 9000, "raw")],
  "/media/card2": [file("/media/card2/D.jpg", 500)],
};

const toasts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);
const names = () => [...document.querySelectorAll(".stage-row .up2-name")].map((n) => n.textContent);
const title = () => document.querySelector(".stage-title")?.textContent;
const flush = () => act(async () => {});

function setup(disk: Record<string, StagedFile[]> = CARD, over: Record<string, Answer> = {}, route: { eventId?: string } = { eventId: "ev-wedding" }) {
  const native = fakeNative(disk, over);
  const view = renderScreen(<UploadScreen initialEventId={route.eventId} />, { script: { answers: native.answers } });
  return { ...view, native };
}

afterEach(() => {
  resetLocalPreviews();
  uploadHandoff.take();
  localStorage.clear();
});

describe("event preselection", () => {
  const evs = [
    { id: "a", name: "A", is_uploadable: true },
    { id: "b", name: "B", is_uploadable: true },
  ];
  it.each([
    ["keeps an uploadable choice", "b", undefined, "", null],
    ["takes the route's event", "", "b", "a", "b"],
    ["then the preference", "", "gone", "b", "b"],
    ["then the first uploadable event", "", undefined, "gone", "a"],
    ["undoes a choice that is not uploadable", "guest", undefined, "", "a"],
  ])("%s", (_t, selected, initial, pref, expected) => {
    expect(preselect(evs, selected, initial, pref)).toBe(expected);
  });
  it("changes nothing without an uploadable event", () => {
    expect(preselect([], "x", "y", "z")).toBeNull();
  });

  it("selects the preferred event and shows its batch", async () => {
    setPref("defaultEventId", "ev-gala");
    const { qvx } = setup(CARD, {}, {});
    await waitFor(() => expect(qvx.lastArgs("staged_list")).toEqual({ eventId: "ev-gala" }));
    expect((screen.getByLabelText("Target event") as HTMLSelectElement).value).toBe("ev-gala");
  });
});

describe("adding a selection", () => {
  it("stages a folder by name, whatever order the disk lists it in", async () => {
    const shoot = ["IMG_10.jpg", "b/IMG_1.jpg", "img_2.JPG", "IMG_1.jpg", "a/IMG_9.jpg"].map((n) => file(`/shoot/${n}`));
    const { qvx } = setup({ "/shoot": shoot });
    await flush();
    act(() => qvx.drop(["/shoot"]));
    await waitFor(() => expect(names()).toHaveLength(5));
    expect((qvx.lastArgs("staged_add")!.files as StagedFile[]).map((f) => f.path)).toEqual(
      ["a/IMG_9.jpg", "b/IMG_1.jpg", "IMG_1.jpg", "img_2.JPG", "IMG_10.jpg"].map((n) => `/shoot/${n}`),
    );
  });

  it("stages new files, skips rows already staged and marks what the platform holds", async () => {
    const { qvx, native } = setup(CARD, {
      check_duplicates: (a) => (a.files as Array<{ filename: string; size: number }>).filter((f) => f.filename === "B.jpg"),
    });
    await flush();
    act(() => qvx.drop(["/media/card"]));
    await waitFor(() => expect(names()).toEqual(["A.jpg", "B.jpg", "C.CR3"]));
    await waitFor(() => expect(toasts()).toContain("1 file already in this event — will be skipped."));
    expect(toasts()).toContain("Added 3 files to review");
    expect(qvx.lastArgs("staged_add")).toMatchObject({ eventId: "ev-wedding", eventName: "Harbour wedding", albumId: null, albumName: null });
    expect(qvx.lastArgs("check_duplicates")).toEqual({
      eventId: "ev-wedding",
      files: [
        { filename: "A.jpg", size: 2000 },
        { filename: "B.jpg", size: 3000 },
        { filename: "C.CR3", size: 9000 },
      ],
    });
    expect(title()).toBe("3 files · 13.7 KB ready · 1 duplicate for “Harbour wedding”");
    expect(screen.getByText("Duplicate · will be skipped")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Upload 2 files" })).toBeTruthy();

    // The same card again adds nothing; a card with one more file adds only it, and the mark
    // carries the rows already marked.
    act(() => qvx.drop(["/media/card"]));
    await waitFor(() => expect(toasts()).toContain("Those files are already staged for review."));
    native.answers.check_duplicates = () => [{ filename: "D.jpg", size: 500 }];
    qvx.answer("check_duplicates", native.answers.check_duplicates);
    act(() => qvx.drop(["/media/card", "/media/card2"]));
    await waitFor(() => expect(toasts()).toContain("Added 1 file to review · 3 already staged"));
    await waitFor(() => expect(qvx.lastArgs("staged_mark_duplicates")).toEqual({ eventId: "ev-wedding", dupPaths: ["/media/card/B.jpg", "/media/card2/D.jpg"] }));
    expect(qvx.lastArgs("check_duplicates")!.files).toEqual([{ filename: "D.jpg", size: 500 }]);
  });

  it("says so when a selection holds no media, and when scanning fails", async () => {
    const { qvx } = setup(CARD, { staged_add: { error: "database error: disk full" } });
    await flush();
    act(() => qvx.drop(["/nothing-here"]));
    await waitFor(() => expect(toasts()).toContain("No photos or videos found in that selection."));
    act(() => qvx.drop(["/media/card"]));
    await waitFor(() => expect(toasts()).toContain("Couldn't scan selection: database error: disk full"));
    expect(screen.getByText("Drop a shoot onto “Harbour wedding”")).toBeTruthy();
  });

  it("shows a batch of only duplicates as already in the event", async () => {
    const { qvx } = setup(CARD, { check_duplicates: (a) => a.files as unknown[] });
    await flush();
    act(() => qvx.drop(["/media/card2"]));
    await waitFor(() => expect(screen.getByRole("button", { name: "All already in event" })).toHaveProperty("disabled", true));
    expect(screen.getByText("All selected files are already in this event.")).toBeTruthy();
  });

  it("lists 200 rows of a large batch and says how many more", async () => {
    const many = Array.from({ length: 250 }, (_, i) => file(`/big/IMG_${String(i).padStart(4, "0")}.jpg`));
    const { qvx } = setup({ "/big": many });
    await flush();
    act(() => qvx.drop(["/big"]));
    await waitFor(() => expect(screen.getByText("+50 more staged")).toBeTruthy());
    expect(document.querySelectorAll(".stage-row").length).toBe(200);
    await act(async () => screen.getByRole("button", { name: "Upload 250 files" }).click());
    await waitFor(() => expect(qvx.lastArgs("import_paths")!.paths).toHaveLength(250));
  });

  it("takes the Dashboard's hand-off for its own event only", async () => {
    uploadHandoff.set("ev-wedding", ["/media/card2"]);
    const first = setup();
    await waitFor(() => expect(names()).toEqual(["D.jpg"]));
    expect(first.qvx.lastArgs("staged_add")).toMatchObject({ eventId: "ev-wedding", albumId: null, albumName: null });
    first.unmount();

    uploadHandoff.set("ev-gala", ["/media/card2"]);
    const second = setup();
    await waitFor(() => expect(second.qvx.callsOf("staged_list").length).toBeGreaterThan(0));
    expect(second.qvx.callsOf("stage_paths")).toHaveLength(0);
    expect(uploadHandoff.take()).toBeNull();
  });

  it("counts rows whose files were deleted", async () => {
    setup(CARD, { staged_list: [{ value: { files: [], dropped: 2 } }, { value: { files: [], dropped: 0 } }] });
    await waitFor(() => expect(toasts()).toContain("2 files no longer found were removed from your batch."));
  });
});

describe("starting the upload", () => {
  async function staged(over: Record<string, Answer> = {}) {
    const view = setup(CARD, { check_duplicates: () => [{ filename: "B.jpg", size: 3000 }], ...over });
    await flush();
    act(() => view.qvx.drop(["/media/card"]));
    await waitFor(() => expect(screen.getByRole("button", { name: "Upload 2 files" })).toHaveProperty("disabled", false));
    return view;
  }

  it("sends the non-duplicates in row order and clears what it started", async () => {
    const { qvx, native } = await staged();
    await act(async () => screen.getByRole("button", { name: "Upload 2 files" }).click());
    expect(toasts()).toContain("Uploading 2 files → Harbour wedding · 1 already in event skipped");
    await waitFor(() => expect(qvx.lastArgs("staged_clear")).toBeDefined());
    expect(qvx.lastArgs("import_paths")).toEqual({
      paths: ["/media/card/A.jpg", "/media/card/C.CR3"],
      eventId: "ev-wedding",
      eventName: "Harbour wedding",
      albumId: null,
    });
    expect(qvx.lastArgs("staged_clear")!.onlyPaths).toEqual(["/media/card/A.jpg", "/media/card/B.jpg", "/media/card/C.CR3"]);
    expect(native.batch("ev-wedding")).toEqual([]);
    expect(names()).toEqual([]);
  });

  it("says when nothing new was queued", async () => {
    const { qvx } = await staged({ import_paths: { value: { batch_id: "b", queued: 0 } } });
    await act(async () => screen.getByRole("button", { name: "Upload 2 files" }).click());
    await waitFor(() =>
      expect(toasts()).toContain(
        "Nothing new to upload for Harbour wedding — those 2 files are already in this event (uploading or already delivered).",
      ),
    );
    expect(qvx.callsOf("staged_clear")).toHaveLength(1);
  });

  it.each([
    ["from the native batch", false],
    ["from the kept copy when the batch cannot be read", true],
  ])("brings the rows back after a failed start, %s", async (_t, listFails) => {
    const { qvx } = await staged({ import_paths: { error: "import task failed: worker gone" } });
    if (listFails) qvx.answer("staged_list", { error: "database error: locked" });
    await act(async () => screen.getByRole("button", { name: "Upload 2 files" }).click());
    await waitFor(() => expect(toasts()).toContain("Couldn't start upload: import task failed: worker gone"));
    await waitFor(() => expect(names()).toEqual(["A.jpg", "B.jpg", "C.CR3"]));
    expect(qvx.callsOf("staged_clear")).toHaveLength(0);
  });

  it.each([
    {
      why: "a file that vanished",
      answer: { queued: 1, failed: 1, first_failure: "io error: No such file or directory (os error 2)", failed_paths: ["/media/card/C.CR3"] },
      toast: "1 of 2 files could not be queued — a file is no longer where it was. It stays here: press Upload to try again.",
      left: ["C.CR3"],
      cleared: [["/media/card/A.jpg", "/media/card/B.jpg"]],
    },
    {
      why: "a full data disk",
      answer: { queued: 0, failed: 2, first_failure: "database error: database or disk is full", failed_paths: ["/media/card/A.jpg", "/media/card/C.CR3"] },
      toast: "2 of 2 files could not be queued — the disk that holds Quorvane’s data is full. They stay here: press Upload to try again.",
      left: ["A.jpg", "C.CR3"],
      cleared: [["/media/card/B.jpg"]],
    },
    {
      why: "failures the answer does not list",
      answer: { queued: 0, failed: 2, first_failure: "io error: Input/output error (os error 5)" },
      toast: "2 of 2 files could not be queued — the card or disk could not be read. They stay here: press Upload to try again.",
      left: ["A.jpg", "B.jpg", "C.CR3"],
      cleared: [],
    },
    {
      why: "files deleted before Upload",
      gone: ["/media/card/A.jpg", "/media/card/C.CR3"],
      answer: { queued: 0, failed: 2, first_failure: "io error: No such file or directory (os error 2)", failed_paths: ["/media/card/A.jpg", "/media/card/C.CR3"] },
      toast: "2 of 2 files could not be queued — a file is no longer where it was. They are no longer found and left your batch.",
      left: [],
      cleared: [["/media/card/B.jpg"]],
    },
    {
      why: "one of them deleted before Upload",
      gone: ["/media/card/C.CR3"],
      answer: { queued: 0, failed: 2, first_failure: "io error: No such file or directory (os error 2)", failed_paths: ["/media/card/A.jpg", "/media/card/C.CR3"] },
      toast: "2 of 2 files could not be queued — a file is no longer where it was. 1 no longer found left your batch; 1 stays here: press Upload to try again.",
      left: ["A.jpg"],
      cleared: [["/media/card/B.jpg"]],
    },
  ])("keeps exactly the files that could not be queued and says why: $why", async ({ gone = [], answer, toast, left, cleared }) => {
    const { qvx, native } = await staged({ import_paths: { value: { batch_id: "b", ...answer } } });
    const before = toasts();
    for (const p of gone) native.gone.add(p);
    await act(async () => screen.getByRole("button", { name: "Upload 2 files" }).click());
    await waitFor(() => expect(toasts()).toContain(toast));
    await waitFor(() => expect(names()).toEqual(left));
    await flush();
    // The native batch loses only what was queued (and the duplicate beside it), so a restart
    // shows the same rows.
    expect(native.batch("ev-wedding").map((r) => r.name)).toEqual(left);
    expect(names()).toEqual(left);
    expect(qvx.callsOf("staged_clear").map((c) => c.args.onlyPaths)).toEqual(cleared);
    // One answer, one toast.
    expect(toasts().filter((t) => !before.includes(t))).toEqual([toast]);
  });

  it("keeps files dropped while the start is on its way", async () => {
    const { qvx, native } = await staged({ import_paths: { hold: true } });
    await act(async () => screen.getByRole("button", { name: "Upload 2 files" }).click());
    expect(names()).toEqual([]);
    act(() => qvx.drop(["/media/card2"]));
    await waitFor(() => expect(names()).toEqual(["D.jpg"]));
    await act(async () => qvx.release("import_paths", { value: { batch_id: "b", queued: 2 } }));
    await waitFor(() => expect(qvx.lastArgs("staged_clear")).toBeDefined());
    await flush();
    expect(native.batch("ev-wedding").map((r) => r.name)).toEqual(["D.jpg"]);
    expect(names()).toEqual(["D.jpg"]);
  });

  it("removes a row and clears the batch at once", async () => {
    const { qvx } = await staged();
    await act(async () => within(document.querySelectorAll(".stage-row")[0] as HTMLElement).getByLabelText("Remove from batch").click());
    expect(names()).toEqual(["B.jpg", "C.CR3"]);
    expect(qvx.lastArgs("staged_remove")).toEqual({ eventId: "ev-wedding", absPath: "/media/card/A.jpg" });
    await act(async () => screen.getByRole("button", { name: "Clear" }).click());
    expect(names()).toEqual([]);
    expect(qvx.lastArgs("staged_clear")).toEqual({ eventId: "ev-wedding", onlyPaths: null });
  });
});

describe("collections, dialogs and the event's count", () => {
  it("creates a collection, selects it and sends it with the next files", async () => {
    const albums = [{ id: 7, name: "Ceremony" }];
    const { qvx, user } = setup(CARD, {
      albums_list: () => ({ items: albums }),
      album_create: (a) => {
        albums.push({ id: 9, name: a.name as string });
        return { id: 9, name: a.name };
      },
    });
    const select = await screen.findByLabelText("Target collection");
    await waitFor(() => expect(select).toHaveProperty("disabled", false));
    await user.selectOptions(select, "__new__");
    const name = await screen.findByPlaceholderText("Ceremony");
    await user.type(name, "  Reception {Enter}");
    await waitFor(() => expect(toasts()).toContain("Collection “Reception” created."));
    expect(qvx.lastArgs("album_create")).toEqual({ eventId: "ev-wedding", name: "Reception", description: null });
    expect(qvx.lastArgs("staged_set_album")).toEqual({ eventId: "ev-wedding", albumId: 9, albumName: "Reception" });
    act(() => qvx.drop(["/media/card2"]));
    await waitFor(() => expect(qvx.lastArgs("staged_add")).toMatchObject({ albumId: 9, albumName: "Reception" }));
    expect(title()).toContain("for “Harbour wedding / Reception”");
  });

  it("opens folders or files, reports a failing picker and ignores a cancel", async () => {
    const { qvx, user } = setup(CARD, {
      "plugin:dialog|open": [{ value: null }, { value: "/media/card2" }, { error: "portal gone" }],
    });
    await flush();
    await user.click(screen.getByRole("button", { name: "Choose files" }));
    // A click while the cancelled dialog's answer is still on its way would be ignored.
    await waitFor(() => expect(screen.getByRole("button", { name: "Choose folder" })).toHaveProperty("disabled", false));
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(names()).toEqual(["D.jpg"]));
    await waitFor(() => expect(screen.getByRole("button", { name: "Add more" })).toHaveProperty("disabled", false));
    await user.click(screen.getByRole("button", { name: "Add more" }));
    await waitFor(() => expect(toasts()).toContain("Couldn't open picker: portal gone"));
    expect(qvx.callsOf("plugin:dialog|open").map((c) => c.args.options)).toEqual([
      { directory: false, multiple: true },
      { directory: true, multiple: true },
      { directory: true, multiple: true },
    ]);
  });

  // The native dialog takes the keyboard from the page, and the button is disabled while it runs:
  // the page's focus drops to the document (jsdom cannot blur a disabled button, so a stand-in
  // field takes the focus and goes).
  const dropFocus = () => {
    const sink = document.body.appendChild(document.createElement("input"));
    sink.focus();
    sink.remove();
  };
  it("gives the focus back to the button that opened the dialog after a cancel and a failure", async () => {
    const answers: Array<() => unknown> = [() => null, () => "/media/card2", () => null, () => Promise.reject("portal gone")];
    const { user } = setup(CARD, {
      "plugin:dialog|open": () => {
        dropFocus();
        return answers.shift()!();
      },
    });
    await flush();
    const choose = screen.getByRole("button", { name: "Choose folder" });
    await user.click(choose);
    await waitFor(() => expect(document.activeElement).toBe(choose));
    await user.click(choose);
    await waitFor(() => expect(names()).toEqual(["D.jpg"]));
    const more = screen.getByRole("button", { name: "Add more" });
    for (const outcome of ["cancel", "failure"]) {
      await waitFor(() => expect(more).toHaveProperty("disabled", false));
      await user.click(more);
      await waitFor(() => expect(document.activeElement, outcome).toBe(more));
    }
    expect(toasts()).toContain("Couldn't open picker: portal gone");
  });

  // The drop zone, and the button that opened the dialog with it, give way to the batch card.
  it.each([
    ["the keyboard", true],
    ["a click", false],
  ])("puts the focus on the batch card's heading once the chosen folder is staged, opened by %s", async (how, ring) => {
    const { user } = setup(CARD, {
      "plugin:dialog|open": () => {
        dropFocus();
        return "/media/card2";
      },
    });
    await flush();
    const choose = screen.getByRole("button", { name: "Choose folder" });
    if (ring) {
      choose.focus();
      await user.keyboard("{Enter}");
    } else await user.click(choose);
    await waitFor(() => expect(names()).toEqual(["D.jpg"]));
    const heading = document.querySelector<HTMLElement>(".stage-title")!;
    await waitFor(() => expect(document.activeElement).toBe(heading));
    expect(heading.hasAttribute("data-ring"), how).toBe(ring);
    await user.tab();
    expect(heading.hasAttribute("data-ring")).toBe(false);
  });

  it("opens the folder dialog from the drop zone's own button, whose two buttons stand beside it", async () => {
    const { qvx, user } = setup(CARD, { "plugin:dialog|open": { value: null } });
    await flush();
    const zone = screen.getByRole("button", { name: "Drop a shoot onto “Harbour wedding”" });
    expect(zone.getAttribute("aria-describedby")).toBeTruthy();
    expect(document.getElementById(zone.getAttribute("aria-describedby")!)!.textContent).toMatch(/^JPG · PNG · MP4 · MOV · RAW — drag a folder here/);
    for (const name of ["Choose folder", "Choose files"]) expect(zone.contains(screen.getByRole("button", { name }))).toBe(false);
    zone.focus();
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    await user.click(zone);
    await waitFor(() => expect(qvx.callsOf("plugin:dialog|open")).toHaveLength(3));
    expect(qvx.callsOf("plugin:dialog|open").map((c) => c.args.options)).toEqual(Array(3).fill({ directory: true, multiple: true }));
  });

  it("shows the event's media count and asks again after each import", async () => {
    const { qvx } = setup(CARD, { event_stats: [{ value: { total_media: 42 } }, { value: { total_photos: 50 } }] });
    await waitFor(() => expect(screen.getByText(/· 42 already in this event/)).toBeTruthy());
    act(() => qvx.emit("import://done", { scanned: 8, queued: 8 }));
    await waitFor(() => expect(screen.getByText(/· 50 already in this event/)).toBeTruthy());
  });

  it("asks the count again as the event's uploads land, at most every 2 s", async () => {
    vi.useFakeTimers();
    const native = fakeNative(CARD, {
      event_stats: [{ value: { total_media: 0 } }, { value: { total_media: 2 } }, { value: { total_media: 5 } }],
    });
    const { qvx, update } = renderScreen(<UploadScreen initialEventId="ev-wedding" />, {
      script: { answers: native.answers },
      fakeTimers: true,
    });
    const landed = (completed: number) =>
      update({
        insights: deriveInsights(
          { events: [{ event_id: "ev-wedding", event_name: "Harbour wedding", completed, failed: 0, total: 5 }], jobs: [], in_flight: 1, speed_mbps: 1 },
          () => {},
        ),
      });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText(/· 0 already in this event/)).toBeTruthy();
    landed(0);
    landed(1);
    landed(2);
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(qvx.callsOf("event_stats")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(qvx.callsOf("event_stats")).toHaveLength(2);
    expect(screen.getByText(/· 2 already in this event/)).toBeTruthy();
    landed(5);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByText(/· 5 already in this event/)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(qvx.callsOf("event_stats")).toHaveLength(3);
  });

  it("shows only the empty state without an uploadable event", async () => {
    renderScreen(<UploadScreen />, {
      data: { events: [{ id: "x", name: "Guest", is_uploadable: false }] },
      script: { answers: fakeNative(CARD).answers },
    });
    expect(screen.getByText("You don't have upload access to any event")).toBeTruthy();
    expect(screen.queryByLabelText("Target event")).toBeNull();
  });

  it("selects an event created from the empty state once the list has it", async () => {
    const reloadEvents = vi.fn();
    const guest = [{ id: "x", name: "Guest", is_uploadable: false }];
    const native = fakeNative(CARD, { create_event: { value: { event_id: "ev-new", name: "Open day" } } });
    const { user, update, qvx } = renderScreen(<UploadScreen />, { data: { events: guest, reloadEvents }, script: { answers: native.answers } });
    await user.click(screen.getByRole("button", { name: "Create event" }));
    const dialog = await screen.findByRole("dialog");
    await user.type(within(dialog).getByLabelText("Event name"), "Open day");
    await user.click(within(dialog).getByRole("button", { name: "Create event" }));
    await waitFor(() => expect(reloadEvents).toHaveBeenCalled());
    update({ events: [...guest, { id: "ev-new", name: "Open day", is_uploadable: true }], reloadEvents });
    await waitFor(() => expect(qvx.lastArgs("staged_list")).toEqual({ eventId: "ev-new" }));
    expect(screen.getByText("Drop a shoot onto “Open day”")).toBeTruthy();
    expect(screen.getByText("Auto-import")).toBeTruthy();
  });
});

describe("the local viewer", () => {
  it("asks the shown entry and its neighbours once each", () => {
    expect(viewerNeighbours(5, 0)).toEqual([0, 1, 4]);
    expect(viewerNeighbours(2, 1)).toEqual([1, 0]);
    expect(viewerNeighbours(1, 0)).toEqual([0]);
  });

  it("opens at a row over the viewable rows and plays videos from the local route", async () => {
    const clip = file("/media/clip/Walk in.mp4", 9_000_000, "video");
    const preview: Handler = (a) => (String(a.path).endsWith(".jpg") ? `data:image/jpeg;base64,${a.maxEdge}` : Promise.reject("unsupported"));
    const { qvx } = setup({ ...CARD, "/media/clip": [clip] }, { local_preview: preview });
    await flush();
    act(() => qvx.drop(["/media/card", "/media/clip"]));
    await waitFor(() => expect(names()).toHaveLength(4));
    // A RAW file cannot be viewed; the clip can.
    expect(screen.queryByLabelText("View C.CR3")).toBeNull();
    await act(async () => screen.getByLabelText("Play Walk in.mp4").click());
    const dialog = await screen.findByRole("dialog", { name: "Media viewer: Walk in.mp4" });
    expect(dialog.querySelector("video")!.getAttribute("src")).toBe("http://127.0.0.1:9/media/%2Fmedia%2Fclip%2FWalk%20in.mp4");
    // The viewer holds A, B and the clip: the clip's neighbours are B and A.
    await waitFor(() =>
      expect(qvx.callsOf("local_preview").filter((c) => c.args.maxEdge === 2560).map((c) => c.args.path)).toEqual([
        "/media/card/A.jpg",
        "/media/card/B.jpg",
      ]),
    );
  });

  it("closing gives the focus to the row of the entry shown, not the one opened", async () => {
    const preview: Handler = (a) => `data:image/jpeg;base64,${a.maxEdge}`;
    const { qvx, user } = setup(CARD, { local_preview: preview });
    await flush();
    act(() => qvx.drop(["/media/card"]));
    await waitFor(() => expect(screen.getByLabelText("View B.jpg")).toBeTruthy());
    await user.click(screen.getByLabelText("View A.jpg"));
    await screen.findByRole("dialog", { name: "Media viewer: A.jpg" });
    await user.keyboard("{ArrowRight}");
    await screen.findByRole("dialog", { name: "Media viewer: B.jpg" });
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("View B.jpg"));
  });
});
