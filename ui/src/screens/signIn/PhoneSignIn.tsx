// A one-time code texted to a phone: the number first, then the code. Every command sends the
// normalised number.
import type { FormEvent } from "react";
import { requestOtp, verifyOtp } from "../../bridge/commands";
import { Field, TextInput } from "../../kit";
import { errorText, friendlyError } from "../../lib/errors";
import {
  codeError,
  codeRequestFailure,
  codeResendFailure,
  codeVerifyFailure,
  EXAMPLE_PHONE,
  normalizePhone,
  PHONE_HINT,
  PHONE_PLACEHOLDER,
  phoneRequestError,
  resendSeconds,
  SIGN_IN_TOASTS,
} from "../../lib/signIn";
import { useToast } from "../../shell/toast";
import { CodeEntry } from "./CodeEntry";
import { bound, Submit } from "./parts";
import type { ModeProps } from "./useSignInState";

export function PhoneRequest({ state: s }: Pick<ModeProps, "state">) {
  const { notify } = useToast();

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const normalized = normalizePhone(s.phone);
    const problem = phoneRequestError(normalized);
    if (problem) return s.fail("phone", problem);
    s.setPhone(normalized);
    void s.run(async () => {
      try {
        const challenge = await requestOtp(normalized);
        s.arm(resendSeconds(challenge?.resend_available_in));
        s.setPhoneStep("verify");
        s.setCode("");
        notify("success", SIGN_IN_TOASTS.codeSent);
      } catch (err) {
        s.fail("phone", codeRequestFailure(errorText(err), friendlyError(err)));
      }
    });
  };

  return (
    <form className="auth-form" onSubmit={submit} noValidate>
      <Field label="Phone number" hint={PHONE_HINT + EXAMPLE_PHONE} error={s.errors.phone}>
        <TextInput type="tel" autoFocus autoComplete="tel" placeholder={PHONE_PLACEHOLDER} {...bound(s.field("phone"))} />
      </Field>
      <Submit busy={s.busy}>Send code</Submit>
    </form>
  );
}

export function PhoneVerify({ state: s, onSignedIn }: ModeProps) {
  const { notify } = useToast();

  // Not a form request: the form stays usable while another code is asked for.
  const resend = async () => {
    if (s.remaining > 0 || s.busy) return;
    try {
      const challenge = await requestOtp(normalizePhone(s.phone));
      s.arm(resendSeconds(challenge?.resend_available_in));
      s.setCode("");
      s.setErrors({});
      notify("success", SIGN_IN_TOASTS.codeResent);
    } catch (err) {
      notify("error", codeResendFailure(errorText(err)));
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const problem = codeError(s.code);
    if (problem) return s.fail("otp", problem);
    void s.run(async () => {
      try {
        const session = await verifyOtp(normalizePhone(s.phone), s.code.trim());
        s.setCode("");
        onSignedIn(session);
      } catch (err) {
        const f = codeVerifyFailure(errorText(err), friendlyError(err));
        s.fail(f.field, f.message);
        if (f.clearCode) s.setCode("");
      }
    });
  };

  return (
    <form className="auth-form" onSubmit={submit} noValidate>
      <CodeEntry
        label="Verification code"
        sentTo={s.phone.trim()}
        onChangeSentTo={() => {
          s.setPhoneStep("request");
          s.setErrors({});
        }}
        {...s.field("code")}
        remaining={s.remaining}
        onResend={resend}
      />
      <Submit busy={s.busy}>Verify & sign in</Submit>
    </form>
  );
}
