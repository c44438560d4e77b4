// Focus that the page moves itself (back from an overlay, onto content that replaced what had it)
// shows its ring when the keyboard is what the photographer last used. Engines decide
// :focus-visible for such moves each their own way (WebKit leaves it off for good once a click
// came first), so the page keeps that choice: the element carries `data-ring` until it loses the
// focus, and the kit draws the ring for it.

let keyboard = false;

if (typeof document !== "undefined") {
  document.addEventListener("keydown", () => (keyboard = true), true);
  const pointer = () => (keyboard = false);
  document.addEventListener("pointerdown", pointer, true);
  document.addEventListener("mousedown", pointer, true);
}

export function focusMoved(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  if (!keyboard || document.activeElement !== el || el.hasAttribute("data-ring")) return;
  el.setAttribute("data-ring", "");
  el.addEventListener("blur", () => el.removeAttribute("data-ring"), { once: true });
}
