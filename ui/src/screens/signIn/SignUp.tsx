// A new account by e-mail. Blank optional fields go to the platform as null.
import type { FormEvent } from "react";
import { signupEmail } from "../../bridge/commands";
import { Field, TextInput } from "../../kit";
import { errorText, friendlyError } from "../../lib/errors";
import { hasErrors, signUpErrors, signUpFailure } from "../../lib/signIn";
import { Alert, bound, EmailField, Footer, Heading, Submit } from "./parts";
import { NewPasswordField } from "./PasswordFields";
import type { ModeProps } from "./useSignInState";

export function SignUp({ state: s, onSignedIn }: ModeProps) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const found = signUpErrors(s.email, s.password, s.agreed);
    if (hasErrors(found)) return s.setErrors(found);
    void s.run(async () => {
      try {
        const session = await signupEmail({
          fullName: s.fullName.trim() || null,
          email: s.email.trim(),
          password: s.password,
          referralCode: s.referral.trim() || null,
        });
        s.setPassword("");
        onSignedIn(session);
      } catch (err) {
        const f = signUpFailure(errorText(err), friendlyError(err));
        s.fail(f.field, f.message);
      }
    });
  };

  return (
    <>
      <Heading title="Create your account" sub="Start delivering photos in minutes." />
      <form className="auth-form" onSubmit={submit} noValidate>
        <Field label="Full name" hint="Optional">
          <TextInput autoFocus autoComplete="name" placeholder="Your name" {...bound(s.field("fullName"))} />
        </Field>
        <EmailField autoComplete="email" {...s.field("email")} />
        <NewPasswordField label="Password" placeholder="Create a password" {...s.field("password")} />
        <Field label="Referral code" hint="Optional">
          <TextInput placeholder="Have a code?" {...bound(s.field("referral"))} />
        </Field>
        <label className="auth-check">
          <input type="checkbox" checked={s.agreed} disabled={s.busy} onChange={(e) => s.setAgreed(e.target.checked)} />
          <span>I agree to the Quorvane Terms of Service and Privacy Policy.</span>
        </label>
        <Alert text={s.errors.agree} />
        <Alert text={s.errors.form} />
        <Submit busy={s.busy}>Create account</Submit>
      </form>
      <Footer text="Already have an account?" link="Sign in" onClick={() => s.switchMode("signin")} />
    </>
  );
}
