// A dialog over the page: focus moves in and comes back, Tab cycles inside, Escape and a press on
// the scrim close it. Only the topmost open dialog answers keys, so a dialog over a dialog closes
// one at a time.
import { useEffect, useId, useRef, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useFocusReturn, type GiveBack } from "../hooks/useFocusReturn";
import { modalClosed, modalOpened } from "../hooks/useModalOpen";
import { useLatest } from "../hooks/useLatest";
import { focusablesIn, keepTabInside } from "../lib/dom";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  // Places the focus itself as the dialog closes (answering true), e.g. when its opener is gone.
  giveBack?: GiveBack;
}

// Open dialogs, oldest first; the last one is on top.
const stack: object[] = [];

export function Modal(props: ModalProps) {
  return props.open ? <OpenModal {...props} /> : null;
}

function OpenModal({ onClose, title, children, footer, wide, giveBack }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useLatest(onClose);
  const me = useRef({}).current;

  useEffect(() => {
    stack.push(me);
    modalOpened();
    return () => {
      const i = stack.indexOf(me);
      if (i >= 0) stack.splice(i, 1);
      modalClosed();
    };
  }, [me]);

  useFocusReturn(dialog, giveBack);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = dialog.current;
      if (!el || stack[stack.length - 1] !== me) return;
      if (e.key === "Escape") {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== "Tab") return;
      keepTabInside(e, el, focusablesIn(el, { stop: el.parentElement }));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close, me]);

  const onScrimDown = (e: MouseEvent) => {
    if (e.target === e.currentTarget) close.current();
  };

  return createPortal(
    <div className="modal-scrim" onMouseDown={onScrimDown}>
      <div
        ref={dialog}
        className={wide ? "modal modal-wide" : "modal"}
        role="dialog"
        aria-modal="true"
        {...(title ? { "aria-labelledby": titleId } : { "aria-label": "Dialog" })}
        tabIndex={-1}
      >
        {title && (
          <div className="modal-head">
            <h2 className="modal-title" id={titleId}>
              {title}
            </h2>
            <button type="button" className="modal-x" aria-label="Close" onClick={() => close.current()}>
              ×
            </button>
          </div>
        )}
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
