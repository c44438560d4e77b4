// The way in: a code texted to a phone (shown first), e-mail and password, a new account, a reset
// of a forgotten password, Google in the system browser, and the platform's own sign-in page in the
// content web view. Every direct way ends with a session handed to the shell.
import { useId, useRef, useState, type FormEvent, type ReactNode } from "react";
import {
  googleLogin,
  loginEmail,
  requestOtp,
  requestPasswordReset,
  resetPassword,
  signupEmail,
  verifyOtp,
} from "../../bridge/commands";
import type { SessionInfo } from "../../bridge/types";
import { Button, Field, Icon, Spinner, TextInput } from "../../kit";
import { errorText, friendlyError } from "../../lib/errors";
import { LOGO_PATH } from "../../lib/format";
import { hideWebContent, showWebLogin } from "../../lib/links";
import {
  codeError,
  codeRequestFailure,
  codeResendFailure,
  codeVerifyFailure,
  emailSignInErrors,
  emailSignInFailure,
  EXAMPLE_EMAIL,
  EXAMPLE_PHONE,
  formatCountdown,
  googleFailure,
  hasErrors,
  INITIAL_PHONE,
  normalizePhone,
  PHONE_HINT,
  PHONE_PLACEHOLDER,
  phoneRequestError,
  resendSeconds,
  resetErrors,
  resetPasswordFailure,
  resetRequestError,
  resetRequestFailure,
  sanitizeCode,
  SIGN_IN_TOASTS,
  signUpErrors,
  signUpFailure,
  type FieldErrors,
} from "../../lib/signIn";
import { useToast } from "../../shell/toast";
import { AppleGlyph, GoogleMark } from "./marks";
import { PasswordInput } from "./PasswordInput";
import { useCountdown } from "./useCountdown";
import "./signIn.css";

export type SignInMode = "signin" | "signup" | "reset" | "apple";
type Method = "phone" | "email";
type Step = "request" | "verify";

export interface SignInScreenProps {
  onSignedIn: (session: SessionInfo) => void;
  googleAvailable: boolean;
}

export function SignInScreen({ onSignedIn, googleAvailable }: SignInScreenProps) {
  const { notify } = useToast();
  const [mode, setMode] = useState<SignInMode>("signin");
  const [method, setMethod] = useState<Method>("phone");
  const [phoneStep, setPhoneStep] = useState<Step>("request");
  const [resetStep, setResetStep] = useState<Step>("request");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [fullName, setFullName] = useState("");
  const [referral, setReferral] = useState("");
  const [agreed, setAgreed] = useState(false);
  const [phone, setPhone] = useState(INITIAL_PHONE);
  const [code, setCode] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [googleBusy, setGoogleBusy] = useState(false);
  const [errors, setErrors] = useState<FieldErrors>({});
  const { remaining, arm } = useCountdown();
  const googleRunning = useRef(false);

  // A form request: errors cleared and the forms disabled until it ends, whatever the outcome.
  const run = async (work: () => Promise<void>) => {
    setErrors({});
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const switchMode = (next: SignInMode) => {
    setErrors({});
    setPassword("");
    setNewPassword("");
    setCode("");
    if (next !== "reset") setResetStep("request");
    setMode(next);
  };

  const chooseMethod = (next: Method) => {
    setErrors({});
    setMethod(next);
  };

  const fail = (field: keyof FieldErrors, message: string) => setErrors({ [field]: message });

  // ---- e-mail ----

  const submitEmail = (e: FormEvent) => {
    e.preventDefault();
    const found = emailSignInErrors(email, password);
    if (hasErrors(found)) return setErrors(found);
    void run(async () => {
      try {
        const session = await loginEmail(email.trim(), password);
        setPassword("");
        onSignedIn(session);
      } catch (err) {
        fail("form", emailSignInFailure(errorText(err), friendlyError(err)));
      }
    });
  };

  // ---- phone code ----

  const submitPhone = (e: FormEvent) => {
    e.preventDefault();
    const normalized = normalizePhone(phone);
    const problem = phoneRequestError(normalized);
    if (problem) return fail("phone", problem);
    setPhone(normalized);
    void run(async () => {
      try {
        const challenge = await requestOtp(normalized);
        arm(resendSeconds(challenge?.resend_available_in));
        setPhoneStep("verify");
        setCode("");
        notify("success", SIGN_IN_TOASTS.codeSent);
      } catch (err) {
        fail("phone", codeRequestFailure(errorText(err), friendlyError(err)));
      }
    });
  };

  const resendPhoneCode = async () => {
    if (remaining > 0 || busy) return;
    try {
      const challenge = await requestOtp(normalizePhone(phone));
      arm(resendSeconds(challenge?.resend_available_in));
      setCode("");
      setErrors({});
      notify("success", SIGN_IN_TOASTS.codeResent);
    } catch (err) {
      notify("error", codeResendFailure(errorText(err)));
    }
  };

  const submitCode = (e: FormEvent) => {
    e.preventDefault();
    const problem = codeError(code);
    if (problem) return fail("otp", problem);
    void run(async () => {
      try {
        const session = await verifyOtp(normalizePhone(phone), code.trim());
        setCode("");
        onSignedIn(session);
      } catch (err) {
        const f = codeVerifyFailure(errorText(err), friendlyError(err));
        fail(f.field, f.message);
        if (f.clearCode) setCode("");
      }
    });
  };

  // ---- sign-up ----

  const submitSignUp = (e: FormEvent) => {
    e.preventDefault();
    const found = signUpErrors(email, password, agreed);
    if (hasErrors(found)) return setErrors(found);
    void run(async () => {
      try {
        const session = await signupEmail({
          fullName: fullName.trim() || null,
          email: email.trim(),
          password,
          referralCode: referral.trim() || null,
        });
        setPassword("");
        onSignedIn(session);
      } catch (err) {
        const f = signUpFailure(errorText(err), friendlyError(err));
        fail(f.field, f.message);
      }
    });
  };

  // ---- password reset ----

  const requestResetCode = () => {
    const problem = resetRequestError(email);
    if (problem) return fail("email", problem);
    void run(async () => {
      try {
        const challenge = await requestPasswordReset(email.trim());
        arm(resendSeconds(challenge?.resend_available_in));
        setResetStep("verify");
        setCode("");
        setNewPassword("");
        notify("success", SIGN_IN_TOASTS.resetSent);
      } catch (err) {
        fail("email", resetRequestFailure(errorText(err), friendlyError(err)));
      }
    });
  };

  const submitReset = (e: FormEvent) => {
    e.preventDefault();
    if (resetStep === "request") return requestResetCode();
    const found = resetErrors(code, newPassword);
    if (hasErrors(found)) return setErrors(found);
    void run(async () => {
      try {
        await resetPassword(email.trim(), code.trim(), newPassword);
      } catch (err) {
        const f = resetPasswordFailure(errorText(err), friendlyError(err));
        fail(f.field, f.message);
        if (f.clearCode) setCode("");
        return;
      }
      try {
        const session = await loginEmail(email.trim(), newPassword);
        setNewPassword("");
        setPassword("");
        onSignedIn(session);
      } catch {
        setNewPassword("");
        notify("success", SIGN_IN_TOASTS.passwordUpdated);
        switchMode("signin");
        setMethod("email");
      }
    });
  };

  // ---- Google and the web sign-in ----

  const signInWithGoogle = async () => {
    if (googleRunning.current) return;
    googleRunning.current = true;
    setGoogleBusy(true);
    try {
      onSignedIn(await googleLogin());
    } catch (err) {
      const t = googleFailure(errorText(err));
      notify(t.tone, t.message);
    } finally {
      googleRunning.current = false;
      setGoogleBusy(false);
    }
  };

  const openWebSignIn = async () => {
    try {
      await showWebLogin();
      setMode("apple");
    } catch {
      notify("error", SIGN_IN_TOASTS.webLoginFailed);
    }
  };

  const leaveWebSignIn = async () => {
    try {
      await hideWebContent();
    } catch {
      // the strip's way back works even when the view could not be hidden
    }
    switchMode("signin");
  };

  if (mode === "apple") {
    return (
      <div className="auth-applebar">
        <button type="button" className="auth-applebar-back" onClick={leaveWebSignIn}>
          <Icon name="arrow-left" size={16} />
          Other sign-in options
        </button>
      </div>
    );
  }

  const submit = (label: string) => (
    <Button type="submit" variant="primary" size="lg" block loading={busy}>
      {label}
    </Button>
  );

  return (
    <main className="auth">
      <div className="auth-col">
        <Brand />

        {mode === "signin" && (
          <>
            <Heading title="Welcome back" sub="Sign in to open your studio desk." />
            <div className="segmented auth-methods" role="group" aria-label="Sign-in method">
              {(["phone", "email"] as const).map((m) => (
                <button
                  key={m}
                  type="button"
                  className={method === m ? "seg seg-on" : "seg"}
                  aria-pressed={method === m}
                  onClick={() => chooseMethod(m)}
                >
                  <Icon name={m === "phone" ? "phone" : "mail"} />
                  {m === "phone" ? "Phone" : "Email"}
                </button>
              ))}
            </div>

            {method === "email" && (
              <form className="auth-form" onSubmit={submitEmail} noValidate>
                <EmailField autoFocus autoComplete="username" value={email} error={errors.email} disabled={busy} onChange={setEmail} />
                <SignInPasswordField
                  value={password}
                  error={errors.password}
                  disabled={busy}
                  onChange={setPassword}
                  onForgot={() => switchMode("reset")}
                />
                <Alert text={errors.form} />
                {submit("Sign in")}
              </form>
            )}

            {method === "phone" && phoneStep === "request" && (
              <form className="auth-form" onSubmit={submitPhone} noValidate>
                <Field label="Phone number" hint={PHONE_HINT + EXAMPLE_PHONE} error={errors.phone}>
                  <TextInput
                    type="tel"
                    autoFocus
                    autoComplete="tel"
                    placeholder={PHONE_PLACEHOLDER}
                    value={phone}
                    disabled={busy}
                    onChange={(e) => setPhone(e.target.value)}
                  />
                </Field>
                {submit("Send code")}
              </form>
            )}

            {method === "phone" && phoneStep === "verify" && (
              <form className="auth-form" onSubmit={submitCode} noValidate>
                <p className="auth-note">
                  Code sent to <b>{phone.trim()}</b> ·{" "}
                  <LinkButton
                    disabled={busy}
                    onClick={() => {
                      setPhoneStep("request");
                      setErrors({});
                    }}
                  >
                    Change
                  </LinkButton>
                </p>
                <CodeField label="Verification code" value={code} error={errors.otp} disabled={busy} onChange={setCode} />
                <ResendRow remaining={remaining} disabled={busy} onResend={resendPhoneCode} />
                {submit("Verify & sign in")}
              </form>
            )}

            <div className="auth-social">
              <div className="auth-or">
                <span>or</span>
              </div>
              {googleAvailable && (
                <button
                  type="button"
                  className="auth-social-btn auth-google"
                  disabled={googleBusy || busy}
                  onClick={signInWithGoogle}
                >
                  {googleBusy ? <Spinner size={18} /> : <GoogleMark />}
                  {googleBusy ? "Waiting for browser…" : "Continue with Google"}
                </button>
              )}
              <button type="button" className="auth-social-btn auth-apple" disabled={busy} onClick={openWebSignIn}>
                <AppleGlyph />
                Sign in with Apple
              </button>
              <p className="auth-small">Apple opens a secure sign-in window.</p>
            </div>

            <Footer text="New to Quorvane?" link="Create account" onClick={() => switchMode("signup")} />
          </>
        )}

        {mode === "signup" && (
          <>
            <Heading title="Create your account" sub="Start delivering photos in minutes." />
            <form className="auth-form" onSubmit={submitSignUp} noValidate>
              <Field label="Full name" hint="Optional">
                <TextInput
                  autoFocus
                  autoComplete="name"
                  placeholder="Your name"
                  value={fullName}
                  disabled={busy}
                  onChange={(e) => setFullName(e.target.value)}
                />
              </Field>
              <EmailField autoComplete="email" value={email} error={errors.email} disabled={busy} onChange={setEmail} />
              <NewPasswordField
                label="Password"
                placeholder="Create a password"
                value={password}
                error={errors.password}
                disabled={busy}
                onChange={setPassword}
              />
              <Field label="Referral code" hint="Optional">
                <TextInput
                  placeholder="Have a code?"
                  value={referral}
                  disabled={busy}
                  onChange={(e) => setReferral(e.target.value)}
                />
              </Field>
              <label className="auth-check">
                <input type="checkbox" checked={agreed} disabled={busy} onChange={(e) => setAgreed(e.target.checked)} />
                <span>I agree to the Quorvane Terms of Service and Privacy Policy.</span>
              </label>
              <Alert text={errors.agree} />
              <Alert text={errors.form} />
              {submit("Create account")}
            </form>
            <Footer text="Already have an account?" link="Sign in" onClick={() => switchMode("signin")} />
          </>
        )}

        {mode === "reset" && (
          <>
            <Heading
              title="Reset your password"
              sub={
                resetStep === "request"
                  ? "We’ll email you a code to set a new password."
                  : "Enter the code and choose a new password."
              }
            />
            <form className="auth-form" onSubmit={submitReset} noValidate>
              {resetStep === "request" ? (
                <>
                  <EmailField autoFocus autoComplete="username" value={email} error={errors.email} disabled={busy} onChange={setEmail} />
                  {submit("Send reset code")}
                </>
              ) : (
                <>
                  <p className="auth-note">
                    Code sent to <b>{email.trim()}</b>
                  </p>
                  <CodeField label="Reset code" value={code} error={errors.otp} disabled={busy} onChange={setCode} />
                  <NewPasswordField
                    label="New password"
                    placeholder="New password"
                    value={newPassword}
                    error={errors.newPassword}
                    disabled={busy}
                    onChange={setNewPassword}
                  />
                  <ResendRow remaining={remaining} disabled={busy} onResend={requestResetCode} />
                  {/* The e-mail field is gone in this step: a failed resend speaks here instead. */}
                  <Alert text={errors.email} />
                  {submit("Reset password")}
                </>
              )}
            </form>
            <div className="auth-foot">
              <LinkButton onClick={() => switchMode("signin")}>Back to sign in</LinkButton>
            </div>
          </>
        )}
      </div>
    </main>
  );
}

function Brand() {
  return (
    <div className="auth-brand">
      <img src={LOGO_PATH} alt="" width={54} height={54} className="auth-logo" />
      <div className="auth-wordmark">Quorvane</div>
      <div className="auth-tag">Studio</div>
    </div>
  );
}

function Heading({ title, sub }: { title: string; sub: string }) {
  return (
    <div className="auth-head">
      <h1 className="auth-title">{title}</h1>
      <p className="auth-sub">{sub}</p>
    </div>
  );
}

function Alert({ text }: { text?: string }) {
  if (!text) return null;
  return (
    <div className="auth-alert" role="alert">
      <Icon name="alert-triangle" size={16} />
      <span>{text}</span>
    </div>
  );
}

function LinkButton({ children, onClick, disabled }: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="auth-link" onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}

function Footer({ text, link, onClick }: { text: string; link: string; onClick: () => void }) {
  return (
    <div className="auth-foot">
      {text} <LinkButton onClick={onClick}>{link}</LinkButton>
    </div>
  );
}

// The sign-in password has a row above it with its label and the way to a reset. The link comes
// after the input in the document, so Tab reaches the password first; the layout draws it beside
// the label.
function SignInPasswordField(props: {
  value: string;
  error?: string;
  disabled: boolean;
  onChange: (v: string) => void;
  onForgot: () => void;
}) {
  const id = useId();
  const noteId = useId();
  return (
    <div className="field auth-pwfield">
      <label className="field-label" htmlFor={id}>
        Password
      </label>
      <PasswordInput
        id={id}
        autoComplete="current-password"
        placeholder="Your password"
        value={props.value}
        disabled={props.disabled}
        aria-invalid={props.error ? true : undefined}
        aria-describedby={props.error ? noteId : undefined}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <LinkButton onClick={props.onForgot} disabled={props.disabled}>
        Forgot password?
      </LinkButton>
      {props.error && (
        <span id={noteId} className="field-error" role="alert">
          {props.error}
        </span>
      )}
    </div>
  );
}

interface TextFieldProps {
  value: string;
  error?: string;
  disabled: boolean;
  onChange: (value: string) => void;
}

function EmailField({ autoFocus, autoComplete, ...field }: TextFieldProps & { autoFocus?: boolean; autoComplete: string }) {
  return (
    <Field label="Email" error={field.error}>
      <TextInput
        type="email"
        autoFocus={autoFocus}
        autoComplete={autoComplete}
        placeholder={EXAMPLE_EMAIL}
        value={field.value}
        disabled={field.disabled}
        onChange={(e) => field.onChange(e.target.value)}
      />
    </Field>
  );
}

// A password being chosen, on sign-up and after a reset; the rules go in the hint.
function NewPasswordField({ label, placeholder, ...field }: TextFieldProps & { label: string; placeholder: string }) {
  return (
    <Field label={label} hint="At least 8 characters, with a letter and a number." error={field.error}>
      <PasswordInput
        autoComplete="new-password"
        placeholder={placeholder}
        value={field.value}
        disabled={field.disabled}
        onChange={(e) => field.onChange(e.target.value)}
      />
    </Field>
  );
}

// A texted or e-mailed code: digits only, six at the most.
function CodeField({ label, ...field }: TextFieldProps & { label: string }) {
  return (
    <Field label={label} error={field.error}>
      <TextInput
        className="auth-code"
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={6}
        placeholder="123456"
        value={field.value}
        disabled={field.disabled}
        autoFocus
        onChange={(e) => field.onChange(sanitizeCode(e.target.value))}
      />
    </Field>
  );
}

function ResendRow({ remaining, disabled, onResend }: { remaining: number; disabled: boolean; onResend: () => void }) {
  return (
    <div className="auth-resend">
      {remaining > 0 ? (
        <span>
          Resend code in <span className="auth-timer">{formatCountdown(remaining)}</span>
        </span>
      ) : (
        <LinkButton onClick={onResend} disabled={disabled}>
          Resend code
        </LinkButton>
      )}
    </div>
  );
}
