// The sign-in mode: a phone code or e-mail and password by the method switch, then Google and the
// platform's web sign-in, and the way to a new account.
import { Icon } from "../../kit";
import { EmailSignIn } from "./EmailSignIn";
import { GoogleButton, type GoogleSignIn } from "./GoogleSignIn";
import { Footer, Heading } from "./parts";
import { PhoneRequest, PhoneVerify } from "./PhoneSignIn";
import type { Method, ModeProps } from "./useSignInState";
import { WebSignInButton } from "./WebSignIn";

interface SignInProps extends ModeProps {
  google: GoogleSignIn;
  googleAvailable: boolean;
}

export function SignIn({ state: s, onSignedIn, google, googleAvailable }: SignInProps) {
  return (
    <>
      <Heading title="Welcome back" sub="Sign in to open your studio desk." />
      <MethodSwitch method={s.method} onChoose={s.chooseMethod} />
      {s.method === "email" && <EmailSignIn state={s} onSignedIn={onSignedIn} />}
      {s.method === "phone" && s.phoneStep === "request" && <PhoneRequest state={s} />}
      {s.method === "phone" && s.phoneStep === "verify" && <PhoneVerify state={s} onSignedIn={onSignedIn} />}
      <div className="auth-social">
        <div className="auth-or">
          <span>or</span>
        </div>
        {googleAvailable && <GoogleButton google={google} disabled={s.busy} />}
        <WebSignInButton disabled={s.busy} onOpened={() => s.setMode("apple")} />
        <p className="auth-small">Apple opens a secure sign-in window.</p>
      </div>
      <Footer text="New to Quorvane?" link="Create account" onClick={() => s.switchMode("signup")} />
    </>
  );
}

// Stays usable while a form request runs.
function MethodSwitch({ method, onChoose }: { method: Method; onChoose: (m: Method) => void }) {
  return (
    <div className="segmented auth-methods" role="group" aria-label="Sign-in method">
      {(["phone", "email"] as const).map((m) => (
        <button
          key={m}
          type="button"
          className={method === m ? "seg seg-on" : "seg"}
          aria-pressed={method === m}
          onClick={() => onChoose(m)}
        >
          <Icon name={m === "phone" ? "phone" : "mail"} />
          {m === "phone" ? "Phone" : "Email"}
        </button>
      ))}
    </div>
  );
}
