import { errorMessage, isServerDown } from "../lib/errors";
import { Button } from "./Button";
import { Icon } from "./Icon";

export interface UnavailableStateProps {
  onRetry?: () => void;
  retrying?: boolean;
}

// The platform is briefly down: said politely, with the loaders' own retries shown as they run.
export function UnavailableState({ onRetry, retrying = false }: UnavailableStateProps) {
  return (
    <div className="emptystate emptystate-unavail" role="status" aria-live="polite">
      <div className="emptystate-icon" aria-hidden="true">
        <Icon name="refresh" />
      </div>
      <div className="emptystate-title">Quorvane is briefly unavailable</div>
      <div className="emptystate-msg">
        {retrying
          ? "Reconnecting — this is usually a brief hiccup on our end…"
          : "This is usually a brief hiccup on our end. Try again in a moment."}
      </div>
      {onRetry && !retrying && <Button onClick={onRetry}>Try again</Button>}
    </div>
  );
}

export interface ErrorStateProps {
  message: unknown;
  onRetry?: () => void;
}

// `message` is the failure's whole text: its status tells an outage from other failures, and the
// words shown come from its body when the platform sent its own error object.
export function ErrorState({ message, onRetry }: ErrorStateProps) {
  if (isServerDown(message)) return <UnavailableState onRetry={onRetry} />;
  return (
    <div className="emptystate emptystate-error" role="alert">
      <div className="emptystate-icon" aria-hidden="true">
        ⚠
      </div>
      <div className="emptystate-title">Something went wrong</div>
      <div className="emptystate-msg">{errorMessage(message)}</div>
      {onRetry && <Button onClick={onRetry}>Try again</Button>}
    </div>
  );
}
