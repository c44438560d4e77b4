// A stand-in for the shell's `window.__QVX_BRIDGE__`, shared by the Vitest tests and the browser
// tests. It answers commands from a script, records every call (plug-in operations included),
// emits events and plays the shell's drag-and-drop notifications.
//
// Vitest: `const qvx = installStandInBridge(window, { answers: { session_info: { value: null } } })`
// and `qvx.uninstall()` afterwards (the shared setup does that after each test).
// Browser: the IIFE built by vite.standin.config.ts defines `window.__qvxInstallStandIn(script)`;
// the harness injects it before the page's scripts with a JSON script, then drives the stand-in
// through `window.__QVX_STANDIN__` from `page.evaluate`.
//
// Everything crossing the stand-in goes through a JSON round trip, as it does over the real
// bridge: keys whose value is undefined vanish, and the page never shares objects with a script.
import type { BridgeEvent, QvxBridge } from "../bridge/bridge";

export type Reply =
  | { value: unknown; delayMs?: number; messages?: unknown[] }
  | { error: string; delayMs?: number; messages?: unknown[] }
  // The value as JSON text, parsed once on the way in as the shell's reply is: what a large
  // answer costs the page, without the copy `value` makes.
  | { json: string; delayMs?: number; messages?: unknown[] }
  // The call stays pending until `release(cmd, reply)`.
  | { hold: true };

// A handler (Vitest only) returns the value or a promise of it; throwing or rejecting fails the
// call with that text.
export type Handler = (args: Record<string, unknown>, call: RecordedCall) => unknown;

// One reply for every call; or a sequence, one reply per call, whose last reply repeats.
export type Answer = Reply | Reply[] | Handler;

export interface StandInScript {
  answers?: Record<string, Answer>;
  mediaBase?: string;
  webOrigin?: string;
  // Events whose subscription rejects.
  failListen?: string[];
  // Subscriptions complete only at `releaseListens()`.
  holdListen?: boolean;
  // What a command without an answer gets: null (default), or a rejection like the native
  // dispatcher's "Command {} not found".
  unanswered?: "null" | "reject";
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface DragPosition {
  x: number;
  y: number;
}

export interface StandIn {
  readonly bridge: QvxBridge;
  readonly calls: RecordedCall[];
  callsOf(cmd: string): RecordedCall[];
  lastArgs(cmd: string): Record<string, unknown> | undefined;
  pluginCalls(): RecordedCall[];
  answer(cmd: string, answer: Answer): void;
  emit(event: string, payload: unknown): void;
  // An event whose payload is already JSON text: parsed once, as the shell's bridge does.
  emitJson(event: string, payloadText: string): void;
  listenerCount(event: string): number;
  dragEnter(paths?: string[], position?: DragPosition): void;
  dragOver(paths?: string[], position?: DragPosition): void;
  drop(paths: string[], position?: DragPosition): void;
  dragLeave(): void;
  releaseListens(): void;
  // Settles every held call of the command with the reply (null when none is given).
  release(cmd: string, reply?: Reply): void;
  uninstall(): void;
}

export const DRAG_DROP_EVENT = "qvx://drag-drop";
export const DEFAULT_MEDIA_BASE = "http://127.0.0.1:9/media/";
export const DEFAULT_WEB_ORIGIN = "https://web.quorvane.test";

declare global {
  interface Window {
    __QVX_STANDIN__?: StandIn;
  }
}

function wire<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

function isReply(a: unknown): a is Reply {
  return typeof a === "object" && a !== null && !Array.isArray(a);
}

interface Held {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
  onMessage?: (m: unknown) => void;
}

export function installStandInBridge(win: Window = window, script: StandInScript = {}): StandIn {
  const answers = new Map<string, Answer>(Object.entries(script.answers ?? {}));
  const served = new Map<string, number>();
  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const heldListens: Array<() => void> = [];
  const heldCalls = new Map<string, Held[]>();
  const failListen = new Set(script.failListen ?? []);
  let holdListen = script.holdListen === true;

  const settle = (reply: Reply, held: Held) => {
    if ("hold" in reply) return;
    const finish = () => {
      for (const m of reply.messages ?? []) held.onMessage?.(wire(m));
      if ("error" in reply) held.reject(String(reply.error));
      else if ("json" in reply) held.resolve(JSON.parse(reply.json));
      else held.resolve(wire(reply.value));
    };
    if (reply.delayMs && reply.delayMs > 0) setTimeout(finish, reply.delayMs);
    else finish();
  };

  const invoke = (cmd: string, args?: Record<string, unknown>, onMessage?: (m: unknown) => void) => {
    const call: RecordedCall = { cmd: String(cmd), args: wire(args ?? {}) };
    calls.push(call);
    return new Promise<unknown>((resolve, reject) => {
      const held: Held = { resolve, reject, onMessage };
      const answer = answers.get(call.cmd);
      if (answer === undefined) {
        if (script.unanswered === "reject") reject(`Command ${call.cmd} not found`);
        else resolve(null);
        return;
      }
      if (typeof answer === "function") {
        Promise.resolve()
          .then(() => answer(call.args, call))
          .then(
            (v) => resolve(wire(v)),
            (e) => reject(typeof e === "string" ? e : e instanceof Error ? e.message : String(e)),
          );
        return;
      }
      let reply: Reply;
      if (Array.isArray(answer)) {
        const n = served.get(call.cmd) ?? 0;
        served.set(call.cmd, n + 1);
        reply = answer[Math.min(n, answer.length - 1)] ?? { value: null };
      } else {
        reply = isReply(answer) ? answer : { value: answer };
      }
      if ("hold" in reply) {
        const list = heldCalls.get(call.cmd) ?? [];
        list.push(held);
        heldCalls.set(call.cmd, list);
        return;
      }
      settle(reply, held);
    });
  };

  const listen = (event: string, handler: (e: BridgeEvent) => void) => {
    const name = String(event);
    const unlisten = () => {
      listeners.get(name)?.delete(handler);
    };
    if (failListen.has(name)) return Promise.reject(`listen refused: ${name}`);
    const subscribe = () => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(handler);
    };
    if (holdListen) {
      return new Promise<() => void>((resolve) => {
        heldListens.push(() => {
          subscribe();
          resolve(unlisten);
        });
      });
    }
    subscribe();
    return Promise.resolve(unlisten);
  };

  const bridge: QvxBridge = {
    invoke,
    listen,
    mediaBase: script.mediaBase ?? DEFAULT_MEDIA_BASE,
    webOrigin: script.webOrigin ?? DEFAULT_WEB_ORIGIN,
  };

  const emitJson = (event: string, payloadText: string) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    // One parse per event, shared by its listeners, as the shell's bridge does.
    const payload: unknown = JSON.parse(payloadText);
    for (const h of [...set]) h({ event, payload });
  };
  const emit = (event: string, payload: unknown) => {
    if (listeners.get(event)?.size) emitJson(event, JSON.stringify(payload ?? null));
  };
  const drag = (type: string, paths: string[], position: DragPosition = { x: 100, y: 100 }) =>
    emit(DRAG_DROP_EVENT, { type, paths, position });

  const standIn: StandIn = {
    bridge,
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    lastArgs: (cmd) => {
      const list = calls.filter((c) => c.cmd === cmd);
      return list.length ? list[list.length - 1].args : undefined;
    },
    pluginCalls: () => calls.filter((c) => c.cmd.startsWith("plugin:")),
    answer: (cmd, answer) => {
      answers.set(cmd, answer);
      served.delete(cmd);
    },
    emit,
    emitJson,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    dragEnter: (paths = [], position) => drag("enter", paths, position),
    dragOver: (paths = [], position) => drag("over", paths, position),
    drop: (paths, position) => drag("drop", paths, position),
    dragLeave: () => drag("leave", []),
    releaseListens: () => {
      holdListen = false;
      for (const go of heldListens.splice(0)) go();
    },
    release: (cmd, reply = { value: null }) => {
      for (const held of heldCalls.get(cmd)?.splice(0) ?? []) settle(reply, held);
    },
    uninstall: () => {
      listeners.clear();
      if (win.__QVX_BRIDGE__ === bridge) delete win.__QVX_BRIDGE__;
      if (win.__QVX_STANDIN__ === standIn) delete win.__QVX_STANDIN__;
    },
  };

  Object.defineProperty(win, "__QVX_BRIDGE__", { value: bridge, configurable: true, writable: true });
  Object.defineProperty(win, "__QVX_STANDIN__", { value: standIn, configurable: true, writable: true });
  return standIn;
}
