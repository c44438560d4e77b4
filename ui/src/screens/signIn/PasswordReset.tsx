// A forgotten password: a code e-mailed to the address, then the code and a new password, which
// signs in at once when the platform lets it.
import type { FormEvent } from "react";
import { loginEmail, requestPasswordReset, resetPassword } from "../../bridge/commands";
import { errorText, friendlyError } from "../../lib/errors";
import {
  hasErrors,
  resendSeconds,
  resetErrors,
  resetPasswordFailure,
  resetRequestError,
  resetRequestFailure,
  SIGN_IN_TOASTS,
} from "../../lib/signIn";
import { useToast } from "../../shell/toast";
import { CodeEntry } from "./CodeEntry";
import { Alert, EmailField, Heading, LinkButton, Submit } from "./parts";
import { NewPasswordField } from "./PasswordFields";
import type { ModeProps } from "./useSignInState";

export function PasswordReset({ state: s, onSignedIn }: ModeProps) {
  const { notify } = useToast();

  const requestCode = () => {
    const problem = resetRequestError(s.email);
    if (problem) return s.fail("email", problem);
    void s.run(async () => {
      try {
        const challenge = await requestPasswordReset(s.email.trim());
        s.arm(resendSeconds(challenge?.resend_available_in));
        s.setResetStep("verify");
        s.setCode("");
        s.setNewPassword("");
        notify("success", SIGN_IN_TOASTS.resetSent);
      } catch (err) {
        s.fail("email", resetRequestFailure(errorText(err), friendlyError(err)));
      }
    });
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (s.resetStep === "request") return requestCode();
    const found = resetErrors(s.code, s.newPassword);
    if (hasErrors(found)) return s.setErrors(found);
    void s.run(async () => {
      try {
        await resetPassword(s.email.trim(), s.code.trim(), s.newPassword);
      } catch (err) {
        const f = resetPasswordFailure(errorText(err), friendlyError(err));
        s.fail(f.field, f.message);
        if (f.clearCode) s.setCode("");
        return;
      }
      try {
        const session = await loginEmail(s.email.trim(), s.newPassword);
        s.setNewPassword("");
        s.setPassword("");
        onSignedIn(session);
      } catch {
        s.setNewPassword("");
        notify("success", SIGN_IN_TOASTS.passwordUpdated);
        s.switchMode("signin");
        s.setMethod("email");
      }
    });
  };

  return (
    <>
      <Heading
        title="Reset your password"
        sub={
          s.resetStep === "request"
            ? "We’ll email you a code to set a new password."
            : "Enter the code and choose a new password."
        }
      />
      <form className="auth-form" onSubmit={submit} noValidate>
        {s.resetStep === "request" ? (
          <>
            <EmailField autoFocus autoComplete="username" {...s.field("email")} />
            <Submit busy={s.busy}>Send reset code</Submit>
          </>
        ) : (
          <>
            <CodeEntry label="Reset code" sentTo={s.email.trim()} {...s.field("code")} remaining={s.remaining} onResend={requestCode}>
              <NewPasswordField label="New password" placeholder="New password" {...s.field("newPassword")} />
            </CodeEntry>
            {/* The e-mail field is gone in this step: a failed resend speaks here instead. */}
            <Alert text={s.errors.email} />
            <Submit busy={s.busy}>Reset password</Submit>
          </>
        )}
      </form>
      <div className="auth-foot">
        <LinkButton onClick={() => s.switchMode("signin")}>Back to sign in</LinkButton>
      </div>
    </>
  );
}
