// The small pieces every sign-in mode is built of.
import type { ChangeEvent, ReactNode } from "react";
import { Button, Field, Icon, TextInput } from "../../kit";
import { EXAMPLE_EMAIL } from "../../lib/signIn";
import { LOGO_PATH } from "../../lib/format";

export function Brand() {
  return (
    <div className="auth-brand">
      <img src={LOGO_PATH} alt="" width={54} height={54} className="auth-logo" />
      <div className="auth-wordmark">Quorvane</div>
      <div className="auth-tag">Studio</div>
    </div>
  );
}

export function Heading({ title, sub }: { title: string; sub: string }) {
  return (
    <div className="auth-head">
      <h1 className="auth-title">{title}</h1>
      <p className="auth-sub">{sub}</p>
    </div>
  );
}

export function Alert({ text }: { text?: string }) {
  if (!text) return null;
  return (
    <div className="auth-alert" role="alert">
      <Icon name="alert-triangle" size={16} />
      <span>{text}</span>
    </div>
  );
}

export function LinkButton({ children, onClick, disabled }: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="auth-link" onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}

export function Footer({ text, link, onClick }: { text: string; link: string; onClick: () => void }) {
  return (
    <div className="auth-foot">
      {text} <LinkButton onClick={onClick}>{link}</LinkButton>
    </div>
  );
}

export function Submit({ busy, children }: { busy: boolean; children: string }) {
  return (
    <Button type="submit" variant="primary" size="lg" block loading={busy}>
      {children}
    </Button>
  );
}

/** A one-line field of a sign-in form, bound to the screen's state. */
export interface TextFieldProps {
  value: string;
  error?: string;
  disabled: boolean;
  onChange: (value: string) => void;
}

/** What an input takes of such a field; `keep` filters what is typed. */
export function bound({ value, disabled, onChange }: TextFieldProps, keep = (typed: string) => typed) {
  return { value, disabled, onChange: (e: ChangeEvent<HTMLInputElement>) => onChange(keep(e.target.value)) };
}

export function EmailField({ autoFocus, autoComplete, ...field }: TextFieldProps & { autoFocus?: boolean; autoComplete: string }) {
  return (
    <Field label="Email" error={field.error}>
      <TextInput
        type="email"
        autoFocus={autoFocus}
        autoComplete={autoComplete}
        placeholder={EXAMPLE_EMAIL}
        {...bound(field)}
      />
    </Field>
  );
}
