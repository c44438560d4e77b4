import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { vi } from "vitest";
import { installStandInBridge, type Answer } from "../../../testing/standInBridge";
import type { JobDto, UploadProgress } from "./queueRules";
import { ToastProvider } from "../../../shell/toast";
import { resetLocalPreviews } from "../previews/localPreview";
import { QueueJobRow, UploadQueueView } from "./UploadQueueView";
import { UPLOAD_PROGRESS as PROGRESS_EVENT } from "../../../bridge/events";
import { useUploadInsights } from "../../../shell/useUploadInsights";

const MiB = 1024 * 1024;

function job(id: string, state: string, extra: Partial<JobDto> = {}): JobDto {
  return {
    id,
    event_id: "wed",
    event_name: "Meera & Arjun",
    filename: `${id}.jpg`,
    state: state as JobDto["state"],
    pct: 0,
    error: null,
    abs_path: `/media/card/${id}.jpg`,
    ext: "jpg",
    size_bytes: 0,
    duplicate: false,
    ...extra,
  };
}

const WED: JobDto[] = [
  job("IMG_001", "done", { size_bytes: 4 * MiB, pct: 100 }),
  job("IMG_002", "pending", { size_bytes: 4 * MiB }),
  job("IMG_003", "failed", { size_bytes: 2 * MiB, error: "backend 500: storage unavailable" }),
  job("IMG_004", "uploading", { size_bytes: 8 * MiB, pct: 50, ext: "CR3" }),
  job("IMG_005", "paused", { size_bytes: 2 * MiB, duplicate: true }),
];
const GALA: JobDto[] = [
  job("G_1", "done", { event_id: "gala", event_name: "Spring Gala" }),
  job("G_2", "done", { event_id: "gala", event_name: "Spring Gala" }),
];

const PROGRESS: UploadProgress = {
  events: [
    { event_id: "gala", event_name: "Spring Gala", completed: 2, failed: 0, total: 2 },
    { event_id: "wed", event_name: "Meera & Arjun", completed: 1, failed: 1, total: 5 },
  ],
  jobs: [...GALA, ...WED],
  in_flight: 1,
  speed_mbps: 2,
};

function Screen(props: { initial?: string | null; resumedCount?: number }) {
  return (
    <ToastProvider>
      <Queue {...props} />
    </ToastProvider>
  );
}

function Queue({ initial = "wed" as string | null, resumedCount = 0 }) {
  const snapshot = useUploadInsights();
  const [sel, setSel] = useState<{ id: string | null; name: string }>({ id: initial, name: "Meera & Arjun" });
  return (
    <UploadQueueView
      snapshot={snapshot}
      eventId={sel.id}
      eventName={sel.name}
      onSelectEvent={(id, name) => setSel({ id, name })}
      resumedCount={resumedCount}
    />
  );
}

function setup(answers: Record<string, Answer> = {}) {
  return installStandInBridge(window, {
    answers: {
      upload_queue: { value: [...GALA, ...WED] },
      upload_queue_event: (args) => (args.eventId === "gala" ? GALA : args.eventId === "wed" ? WED : []),
      ...answers,
    },
  });
}

const flush = () => act(async () => {});

afterEach(() => resetLocalPreviews());

function groupHeads() {
  return [...document.querySelectorAll(".up3-group-head")] as HTMLElement[];
}

describe("upload queue view", () => {
  it("shows counters, groups and rows by state rank from the snapshot", async () => {
    const qvx = setup();
    render(<Screen resumedCount={3} />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await flush();

    const head = screen.getByRole("region", { name: "Upload queue" });
    const stat = (label: string) => within(head).getByText(label).closest(".up3-stat")!.querySelector(".up3-stat-value")!.textContent;
    expect(
      ["Uploading now", "Done", "Queued", "Failed", "Total", "Throughput", "ETA", "Transferred"].map(stat),
    ).toEqual(["1", "3", "2", "1", "7", "2.0 MB/s", "5s", "8.0 MB / 20.0 MB"]);
    expect(within(head).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("43");
    expect(head.querySelector(".up3-reassure")!.textContent).toBe(
      "Resuming 3 uploads from your last session — Uploads keep going in the background and survive sleep, restart, and closing this window.",
    );

    // The selected event leads, counted from its own list; the other keeps the snapshot's figures.
    expect(groupHeads().map((h) => h.textContent)).toEqual(["Meera & Arjun1/5 · 20% · 1 failed", "Spring Gala2/2 · 100%"]);
    const rows = [...document.querySelectorAll(".up3-row")];
    expect(rows.map((r) => r.querySelector(".up2-name")!.textContent)).toEqual([
      "IMG_004.jpg",
      "IMG_003.jpg",
      "IMG_002.jpg",
      "IMG_005.jpg",
      "IMG_001.jpg",
    ]);
    expect(rows.map((r) => r.querySelector(".up3-state")!.textContent)).toEqual([
      "Uploading",
      "Failed",
      "Queued",
      "Paused",
      "Done",
    ]);
    const [uploading, failed, , paused] = rows as HTMLElement[];
    expect(within(uploading).getByText("RAW")).toBeTruthy();
    expect(within(uploading).getByText("50%")).toBeTruthy();
    expect(within(uploading).queryByRole("button", { name: "Remove from queue" })).toBeNull();
    expect(within(failed).getByTitle("backend 500: storage unavailable").textContent).toBe("storage unavailable");
    expect(within(failed).getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(within(paused).getByText("Duplicate").getAttribute("title")).toBe("Already in this event — folded into the existing photo");
    expect(paused.querySelector(".fill-paused")).toBeTruthy();
    expect(qvx.callsOf("local_preview")[0].args).toEqual({ path: "/media/card/IMG_004.jpg", maxEdge: 256 });
  });

  it("calls the queue commands from the controls and rows", async () => {
    const qvx = setup();
    const user = userEvent.setup();
    render(<Screen />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await flush();

    await user.click(screen.getByRole("button", { name: "Pause" }));
    await user.click(screen.getByRole("button", { name: "Resume" }));
    await user.click(screen.getByRole("button", { name: "Retry failed" }));
    await user.click(screen.getByRole("button", { name: "Retry" }));
    const removes = screen.getAllByRole("button", { name: "Remove from queue" });
    await user.click(removes[removes.length - 1]);
    const acted = qvx.calls.filter((c) => !c.cmd.startsWith("upload_queue") && c.cmd !== "local_preview");
    expect(acted).toEqual([
      { cmd: "pause_uploads", args: {} },
      { cmd: "resume_uploads", args: {} },
      { cmd: "retry_failed", args: {} },
      { cmd: "retry_job", args: { jobId: "IMG_003" } },
      { cmd: "remove_job", args: { jobId: "IMG_001" } },
    ]);

    const listings = qvx.callsOf("upload_queue").length;
    const eventListings = qvx.callsOf("upload_queue_event").length;
    await user.click(screen.getByRole("button", { name: "Clear completed" }));
    await flush();
    expect(qvx.lastArgs("clear_completed")).toEqual({ eventId: null });
    expect(qvx.callsOf("upload_queue").length).toBe(listings + 1);
    // Asked again at once; the refreshed snapshot may ask once more after it.
    expect(qvx.callsOf("upload_queue_event").length).toBeGreaterThan(eventListings);
    expect(qvx.lastArgs("upload_queue_event")).toEqual({ eventId: "wed" });
  });

  it("disables retry and clear while nothing failed or finished", async () => {
    const qvx = setup({ upload_queue: { value: [job("a", "pending")] }, upload_queue_event: { value: [job("a", "pending")] } });
    render(<Screen />);
    await flush();
    expect(qvx.callsOf("upload_queue").length).toBe(1);
    expect((screen.getByRole("button", { name: "Retry failed" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Clear completed" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Throughput").previousSibling!.textContent).toBe("—");
  });

  // While uploads wait on the network the head says so in place of the reassurance, and each
  // waiting row says why and when it tries next; the native text stays behind the words.
  it.each<[string, UploadProgress["network_wait"], string, string, string]>([
    [
      "a login page in the platform's place",
      "sign_in",
      "network error: not the platform's answer: a web page answered in its place (HTTP 200)",
      "The network here needs a sign-in — open a browser to join it; uploads go on by themselves",
      "The network here needs a sign-in",
    ],
    [
      "no network",
      "unreachable",
      "network error: Couldn't connect to server",
      "Uploads wait for the network — they go on by themselves once it is back",
      "Waiting for the network",
    ],
  ])("%s: the head and the waiting rows say so", async (_what, wait, error, note, reason) => {
    const later = new Date(Date.now() + 10 * 60_000);
    const at = later.toISOString().replace(/\.\d+Z$/, "+00:00");
    const hhmm = `${String(later.getHours()).padStart(2, "0")}:${String(later.getMinutes()).padStart(2, "0")}`;
    const jobs = [job("w1", "pending", { error, next_attempt_at: at }), job("w2", "pending")];
    const events = [{ event_id: "wed", event_name: "Meera & Arjun", completed: 0, failed: 0, total: 2 }];
    const qvx = setup({ upload_queue: { value: jobs }, upload_queue_event: { value: jobs } });
    render(<Screen />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, { events, jobs, in_flight: 0, speed_mbps: 0, network_wait: wait }));
    await flush();
    const head = screen.getByRole("region", { name: "Upload queue" });
    expect(within(head).getByRole("status").textContent).toBe(note);
    const [waiting, queued] = [...document.querySelectorAll(".up3-row")] as HTMLElement[];
    expect(within(waiting).getByTitle(error).textContent).toBe(`${reason} · tries again at ${hhmm}`);
    expect(queued.querySelector(".up3-row-wait")).toBeNull();

    // The network is back: the head reassures again.
    act(() => qvx.emit(PROGRESS_EVENT, { events, jobs: [job("w2", "pending")], in_flight: 0, speed_mbps: 0 }));
    await flush();
    expect(within(head).queryByRole("status")).toBeNull();
    expect(head.querySelector(".up3-reassure")!.textContent).toBe(
      "Uploads keep going in the background and survive sleep, restart, and closing this window.",
    );
  });

  // A speed the native side last reported stays in the snapshot; while held, nothing counts down.
  it.each<[string, string[], string, string, string]>([
    ["held with nothing moving", ["paused", "paused", "done"], "Paused", "—", "Paused — 2 uploads on hold until you press Resume."],
    ["held while one upload finishes", ["paused", "uploading", "done"], "Paused", "3.0 MB/s", "Paused — 1 upload on hold until you press Resume."],
    ["running with one paused job among waiting ones", ["paused", "pending", "uploading"], "Queued", "3.0 MB/s", "Uploads keep going in the background and survive sleep, restart, and closing this window."],
  ])("%s: the head reads its own state", async (_what, states, label, speed, note) => {
    const jobs = states.map((state, i) => job(`j${i}`, state, { size_bytes: 30 * MiB }));
    const qvx = setup({ upload_queue: { value: jobs }, upload_queue_event: { value: jobs } });
    render(<Screen resumedCount={4} />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, { events: [], jobs, in_flight: 0, speed_mbps: 3 }));
    await flush();
    const head = screen.getByRole("region", { name: "Upload queue" });
    const tiles = [...head.querySelectorAll(".up3-stat")].map((t) => [
      t.querySelector(".up3-stat-label")!.textContent,
      t.querySelector(".up3-stat-value")!.textContent,
    ]);
    const waiting = String(states.filter((s) => s === "paused" || s === "pending").length);
    expect(tiles).toContainEqual([label, waiting]);
    expect(tiles.find(([l]) => l === "Throughput")![1]).toBe(speed);
    const eta = tiles.find(([l]) => l === "ETA")![1];
    if (label === "Paused") expect(eta).toBe("—");
    else expect(eta).not.toBe("—");
    expect(head.querySelector(".up3-reassure")!.textContent).toBe(label === "Paused" ? note : `Resuming 4 uploads from your last session — ${note}`);
  });

  it.each<[string, boolean, boolean, string[]]>([
    ["nothing queued", false, false, ["done", "failed"]],
    ["only uploads running", true, false, ["uploading", "done"]],
    ["files waiting", true, false, ["pending", "done"]],
    ["only paused files", false, true, ["paused", "failed"]],
    ["paused files and uploads finishing", true, true, ["paused", "uploading"]],
  ])("with %s: Pause enabled %s, Resume enabled %s", async (_what, pause, resume, states) => {
    const jobs = states.map((state, i) => job(`j${i}`, state));
    setup({ upload_queue: { value: jobs }, upload_queue_event: { value: jobs } });
    render(<Screen />);
    await flush();
    expect((screen.getByRole("button", { name: "Pause" }) as HTMLButtonElement).disabled).toBe(!pause);
    expect((screen.getByRole("button", { name: "Resume" }) as HTMLButtonElement).disabled).toBe(!resume);
  });

  it.each([
    ["Pause", "pause_uploads", "Pause failed: queue locked"],
    ["Resume", "resume_uploads", "Resume failed: queue locked"],
    ["Retry failed", "retry_failed", "Retry failed: queue locked"],
    ["Retry", "retry_job", "Retry failed: queue locked"],
    ["Remove from queue", "remove_job", "Remove failed: queue locked"],
    ["Clear completed", "clear_completed", "Couldn't clear completed: queue locked"],
  ])("a failed %s shows its toast", async (button, cmd, text) => {
    const qvx = setup({ [cmd]: { error: "queue locked" } });
    const user = userEvent.setup();
    render(<Screen />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await flush();
    await user.click(screen.getAllByRole("button", { name: button })[0]);
    await flush();
    expect([...document.querySelectorAll(".toast-error .toast-msg")].map((t) => t.textContent)).toEqual([text]);
  });

  it("while paused, files that arrive after the pause show held: the Paused chip, counted as paused, Resume on", async () => {
    const done = [job("IMG_001", "done", { size_bytes: 4 * MiB, pct: 100 })];
    const held = [...done, job("CARD_1", "paused", { size_bytes: 3 * MiB }), job("CARD_2", "paused", { size_bytes: 3 * MiB })];
    let listing = done;
    const qvx = setup({ upload_queue: { value: done }, upload_queue_event: () => listing });
    render(<Screen />);
    await flush();
    const pause = () => screen.getByRole("button", { name: "Pause" }) as HTMLButtonElement;
    const resume = () => screen.getByRole("button", { name: "Resume" }) as HTMLButtonElement;
    expect([pause().disabled, resume().disabled]).toEqual([true, true]);

    // A card imported while paused: the native side lists what the pause holds as "paused".
    listing = held;
    act(() => qvx.emit(PROGRESS_EVENT, { events: [{ event_id: "wed", event_name: "Meera & Arjun", completed: 1, failed: 0, total: 3 }], jobs: held, in_flight: 0, speed_mbps: 0 }));
    await flush();
    const head = screen.getByRole("region", { name: "Upload queue" });
    const stat = (label: string) => within(head).getByText(label).closest(".up3-stat")!.querySelector(".up3-stat-value")!.textContent;
    expect(["Uploading now", "Paused", "Total", "Throughput", "ETA"].map(stat)).toEqual(["0", "2", "3", "—", "—"]);
    expect([...document.querySelectorAll(".up3-row .up3-state")].map((c) => c.textContent)).toEqual(["Paused", "Paused", "Done"]);
    expect([pause().disabled, resume().disabled]).toEqual([true, false]);
    await userEvent.setup().click(resume());
    expect(qvx.callsOf("resume_uploads")).toHaveLength(1);
  });

  it("opens only the selected group; another group's head selects its event", async () => {
    const qvx = setup();
    const user = userEvent.setup();
    render(<Screen />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await flush();
    expect(document.querySelectorAll(".up3-row").length).toBe(5);

    await user.click(groupHeads()[0]); // collapse the selected group
    expect(document.querySelectorAll(".up3-row").length).toBe(0);
    expect(groupHeads()[0].getAttribute("aria-expanded")).toBe("false");

    await user.click(groupHeads()[1]); // Spring Gala
    await flush();
    expect(qvx.lastArgs("upload_queue_event")).toEqual({ eventId: "gala" });
    expect(groupHeads().map((h) => h.textContent)).toEqual(["Spring Gala2/2 · 100%", "Meera & Arjun1/5 · 20% · 1 failed"]);
    expect(document.querySelector(".up2-group.sel .up2-group-name")!.textContent).toBe("Spring Gala");
    expect(document.querySelectorAll(".up3-row").length).toBe(2);

    await user.click(groupHeads()[1]); // back: its collapsed mark is cleared
    await flush();
    expect(document.querySelectorAll(".up3-row").length).toBe(5);
  });

  it("lists at most 200 rows of the open group and says how many more", async () => {
    const many = Array.from({ length: 203 }, (_, i) => job(`J${i}`, "pending"));
    const qvx = setup({ upload_queue: { value: many }, upload_queue_event: { value: many } });
    render(<Screen />);
    await flush();
    expect(qvx.callsOf("upload_queue_event").length).toBeGreaterThan(0);
    expect(document.querySelectorAll(".up3-row").length).toBe(200);
    expect(screen.getByText("+3 more in this event")).toBeTruthy();
  });

  it.each([
    ["wed", "Nothing queued for “Meera & Arjun” yet. Drop a shoot above to begin."],
    [null, "Pick an event above to see its upload queue."],
  ])("with nothing queued (event %s) shows the empty card", async (ev, text) => {
    setup({ upload_queue: { value: [] }, upload_queue_event: { value: [] } });
    render(<Screen initial={ev} />);
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Upload queue" })).toBeNull();
  });

  it("shows an event group without jobs as such", async () => {
    const qvx = setup({ upload_queue_event: { value: [] } });
    render(<Screen />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, { ...PROGRESS, jobs: GALA }));
    await flush();
    expect(screen.getByText("No files queued for this event.")).toBeTruthy();
  });
});

describe("the selected event's listing", () => {
  it("keeps one request in flight and asks once more for progress that came meanwhile", async () => {
    vi.useFakeTimers();
    const answers: Array<(v: JobDto[]) => void> = [];
    const qvx = setup({ upload_queue_event: () => new Promise<JobDto[]>((r) => answers.push(r)) });
    render(<Screen />);
    await flush();
    expect(qvx.callsOf("upload_queue_event").length).toBe(1);

    for (let i = 0; i < 3; i++) {
      act(() => qvx.emit(PROGRESS_EVENT, { ...PROGRESS, speed_mbps: i + 1 }));
      await act(() => vi.advanceTimersByTimeAsync(250));
    }
    expect(qvx.callsOf("upload_queue_event").length).toBe(1);

    await act(async () => answers[0]([WED[0]]));
    expect(qvx.callsOf("upload_queue_event").length).toBe(2);
    expect(document.querySelectorAll(".up3-row").length).toBe(1);

    await act(async () => answers[1](WED));
    expect(qvx.callsOf("upload_queue_event").length).toBe(2);
    expect(document.querySelectorAll(".up3-row").length).toBe(5);
  });

  it("drops a late answer for the event that was left and asks for the new one", async () => {
    vi.useFakeTimers();
    const qvx = setup({
      upload_queue_event: (args) =>
        new Promise<JobDto[]>((r) => setTimeout(() => r(args.eventId === "wed" ? WED : GALA), args.eventId === "wed" ? 900 : 50)),
    });
    render(<Screen />);
    await flush();
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await flush();
    act(() => groupHeads()[1].click()); // Spring Gala, while the wedding's listing runs
    await act(() => vi.advanceTimersByTimeAsync(900));
    expect(qvx.callsOf("upload_queue_event").map((c) => c.args.eventId)).toEqual(["wed", "gala"]);
    expect(document.querySelectorAll(".up3-row").length).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect([...document.querySelectorAll(".up3-row .up2-name")].map((n) => n.textContent)).toEqual(["G_1.jpg", "G_2.jpg"]);
  });

  it("ignores answers after the view is gone", async () => {
    const answers: Array<(v: JobDto[]) => void> = [];
    const qvx = setup({ upload_queue_event: () => new Promise<JobDto[]>((r) => answers.push(r)) });
    const errors = vi.spyOn(console, "error");
    const view = render(<Screen />);
    await flush();
    view.unmount();
    await act(async () => answers[0](WED));
    expect(qvx.listenerCount(PROGRESS_EVENT)).toBe(0);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("rows", () => {
  it("draw again only when their job changed, and a thumbnail sees the rows listed when it is clicked", async () => {
    const drawn: string[] = [];
    let opened: string[] = [];
    const thumbnail = (j: JobDto, listed: () => readonly JobDto[]) => {
      drawn.push(j.id);
      return <button type="button" aria-label={`open ${j.id}`} onClick={() => (opened = listed().map((x) => x.id))} />;
    };
    function Thumbs() {
      const snapshot = useUploadInsights();
      return <UploadQueueView snapshot={snapshot} eventId="wed" eventName="Meera & Arjun" onSelectEvent={() => {}} thumbnail={thumbnail} />;
    }
    let listing = [job("A", "pending"), job("B", "pending")];
    const qvx = setup({ upload_queue_event: () => listing });
    render(
      <ToastProvider>
        <Thumbs />
      </ToastProvider>,
    );
    await flush();
    expect(drawn).toEqual(["A", "B"]);

    // A fresh listing with A as it was, B finished and C running: only B and C draw.
    drawn.length = 0;
    listing = [job("A", "pending"), job("B", "done"), job("C", "uploading", { pct: 10 })];
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await flush();
    expect([...new Set(drawn)].sort()).toEqual(["B", "C"]);
    act(() => screen.getByRole("button", { name: "open A" }).click());
    expect(opened).toEqual(["C", "A", "B"]);
  });

  it("say why a failed job failed in the photographer's words, the native text as tooltip; a queued job that waits says nothing", () => {
    const cardRead = "io error: Input/output error (os error 5)";
    const refused = 'backend 403: {"detail":{"code":"AccessDenied","message":"Access Denied"}}';
    const parked = "transient: source file changed during upload (rewritten at 6291456 bytes) — it was saved again while it was sent; will re-upload";
    render(
      <ul>
        {[job("A", "failed", { error: cardRead }), job("B", "failed", { error: refused }), job("C", "pending", { error: parked })].map((j) => (
          <QueueJobRow key={j.id} job={j} thumbnail={<span />} onRetry={() => {}} onRemove={() => {}} />
        ))}
      </ul>,
    );
    const errors = [...document.querySelectorAll(".up3-row-error")];
    expect(errors.map((e) => [e.textContent, e.getAttribute("title")])).toEqual([
      ["The card or disk couldn’t be read. Check that it’s connected and try again.", cardRead],
      ["Storage refused the file: Access Denied", refused],
    ]);
  });
});

describe("the snapshot", () => {
  it("keeps one subscription when mounted twice in strict mode and a listing older than a payload loses", async () => {
    const { StrictMode } = await import("react");
    let answer: (v: JobDto[]) => void = () => {};
    const qvx = setup({ upload_queue: () => new Promise<JobDto[]>((r) => (answer = r)) });
    render(
      <StrictMode>
        <Screen />
      </StrictMode>,
    );
    await flush();
    expect(qvx.listenerCount(PROGRESS_EVENT)).toBe(1);
    act(() => qvx.emit(PROGRESS_EVENT, PROGRESS));
    await act(async () => answer([job("stale", "pending")]));
    expect(screen.getByText("Total").previousSibling!.textContent).toBe("7");
  });
});
