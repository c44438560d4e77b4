import { useEffect, useState } from "react";
import { cx } from "./cx";

// A new spell of a live dot comes at most this long after the last of its kind began.
export const LIVE_REST_MS = 60_000;

const lastSpell = new Map<string, number>();

// The dot beside something running now. It pulses for a spell (--pulse-spell periods) as it
// appears, unless a dot of the same kind began one within the rest: uploads that start and end
// every few seconds (a watched folder fed by a camera) would otherwise mount it again and again,
// pulsing, and redraw the window, all the time. Between spells it stands lit.
export function LiveDot({ kind, className }: { kind: string; className?: string }) {
  const [pulse] = useState(() => {
    const last = lastSpell.get(kind);
    return last === undefined || Date.now() - last >= LIVE_REST_MS;
  });
  useEffect(() => {
    if (pulse) lastSpell.set(kind, Date.now());
  }, [kind, pulse]);
  return <span className={cx("live-dot", !pulse && "live-dot-still", className)} aria-hidden="true" />;
}
