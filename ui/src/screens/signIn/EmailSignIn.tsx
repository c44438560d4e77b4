// E-mail and password. The password only has to be there: the platform's refusal picks the message.
import type { FormEvent } from "react";
import { loginEmail } from "../../bridge/commands";
import { errorText, friendlyError } from "../../lib/errors";
import { emailSignInErrors, emailSignInFailure, hasErrors } from "../../lib/signIn";
import { Alert, EmailField, Submit } from "./parts";
import { SignInPasswordField } from "./PasswordFields";
import type { ModeProps } from "./useSignInState";

export function EmailSignIn({ state: s, onSignedIn }: ModeProps) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const found = emailSignInErrors(s.email, s.password);
    if (hasErrors(found)) return s.setErrors(found);
    void s.run(async () => {
      try {
        const session = await loginEmail(s.email.trim(), s.password);
        s.setPassword("");
        onSignedIn(session);
      } catch (err) {
        s.fail("form", emailSignInFailure(errorText(err), friendlyError(err)));
      }
    });
  };

  return (
    <form className="auth-form" onSubmit={submit} noValidate>
      <EmailField autoFocus autoComplete="username" {...s.field("email")} />
      <SignInPasswordField {...s.field("password")} onForgot={() => s.switchMode("reset")} />
      <Alert text={s.errors.form} />
      <Submit busy={s.busy}>Sign in</Submit>
    </form>
  );
}
