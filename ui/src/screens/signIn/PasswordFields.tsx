// The two password blocks: the one that signs in, and the one that chooses a password.
import { useId } from "react";
import { Field } from "../../kit";
import { bound, LinkButton, type TextFieldProps } from "./parts";
import { PasswordInput } from "./PasswordInput";

// The sign-in password has a row above it with its label and the way to a reset. The link comes
// after the input in the document, so Tab reaches the password first; the layout draws it beside
// the label.
export function SignInPasswordField(props: TextFieldProps & { onForgot: () => void }) {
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
        {...bound(props)}
        aria-invalid={props.error ? true : undefined}
        aria-describedby={props.error ? noteId : undefined}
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

// A password being chosen, on sign-up and after a reset; the rules go in the hint.
export function NewPasswordField({ label, placeholder, ...field }: TextFieldProps & { label: string; placeholder: string }) {
  return (
    <Field label={label} hint="At least 8 characters, with a letter and a number." error={field.error}>
      <PasswordInput autoComplete="new-password" placeholder={placeholder} {...bound(field)} />
    </Field>
  );
}
