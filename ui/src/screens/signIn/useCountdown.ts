// The resend countdown shared by the phone-code and reset-code flows: `arm(seconds)` sets a
// deadline; `remaining` follows it in whole seconds, refreshed every half second while it runs.
import { useCallback, useEffect, useState } from "react";
import { COUNTDOWN_TICK_MS, countdownRemaining } from "../../lib/signIn";

export function useCountdown() {
  const [deadline, setDeadline] = useState(0);
  const [remaining, setRemaining] = useState(0);

  useEffect(() => {
    const left = () => countdownRemaining(deadline, Date.now());
    const now = left();
    setRemaining(now);
    if (now <= 0) return;
    const timer = setInterval(() => {
      const r = left();
      setRemaining(r);
      if (r <= 0) clearInterval(timer);
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [deadline]);

  const arm = useCallback((seconds: number) => setDeadline(Date.now() + seconds * 1000), []);
  return { remaining, arm };
}
