// Small page facilities: the clipboard, telling where the user types, and keeping Tab inside a
// dialog.

// Writes the text to the clipboard; without the clipboard interface (or when it refuses) falls
// back to the copy command on an invisible text area. Answers whether the copy succeeded.
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall back below
  }
  let area: HTMLTextAreaElement | null = null;
  const before = document.activeElement;
  try {
    area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.top = "0";
    area.style.left = "0";
    area.style.opacity = "0";
    area.style.pointerEvents = "none";
    document.body.appendChild(area);
    area.focus({ preventScroll: true });
    area.select();
    return document.execCommand("copy") === true;
  } catch {
    return false;
  } finally {
    area?.remove();
    if (before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
  }
}

// Inputs, text areas, selects and editable content: screens leave their shortcuts alone there.
export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (target.isContentEditable) return true;
  // Engines without isContentEditable (jsdom) still carry the attribute.
  const host = target.closest("[contenteditable]");
  return host !== null && host.getAttribute("contenteditable") !== "false";
}

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
];

// Where the engine cannot tell visibility itself, hidden ancestors are looked for up to (not
// including) `stop`, or up to the document.
function displayed(el: HTMLElement, stop: HTMLElement | null): boolean {
  const check = (el as HTMLElement & { checkVisibility?: (o?: object) => boolean }).checkVisibility;
  if (typeof check === "function") return check.call(el, { visibilityProperty: true });
  for (let n: HTMLElement | null = el; n && n !== stop; n = n.parentElement) {
    const style = getComputedStyle(n);
    if (n.hidden || style.display === "none" || style.visibility === "hidden") return false;
  }
  return true;
}

// The controls of `root` that Tab reaches, in document order: the shown ones, and the focused one
// even while it is hidden. `also` adds selectors of further focusable elements.
export function focusablesIn(
  root: HTMLElement,
  { also = [], stop = null }: { also?: string[]; stop?: HTMLElement | null } = {},
): HTMLElement[] {
  const active = document.activeElement;
  const selector = [...FOCUSABLE, ...also].join(",");
  return [...root.querySelectorAll<HTMLElement>(selector)].filter((el) => el === active || displayed(el, stop));
}

// Tab and Shift+Tab go round inside `root` (from outside it they enter at the first or the last
// control); with nothing to reach, `root` itself keeps the focus.
export function keepTabInside(e: KeyboardEvent, root: HTMLElement, items: readonly HTMLElement[]): void {
  if (items.length === 0) {
    e.preventDefault();
    root.focus({ preventScroll: true });
    return;
  }
  const active = document.activeElement;
  const inside = active instanceof Node && root.contains(active);
  const first = items[0];
  const last = items[items.length - 1];
  if (e.shiftKey && (!inside || active === first || active === root)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}
