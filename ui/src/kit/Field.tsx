import {
  cloneElement,
  forwardRef,
  isValidElement,
  useId,
  type InputHTMLAttributes,
  type ReactElement,
  type ReactNode,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from "react";
import { cx } from "./cx";

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  children: ReactElement<{
    "aria-describedby"?: string;
    "aria-invalid"?: boolean;
    "aria-labelledby"?: string;
    "aria-label"?: string;
  }>;
  className?: string;
}

// A labelled control: the error, while there is one, takes the place of the hint, describes the
// control and marks it invalid. The control is named by the label text alone, not by the note that
// also stands inside the label element.
export function Field({ label, hint, error, children, className }: FieldProps) {
  const labelId = useId();
  const noteId = useId();
  const note = error ? (
    <span id={noteId} className="field-error" role="alert">
      {error}
    </span>
  ) : hint ? (
    <span id={noteId} className="field-hint">
      {hint}
    </span>
  ) : null;
  const control = isValidElement(children)
    ? cloneElement(children, {
        "aria-labelledby":
          children.props["aria-labelledby"] ?? (children.props["aria-label"] ? undefined : labelId),
        "aria-describedby": note ? noteId : children.props["aria-describedby"],
        "aria-invalid": error ? true : children.props["aria-invalid"],
      })
    : children;
  return (
    <label className={cx("field", className)}>
      <span id={labelId} className="field-label">{label}</span>
      {control}
      {note}
    </label>
  );
}

// Typed text takes the direction of its first strong letter (a name in Arabic or Hebrew reads
// right to left) unless a caller says otherwise.
// An empty date field still draws a date (today's, in the engine's format): marked empty, it
// shows it in the hint colour so it reads as a placeholder, not as a chosen date.
export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function TextInput(
  { className, type = "text", dir = "auto", ...rest },
  ref,
) {
  const empty = type === "date" && rest.value === "" ? { "data-empty": "" } : {};
  return <input ref={ref} type={type} dir={dir} className={cx("input", className)} {...empty} {...rest} />;
});

export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea(
  { className, dir = "auto", ...rest },
  ref,
) {
  return <textarea ref={ref} dir={dir} className={cx("input textarea", className)} {...rest} />;
});

export const Select = forwardRef<HTMLSelectElement, SelectHTMLAttributes<HTMLSelectElement>>(function Select(
  { className, ...rest },
  ref,
) {
  return (
    <span className={cx("select-wrap", className)}>
      <select ref={ref} className="input select" {...rest} />
    </span>
  );
});
