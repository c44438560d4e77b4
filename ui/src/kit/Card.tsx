import type { HTMLAttributes, ReactNode } from "react";
import { cx } from "./cx";
import { LiveDot } from "./LiveDot";

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  interactive?: boolean;
  pad?: boolean;
}

export function Card({ interactive = false, pad = true, className, children, ...rest }: CardProps) {
  return (
    <div {...rest} className={cx("card", interactive && "card-interactive", pad && "card-pad", className)}>
      {children}
    </div>
  );
}

export interface StatCardProps {
  icon?: ReactNode;
  value: ReactNode;
  label: ReactNode;
  hint?: ReactNode;
  // Something is running right now (a pulsing dot beside the label); dots of one kind share
  // their rest between spells.
  live?: boolean;
  liveKind?: string;
  accent?: boolean;
  onClick?: () => void;
  className?: string;
}

export function StatCard({ icon, value, label, hint, live = false, liveKind, accent = false, onClick, className }: StatCardProps) {
  const classes = cx("statcard", onClick && "statcard-btn", live && "statcard-live", accent && "statcard-accent", className);
  const body = (
    <>
      {icon && <span className="statcard-icon">{icon}</span>}
      <span className="statcard-value">{value}</span>
      <span className="statcard-label">
        {live && <LiveDot kind={liveKind ?? "stat"} />}
        {label}
      </span>
      {hint && <span className="statcard-hint">{hint}</span>}
    </>
  );
  return onClick ? (
    <button type="button" className={classes} onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className={classes}>{body}</div>
  );
}
