// Camera Connect inside the real shell: the shell polls the session's status every 4 s, a new
// session restarts the poll, ending or signing out stops it and revokes the session.
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import App from "../../App";
import { installStandInBridge } from "../../testing/standInBridge";
import { SCREEN_TEST_MS } from "../screenHarness";

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function start() {
  vi.useFakeTimers();
  let n = 0;
  const qvx = installStandInBridge(window, {
    answers: {
      session_info: { value: { role: "photographer", user_id: "u1" } },
      current_user: { value: { name: "Meera Kapoor", plan: "Studio", total_events: 1, total_photos: 1, is_photographer: true } },
      list_events: { value: [{ id: "e1", name: "Gala", is_uploadable: true }] },
      managed_pages: { value: { items: [] } },
      upload_queue: { value: [] },
      list_watches: { value: [] },
      camera_access: { value: { enabled: true } },
      camera_models: { value: { models: [{ model_key: "sony-a1", label: "Alpha 1", make: "Sony", selected_protocol: "ftps" }, { model_key: "sony-a9", label: "Alpha 9", make: "Sony", selected_protocol: "sftp" }] } },
      albums_list: { value: { items: [] } },
      camera_session_create: () => ({ session_id: `s${++n}`, host: "h", port: 21, username: "u", password: "p", protocol: "ftps" }),
      camera_session_status: (args) => ({ received_count: Number(String(args.sessionId).slice(1)) * 10, bytes_received: 1024 }),
      camera_session_revoke: { value: null },
      sign_out: { value: null },
    },
  });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(<App />);
  return { qvx, user };
}

// Signed in, on Camera Connect, with a session for the Alpha 1 running.
async function startSession() {
  const run = start();
  await tick(0);
  await run.user.click(screen.getByRole("button", { name: "Camera Connect" }));
  await tick(0);
  await run.user.click(screen.getByText("Sony"));
  await run.user.click(screen.getByText("Alpha 1"));
  await tick(0);
  return run;
}

const statusCalls = (qvx: ReturnType<typeof installStandInBridge>) => qvx.callsOf("camera_session_status").map((c) => c.args.sessionId);

describe("Camera Connect in the shell", { timeout: SCREEN_TEST_MS }, () => {
  it("polls the session every 4 s, restarts for a new session, stops when it ends", async () => {
    const { qvx, user } = await startSession();
    expect(statusCalls(qvx)).toEqual(["s1"]); // at once
    expect(screen.getByText("10")).toBeTruthy();
    await tick(8000);
    expect(statusCalls(qvx)).toEqual(["s1", "s1", "s1"]);
    await user.click(screen.getByText("Alpha 9"));
    await tick(0);
    expect(qvx.lastArgs("camera_session_revoke")).toEqual({ eventId: "e1", sessionId: "s1" });
    await tick(4000);
    expect(statusCalls(qvx).slice(3)).toEqual(["s2", "s2"]);
    expect(screen.getByText("20")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "End session" }));
    await tick(0);
    expect(qvx.lastArgs("camera_session_revoke")).toEqual({ eventId: "e1", sessionId: "s2" });
    const before = statusCalls(qvx).length;
    await tick(20_000);
    expect(statusCalls(qvx)).toHaveLength(before);
  });

  it("keeps running on other screens; signing out revokes it and stops the poll", async () => {
    const { qvx, user } = await startSession();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await tick(8000);
    expect(statusCalls(qvx)).toEqual(["s1", "s1", "s1"]);
    await user.click(screen.getByRole("button", { name: "Account" }));
    await tick(0);
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await tick(0);
    expect(qvx.lastArgs("camera_session_revoke")).toEqual({ eventId: "e1", sessionId: "s1" });
    const order = qvx.calls.map((c) => c.cmd).filter((c) => c === "camera_session_revoke" || c === "sign_out");
    expect(order).toEqual(["camera_session_revoke", "sign_out"]);
    const before = statusCalls(qvx).length;
    await tick(20_000);
    expect(statusCalls(qvx)).toHaveLength(before);
  });
});
