import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useCallback, useRef, useState } from "react";
import { cameraSessionRevoke } from "../../bridge/commands";
import { AppDataProvider, type AppData } from "../../shell/appData";
import { ThemeProvider } from "../../shell/theme";
import { ToastProvider } from "../../shell/toast";
import type { CameraSession, CameraStatus } from "../../shell/useBackground";
import { installStandInBridge, type StandInScript } from "../../testing/standInBridge";
import { appData, renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { CameraConnectScreen } from "./CameraConnectScreen";

const MODELS = {
  models: [
    { model_key: "sony-a1", label: "Alpha 1", make: "Sony", selected_protocol: "ftps", needs_accessory: false },
    { model_key: "leica-sl3", label: "SL3", make: "Leica", selected_protocol: "sftp", needs_accessory: false },
    { model_key: "zeiss-zx1", label: "ZX1", make: "Zeiss", selected_protocol: "c2c", needs_accessory: false },
    { model_key: "canon-r5", label: "EOS R5", make: "Canon", selected_protocol: "ftps", note: "Built-in Wi-Fi", needs_accessory: false },
    { model_key: "canon-5d4", label: "EOS 5D Mark IV", make: "Canon", selected_protocol: "auto", needs_accessory: true },
    { model_key: "apex-one", label: "One", make: "Apex", selected_protocol: "ptp", needs_accessory: false },
  ],
};

// A platform that mints sessions and tracks which are live.
function platform() {
  const live = new Set<string>();
  let n = 0;
  const answers: StandInScript["answers"] = {
    camera_access: { value: { enabled: true } },
    camera_models: { value: MODELS },
    albums_list: { value: { items: [{ id: 7, name: "Ceremony" }, { id: 8, name: "Reception" }] } },
    camera_session_create: (args) =>
      new Promise((resolve) =>
        setTimeout(() => {
          const id = `cs-${++n}`;
          live.add(id);
          resolve({
            session_id: id,
            host: "ingest.quorvane.test",
            port: 2121,
            username: `cam_${n}`,
            password: `pw-${n}`,
            protocol: (args.protocolPref as string | null) ?? (args.modelKey === "leica-sl3" ? "sftp" : "ftps"),
            passive_port_range: "50000-50100",
          });
        }, 40),
      ),
    camera_session_revoke: (args) =>
      new Promise((resolve) =>
        setTimeout(() => {
          live.delete(String(args.sessionId));
          resolve(null);
        }, 25),
      ),
  };
  return { live, answers };
}

// The shell's side of the session: one held session, revoked on the platform when replaced.
function Shell({ data, status, children }: { data?: Partial<AppData>; status?: CameraStatus | null; children: React.ReactNode }) {
  const [session, setSession] = useState<CameraSession | null>(null);
  const held = useRef<CameraSession | null>(null);
  const set = useCallback((s: CameraSession | null) => {
    held.current = s;
    setSession(s);
  }, []);
  const revoke = useCallback(async () => {
    const s = held.current;
    held.current = null;
    setSession(null);
    if (s) await cameraSessionRevoke(s.eventId, s.session_id).catch(() => {});
  }, []);
  return (
    <AppDataProvider
      value={appData({ ...data, cameraSession: session, cameraStatus: session ? (status ?? null) : null, setCameraSession: set, revokeCameraSession: revoke })}
    >
      {children}
    </AppDataProvider>
  );
}

function start(opts: { data?: Partial<AppData>; status?: CameraStatus | null; initialEventId?: string; extra?: StandInScript["answers"] } = {}) {
  vi.useFakeTimers();
  const p = platform();
  const qvx = installStandInBridge(window, { answers: { ...p.answers, ...opts.extra } });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const view = render(
    <ThemeProvider>
      <ToastProvider>
        <Shell data={opts.data} status={opts.status}>
          <CameraConnectScreen initialEventId={opts.initialEventId} />
        </Shell>
      </ToastProvider>
    </ThemeProvider>,
  );
  return { qvx, user, live: p.live, view };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(500));
const rowOf = (label: string) => screen.getByText(label).closest("button")!;

describe("CameraConnectScreen", { timeout: SCREEN_TEST_MS }, () => {
  it("lists brands in their order and opens a brand's models", async () => {
    const { user } = start();
    await settle();
    expect(screen.getAllByRole("listitem").map((li) => li.querySelector(".cam-row-label")!.textContent)).toEqual([
      "Canon",
      "Sony",
      "Leica",
      "Apex",
      "Zeiss",
    ]);
    expect(screen.getByText("2 models")).toBeTruthy();
    await user.click(rowOf("Canon"));
    expect(screen.getByText("· Canon")).toBeTruthy();
    expect(screen.getAllByRole("listitem").slice(1).map((li) => li.querySelector(".cam-row-label")!.textContent)).toEqual([
      "EOS 5D Mark IV",
      "EOS R5",
    ]);
    expect(within(rowOf("EOS R5")).getByText("FTPS").className).toBe("chip chip-ok");
    expect(within(rowOf("EOS 5D Mark IV")).getByText("Auto").className).toBe("chip chip-neutral");
    await user.type(screen.getByRole("textbox", { name: "Search camera models" }), "nothing");
    expect(screen.getByText("No camera matches “nothing”.")).toBeTruthy();
  });

  it("a body that transfers on its own gets a session: credentials, steps and the live card", async () => {
    const { qvx, user } = start({ initialEventId: "ev-gala" });
    await settle();
    expect(screen.getByRole("combobox", { name: "Target event" })).toHaveProperty("value", "ev-gala");
    await user.type(screen.getByRole("textbox", { name: "Search camera models" }), "r5");
    await user.click(rowOf("EOS R5"));
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText("Setting up a secure connection…")).toBeTruthy();
    await settle();
    expect(qvx.lastArgs("camera_session_create")).toEqual({ eventId: "ev-gala", modelKey: "canon-r5", protocolPref: null, targetAlbumId: null });
    expect(screen.getByText("Waiting")).toBeTruthy();
    expect(screen.getByText("0 B")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.getByText("pw-1").className).toContain("cam-secret");
    expect(screen.getByText("50000-50100")).toBeTruthy();
    expect(screen.getByText("Choose [FTP transfer settings] → [Connection settings] and set the mode to FTPS.")).toBeTruthy();
    const write = vi.spyOn(navigator.clipboard, "writeText");
    await user.click(screen.getByRole("button", { name: "Copy Password" }));
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(write).toHaveBeenCalledWith("pw-1");
    expect(screen.getByText("Password copied.")).toBeTruthy();
  });

  it("shows the shell's status for the session", async () => {
    const { user } = start({ status: { received_count: 12, bytes_received: 48 * 1024 * 1024, last_seen_at: new Date(Date.now() - 120_000).toISOString() } });
    await settle();
    await user.click(rowOf("Sony"));
    await user.click(rowOf("Alpha 1"));
    await settle();
    expect(screen.getByText("Receiving")).toBeTruthy();
    expect(screen.getByText("12")).toBeTruthy();
    expect(screen.getByText("48.0 MB")).toBeTruthy();
    expect(screen.getByText("2m ago")).toBeTruthy();
    expect(screen.getByText("Photos are landing in the gallery as you shoot — leave this running for the whole shoot.")).toBeTruthy();
  });

  it("quick clicks on model, album and protocol leave exactly one live session, the last asked", async () => {
    const { qvx, user, live } = start();
    await settle();
    await user.click(rowOf("Sony"));
    await user.click(rowOf("Alpha 1"));
    await user.selectOptions(screen.getByRole("combobox", { name: "Collection" }), "7");
    await user.click(screen.getByRole("button", { name: "Advanced" }));
    await user.click(screen.getByRole("button", { name: "SFTP" }));
    await act(() => vi.advanceTimersByTimeAsync(30));
    await user.selectOptions(screen.getByRole("combobox", { name: "Collection" }), "8");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(live.size).toBe(1);
    const creates = qvx.callsOf("camera_session_create");
    expect(creates[creates.length - 1].args).toEqual({ eventId: "ev-wedding", modelKey: "sony-a1", protocolPref: "sftp", targetAlbumId: 8 });
    // Every session but the shown one was revoked.
    const shownUser = screen.getByText(/^cam_\d+$/).textContent!;
    expect([...live]).toEqual([`cs-${shownUser.slice(4)}`]);
    expect(qvx.callsOf("camera_session_revoke").length).toBe(creates.length - 1);
  });

  it("forcing SFTP and back to Auto starts new sessions; Whole event drops the album", async () => {
    const { qvx, user } = start();
    await settle();
    await user.click(rowOf("Sony"));
    await user.click(rowOf("Alpha 1"));
    await settle();
    await user.click(screen.getByRole("button", { name: "Advanced" }));
    expect(screen.getByRole("button", { name: "Download root certificate" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "SFTP" }));
    await settle();
    expect(qvx.lastArgs("camera_session_create")).toMatchObject({ protocolPref: "sftp" });
    expect(screen.queryByRole("button", { name: "Download root certificate" })).toBeNull();
    expect(screen.getByText("The root certificate download applies to FTPS connections only.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "SFTP" })); // already the choice: nothing
    await user.click(screen.getByRole("button", { name: "Auto" }));
    await settle();
    expect(qvx.lastArgs("camera_session_create")).toMatchObject({ protocolPref: null });
    await user.selectOptions(screen.getByRole("combobox", { name: "Collection" }), "7");
    await settle();
    await user.selectOptions(screen.getByRole("combobox", { name: "Collection" }), "");
    await settle();
    expect(qvx.lastArgs("camera_session_create")).toMatchObject({ targetAlbumId: null });
    expect(qvx.callsOf("camera_session_create")).toHaveLength(5);
  });

  it("a body that cannot send by itself revokes the running session and says what it needs", async () => {
    const { qvx, user, live } = start();
    await settle();
    await user.click(rowOf("Sony"));
    await user.click(rowOf("Alpha 1"));
    await settle();
    expect(live.size).toBe(1);
    await user.click(screen.getByText("All brands"));
    await user.click(rowOf("Canon"));
    await user.click(rowOf("EOS 5D Mark IV"));
    await settle();
    expect(live.size).toBe(0);
    expect(screen.getByText("This body can't transfer over Wi-Fi on its own")).toBeTruthy();
    expect(screen.getByText(/^It needs a dedicated FTP transmitter/)).toBeTruthy();
    expect(qvx.callsOf("camera_session_create")).toHaveLength(1);
  });

  it("switching the event hides the session without ending it; switching back shows it", async () => {
    const { qvx, user, live } = start();
    await settle();
    await user.click(rowOf("Sony"));
    await user.click(rowOf("Alpha 1"));
    await settle();
    await user.selectOptions(screen.getByRole("combobox", { name: "Target event" }), "ev-gala");
    await settle();
    expect(screen.queryByText("Connection details")).toBeNull();
    expect(live.size).toBe(1);
    await user.selectOptions(screen.getByRole("combobox", { name: "Target event" }), "ev-wedding");
    await settle();
    expect(screen.getByText("Connection details")).toBeTruthy();
    expect(qvx.callsOf("camera_session_revoke")).toHaveLength(0);
    await user.click(screen.getByRole("button", { name: "End session" }));
    await settle();
    expect(live.size).toBe(0);
    expect(screen.getByText("Camera session ended.")).toBeTruthy();
    expect(screen.getAllByRole("listitem")[0].textContent).toContain("Canon"); // back to the brands
  });

  it("a body that cannot send by itself, chosen while a session is being created, leaves nothing live", async () => {
    const { user, live, qvx } = start();
    await settle();
    await user.click(rowOf("Canon"));
    await user.click(rowOf("EOS R5"));
    await act(() => vi.advanceTimersByTimeAsync(20)); // creating
    expect(screen.getByText("Setting up a secure connection…")).toBeTruthy();
    await user.click(rowOf("EOS 5D Mark IV"));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(qvx.callsOf("camera_session_create")).toHaveLength(1);
    expect(live.size).toBe(0);
    expect(screen.queryByText("Setting up a secure connection…")).toBeNull();
    expect(screen.queryByText("Connection details")).toBeNull();
  });

  it("leaving the screen while a session is being created leaves nothing live", async () => {
    const { user, live, qvx, view } = start();
    await settle();
    await user.click(rowOf("Canon"));
    await user.click(rowOf("EOS R5"));
    await act(() => vi.advanceTimersByTimeAsync(20)); // creating
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(qvx.callsOf("camera_session_create")).toHaveLength(1);
    expect(qvx.callsOf("camera_session_revoke")).toHaveLength(1);
    expect(live.size).toBe(0);
  });

  it("a failed start shows the toast and a retry", async () => {
    const { user } = start({ extra: { camera_session_create: [{ error: "backend 409: busy" }, { value: { session_id: "cs-x", host: "h", port: 22, username: "u", password: "p", protocol: "sftp" } }] } });
    await settle();
    await user.click(rowOf("Leica"));
    await user.click(rowOf("SL3"));
    await settle();
    expect(screen.getByText("Couldn't start a session: backend 409: busy")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await settle();
    expect(screen.getByText("Connection details")).toBeTruthy();
  });

  it("saves the root certificate into the chosen folder; a cancelled dialog does nothing", async () => {
    const { qvx, user } = start({
      extra: {
        "plugin:dialog|open": [{ value: null }, { value: "/home/me/SD" }],
        camera_root_cert_save: { value: { bytes: 1200, saved_path: "/home/me/SD/quorvane-ROOT.CER" } },
      },
    });
    await settle();
    await user.click(rowOf("Sony"));
    await user.click(rowOf("Alpha 1"));
    await settle();
    await user.click(screen.getByRole("button", { name: "Advanced" }));
    await user.click(screen.getByRole("button", { name: "Download root certificate" }));
    await settle();
    expect(qvx.callsOf("camera_root_cert_save")).toHaveLength(0);
    expect(qvx.lastArgs("plugin:dialog|open")).toEqual({ options: { directory: true, multiple: false } });
    await user.click(screen.getByRole("button", { name: "Download root certificate" }));
    await settle();
    expect(qvx.lastArgs("camera_root_cert_save")).toEqual({ destDir: "/home/me/SD" });
    expect(screen.getByText("Root certificate saved to /home/me/SD/quorvane-ROOT.CER")).toBeTruthy();
  });
});

describe("CameraConnectScreen access", { timeout: SCREEN_TEST_MS }, () => {
  it("someone who is neither photographer nor crew sees the notice and no camera command is sent", async () => {
    const { qvx } = renderScreen(<CameraConnectScreen />, { data: { isPhotographer: false, isCrew: false } });
    expect(await screen.findByText("Camera Connect is a photographer feature")).toBeTruthy();
    expect(qvx.calls.filter((c) => c.cmd.startsWith("camera_"))).toEqual([]);
  });

  it.each([
    ["not enabled", { value: { enabled: false } }, "Camera Connect isn't enabled"],
    ["access lost", { error: "forbidden: camera ingest" }, "Camera Connect is a photographer feature"],
  ])("%s", async (_name, answer, text) => {
    renderScreen(<CameraConnectScreen />, { data: { isPhotographer: false, isCrew: true }, script: { answers: { camera_access: answer, camera_models: { value: MODELS } } } });
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("any other failure of the check does not hold the screen back", async () => {
    renderScreen(<CameraConnectScreen />, { script: { answers: { camera_access: { error: "network error: offline" }, camera_models: { value: MODELS } } } });
    expect(await screen.findByText("Choose your camera")).toBeTruthy();
  });
});
