// One credential or link with its copy button, as the share dialog and Camera Connect list them.
import { Icon } from "../../kit";
import "./sharing.css";

export interface CredRowProps {
  label: string;
  value: string;
  // The copy button's accessible name.
  copyLabel: string;
  onCopy: () => void;
  valueClassName?: string;
}

export function CredRow({ label, value, copyLabel, onCopy, valueClassName }: CredRowProps) {
  return (
    <div className="cred-row">
      <div className="cred-text">
        <span className="cred-label">{label}</span>
        <span className={valueClassName ? `cred-value ${valueClassName}` : "cred-value"} title={value}>
          {value}
        </span>
      </div>
      <button type="button" className="cred-copy" aria-label={copyLabel} onClick={onCopy}>
        <Icon name="copy" size={15} />
      </button>
    </div>
  );
}
