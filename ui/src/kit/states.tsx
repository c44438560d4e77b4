import type { CSSProperties, ReactNode } from "react";
import { Button } from "./Button";
import { cx } from "./cx";
import { Spinner } from "./Spinner";

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  message?: ReactNode;
  action?: { label: string; onClick: () => void };
  className?: string;
  // Anything further, below the action.
  children?: ReactNode;
}

export function EmptyState({ icon, title, message, action, className, children }: EmptyStateProps) {
  return (
    <div className={cx("emptystate", className)}>
      {icon && (
        <div className="emptystate-icon" aria-hidden="true">
          {icon}
        </div>
      )}
      <div className="emptystate-title">{title}</div>
      {message && <div className="emptystate-msg">{message}</div>}
      {action && (
        <Button variant="primary" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
      {children}
    </div>
  );
}

export function LoadingState({ label }: { label?: ReactNode }) {
  return (
    <div className="loadingstate" role="status" aria-busy="true">
      <Spinner size={22} />
      {label && <span className="loadingstate-label">{label}</span>}
    </div>
  );
}

export interface SkeletonProps {
  width?: number | string;
  height?: number | string;
  radius?: number | string;
  className?: string;
}

export function Skeleton({ width, height, radius = 8, className }: SkeletonProps) {
  const style: CSSProperties = { width, height, borderRadius: radius };
  return <span className={cx("skeleton", className)} style={style} aria-hidden="true" />;
}
