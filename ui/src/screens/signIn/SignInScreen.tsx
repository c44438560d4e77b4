// The way in: a code texted to a phone (shown first), e-mail and password, a new account, a reset
// of a forgotten password, Google in the system browser, and the platform's own sign-in page in the
// content web view. Every direct way ends with a session handed to the shell. Each mode has its
// component beside this one; what the modes share is held here, by `useSignInState`, so that it
// outlives a switch between them.
import type { SessionInfo } from "../../bridge/types";
import { useGoogleSignIn } from "./GoogleSignIn";
import { Brand } from "./parts";
import { PasswordReset } from "./PasswordReset";
import { SignIn } from "./SignIn";
import { SignUp } from "./SignUp";
import { useSignInState } from "./useSignInState";
import { WebSignInStrip } from "./WebSignIn";
import "./signIn.css";

export interface SignInScreenProps {
  onSignedIn: (session: SessionInfo) => void;
  googleAvailable: boolean;
  // How the last session ended when it ended by itself (expired, revoked) rather than through
  // "Sign out": with uploads left waiting for a session, or without. Absent otherwise.
  sessionEnded?: "queue-waits" | "plain" | null;
}

export const SESSION_ENDED_QUEUE = "Session ended — sign in to resume uploads.";
export const SESSION_ENDED = "Session ended — please sign in again.";

export function SignInScreen({ onSignedIn, googleAvailable, sessionEnded = null }: SignInScreenProps) {
  const state = useSignInState();
  const google = useGoogleSignIn(onSignedIn);

  if (state.mode === "apple") return <WebSignInStrip onLeave={() => state.switchMode("signin")} />;

  return (
    <main className="auth">
      <div className="auth-col">
        <Brand />
        {sessionEnded && (
          <p className="auth-ended" role="status">
            <span className="auth-ended-dot" aria-hidden="true" />
            {sessionEnded === "queue-waits" ? SESSION_ENDED_QUEUE : SESSION_ENDED}
          </p>
        )}
        {state.mode === "signin" && (
          <SignIn state={state} onSignedIn={onSignedIn} google={google} googleAvailable={googleAvailable} />
        )}
        {state.mode === "signup" && <SignUp state={state} onSignedIn={onSignedIn} />}
        {state.mode === "reset" && <PasswordReset state={state} onSignedIn={onSignedIn} />}
      </div>
    </main>
  );
}
