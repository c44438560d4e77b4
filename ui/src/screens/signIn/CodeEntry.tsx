// The code-entry block of the phone and the reset flows: where the code went, the code itself and
// the way to another one.
import type { ReactNode } from "react";
import { Field, TextInput } from "../../kit";
import { formatCountdown, sanitizeCode } from "../../lib/signIn";
import { bound, LinkButton, type TextFieldProps } from "./parts";

interface CodeEntryProps extends TextFieldProps {
  label: string;
  sentTo: string;
  /** Offers "Change" after the address, back to where it was typed. */
  onChangeSentTo?: () => void;
  remaining: number;
  onResend: () => void;
  /** What the flow asks for besides the code, between it and the resend row. */
  children?: ReactNode;
}

export function CodeEntry({ label, sentTo, onChangeSentTo, remaining, onResend, children, ...field }: CodeEntryProps) {
  return (
    <>
      <p className="auth-note">
        Code sent to <b>{sentTo}</b>
        {onChangeSentTo && (
          <>
            {" · "}
            <LinkButton disabled={field.disabled} onClick={onChangeSentTo}>
              Change
            </LinkButton>
          </>
        )}
      </p>
      <CodeField label={label} {...field} />
      {children}
      <ResendRow remaining={remaining} disabled={field.disabled} onResend={onResend} />
    </>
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
        autoFocus
        {...bound(field, sanitizeCode)}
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
