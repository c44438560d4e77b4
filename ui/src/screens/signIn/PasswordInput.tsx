// A password input with a toggle at its right end between hidden and shown characters.
import { forwardRef, useState, type InputHTMLAttributes } from "react";
import { Icon } from "../../kit";

export const PasswordInput = forwardRef<HTMLInputElement, Omit<InputHTMLAttributes<HTMLInputElement>, "type">>(
  function PasswordInput({ className, disabled, ...rest }, ref) {
    const [shown, setShown] = useState(false);
    return (
      <span className="pw-wrap">
        <input
          ref={ref}
          {...rest}
          type={shown ? "text" : "password"}
          disabled={disabled}
          className={className ? `input pw-input ${className}` : "input pw-input"}
          spellCheck={false}
        />
        <button
          type="button"
          className="pw-toggle"
          aria-pressed={shown}
          aria-label={shown ? "Hide password" : "Show password"}
          disabled={disabled}
          onClick={() => setShown((s) => !s)}
        >
          <Icon name={shown ? "eye-off" : "eye"} size={17} />
        </button>
      </span>
    );
  },
);
