// The two programs the contract tests drive: the fake platform (qv-fake-platform) and the headless
// host (qv-headless), which runs the native dispatcher without a window and speaks one JSON
// object per line.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";

export const HEADLESS = process.env.QV_HEADLESS;
export const FAKE = process.env.QV_FAKE_PLATFORM;

export interface HostReply {
  id: number;
  ok: boolean;
  value?: unknown;
  error?: string;
}

export interface HostEvent {
  event: string;
  payload: unknown;
}

export class Host {
  private nextId = 1;
  private waiting = new Map<number, (reply: HostReply) => void>();
  readonly events: HostEvent[] = [];
  constructor(readonly child: ChildProcess) {
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const msg = JSON.parse(line) as HostReply & { event?: string; payload?: unknown };
      if (msg.event !== undefined) {
        this.events.push({ event: msg.event, payload: msg.payload });
        return;
      }
      if (typeof msg.id !== "number") return;
      this.waiting.get(msg.id)?.(msg);
      this.waiting.delete(msg.id);
    });
  }
  call(cmd: string, args: Record<string, unknown>): Promise<HostReply> {
    const id = this.nextId++;
    const reply = new Promise<HostReply>((resolve) => this.waiting.set(id, resolve));
    this.child.stdin!.write(JSON.stringify({ id, cmd, args }) + "\n");
    return reply;
  }
  stop() {
    this.child.stdin?.end();
    this.child.kill("SIGKILL");
  }
}

// The first `n` lines a child writes to standard output.
export function firstLines(child: ChildProcess, n: number): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const got: string[] = [];
    const rl = createInterface({ input: child.stdout! });
    rl.on("line", (l) => {
      got.push(l);
      if (got.length === n) {
        rl.close();
        resolve(got);
      }
    });
    child.on("exit", (code) => reject(new Error(`exited with ${code} before printing ${n} lines`)));
  });
}

export interface Fake {
  child: ChildProcess;
  apiBase: string;
  webOrigin: string;
  // Every line the fake wrote to standard error so far (the codes it "sends" among them).
  stderr: string[];
}

export async function startFake(): Promise<Fake> {
  const child = spawn(FAKE!, [], { stdio: ["ignore", "pipe", "pipe"] });
  const stderr: string[] = [];
  createInterface({ input: child.stderr! }).on("line", (l) => {
    stderr.push(l);
    process.stderr.write(`${l}\n`);
  });
  const [apiBase, site] = await firstLines(child, 2);
  return { child, apiBase, webOrigin: site.replace(/^web site: /, ""), stderr };
}

export function startHost(fake: Fake, dataDir: string): Host {
  const child = spawn(HEADLESS!, ["--data-dir", dataDir, "--google-wait-ms", "200"], {
    stdio: ["pipe", "pipe", "ignore"],
    env: {
      ...process.env,
      QUORVANE_API_BASE: fake.apiBase,
      QUORVANE_WEB_ORIGIN: fake.webOrigin,
      // No Secret Service: the session stays in memory, and no real keyring is touched.
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/qv-contract-bus",
    },
  });
  return new Host(child);
}
