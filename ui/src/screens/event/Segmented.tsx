import type { ReactNode } from "react";
import { cx } from "../../kit";

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
}

export interface SegmentedProps<T extends string> {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
  block?: boolean;
  disabled?: boolean;
  className?: string;
}

// The kit's segmented group: one pressed button among a few.
export function Segmented<T extends string>({ options, value, onChange, label, block, disabled, className }: SegmentedProps<T>) {
  return (
    <div className={cx("segmented", block && "segmented-block", className)} role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={cx("seg", o.value === value && "seg-on")}
          aria-pressed={o.value === value}
          disabled={disabled}
          onClick={() => o.value !== value && onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
