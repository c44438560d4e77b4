// Google in the system browser. The command answers only when the browser has come back, failed
// or timed out; meanwhile the button waits and the forms stay usable.
import { useRef, useState } from "react";
import { googleLogin } from "../../bridge/commands";
import type { SessionInfo } from "../../bridge/types";
import { Spinner } from "../../kit";
import { errorText } from "../../lib/errors";
import { googleFailure } from "../../lib/signIn";
import { useToast } from "../../shell/toast";
import { GoogleMark } from "./marks";

// Held by the screen, not the button, so that a sign-in still running is known after a trip to
// another mode.
export function useGoogleSignIn(onSignedIn: (session: SessionInfo) => void) {
  const { notify } = useToast();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const start = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      onSignedIn(await googleLogin());
    } catch (err) {
      const t = googleFailure(errorText(err));
      notify(t.tone, t.message);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return { busy, start };
}

export type GoogleSignIn = ReturnType<typeof useGoogleSignIn>;

export function GoogleButton({ google, disabled }: { google: GoogleSignIn; disabled: boolean }) {
  return (
    <button type="button" className="auth-social-btn auth-google" disabled={google.busy || disabled} onClick={google.start}>
      {google.busy ? <Spinner size={18} /> : <GoogleMark />}
      {google.busy ? "Waiting for browser…" : "Continue with Google"}
    </button>
  );
}
