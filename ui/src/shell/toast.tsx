// Short notices at the bottom right: the newest four, each closing by itself after 4 s (errors
// after 6 s) or by its close button.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

export type ToastKind = "info" | "success" | "error";

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
}

export interface ToastValue {
  notify: (kind: ToastKind, message: string) => void;
}

export const TOAST_LIMIT = 4;
export const TOAST_MS = 4000;
export const ERROR_TOAST_MS = 6000;

// Ids count for the life of the page, across providers.
let lastToastId = 0;

const ToastContext = createContext<ToastValue | null>(null);

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const dismiss = useCallback((id: number) => {
    const t = timers.current.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.current.delete(id);
    setToasts((list) => list.filter((x) => x.id !== id));
  }, []);

  const notify = useCallback(
    (kind: ToastKind, message: string) => {
      const toast: Toast = { id: ++lastToastId, kind, message };
      timers.current.set(toast.id, setTimeout(() => dismiss(toast.id), kind === "error" ? ERROR_TOAST_MS : TOAST_MS));
      setToasts((list) => {
        const kept = [...list, toast].slice(-TOAST_LIMIT);
        for (const old of list)
          if (!kept.includes(old)) {
            clearTimeout(timers.current.get(old.id));
            timers.current.delete(old.id);
          }
        return kept;
      });
    },
    [dismiss],
  );

  useEffect(() => {
    const live = timers.current;
    return () => {
      for (const t of live.values()) clearTimeout(t);
      live.clear();
    };
  }, []);

  const value = useMemo(() => ({ notify }), [notify]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div className="toasts" role="status" aria-live="polite">
        {toasts.map((t) => (
          <div key={t.id} className={`toast toast-${t.kind}`}>
            <span className="toast-msg" title={t.message}>
              {t.message}
            </span>
            <button type="button" aria-label="Dismiss" onClick={() => dismiss(t.id)}>
              ×
            </button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastValue {
  const v = useContext(ToastContext);
  if (!v) throw new Error("useToast must be used within <ToastProvider>");
  return v;
}
