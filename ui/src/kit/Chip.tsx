import type { ReactNode } from "react";
import { cx } from "./cx";

export type ChipTone = "neutral" | "moss" | "amber" | "ok" | "warn" | "danger" | "info";

export interface ChipProps {
  tone?: ChipTone;
  children: ReactNode;
  onClick?: () => void;
  title?: string;
  className?: string;
}

// Chips often carry the platform's words (a category, a role): their direction is their own.
export function Chip({ tone = "neutral", children, onClick, title: given, className }: ChipProps) {
  const classes = cx("chip", `chip-${tone}`, className);
  // A chip of words may be cut short: its whole text is the tooltip.
  const title = given ?? (typeof children === "string" ? children : undefined);
  return onClick ? (
    <button type="button" className={cx(classes, "chip-btn")} onClick={onClick} title={title} dir="auto">
      {children}
    </button>
  ) : (
    <span className={classes} title={title} dir="auto">
      {children}
    </span>
  );
}
