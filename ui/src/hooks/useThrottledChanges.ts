// A count of the changes of a value, taken at most once per period: the first change after a quiet
// period counts at once, changes within the period count once at its end. A key for asking again
// after something changed, without asking again at every flicker of it.
import { useEffect, useRef, useState } from "react";

export function useThrottledChanges(value: unknown, everyMs: number): number {
  const [count, setCount] = useState(0);
  const seen = useRef(value);
  const quiet = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pending = useRef(false);

  useEffect(() => {
    if (Object.is(value, seen.current)) return;
    seen.current = value;
    if (quiet.current !== undefined) {
      pending.current = true;
      return;
    }
    const take = () => {
      setCount((n) => n + 1);
      quiet.current = setTimeout(() => {
        quiet.current = undefined;
        if (!pending.current) return;
        pending.current = false;
        take();
      }, everyMs);
    };
    take();
  }, [value, everyMs]);

  useEffect(
    () => () => {
      clearTimeout(quiet.current);
      quiet.current = undefined;
      pending.current = false;
    },
    [],
  );
  return count;
}
