// The platform's own sign-in page, shown in the content web view below a strip along the top.
// It has no answer of its own: the shell's session poll notices the session it makes.
import { Icon } from "../../kit";
import { hideWebContent, showWebLogin } from "../../lib/links";
import { SIGN_IN_TOASTS } from "../../lib/signIn";
import { useToast } from "../../shell/toast";
import { AppleGlyph } from "./marks";

export function WebSignInButton({ disabled, onOpened }: { disabled: boolean; onOpened: () => void }) {
  const { notify } = useToast();
  const open = async () => {
    try {
      await showWebLogin();
      onOpened();
    } catch {
      notify("error", SIGN_IN_TOASTS.webLoginFailed);
    }
  };
  return (
    <button type="button" className="auth-social-btn auth-apple" disabled={disabled} onClick={open}>
      <AppleGlyph />
      Sign in with Apple
    </button>
  );
}

export function WebSignInStrip({ onLeave }: { onLeave: () => void }) {
  const leave = async () => {
    try {
      await hideWebContent();
    } catch {
      // the strip's way back works even when the view could not be hidden
    }
    onLeave();
  };
  return (
    <div className="auth-applebar">
      <button type="button" className="auth-applebar-back" onClick={leave}>
        <Icon name="arrow-left" size={16} />
        Other sign-in options
      </button>
    </div>
  );
}
