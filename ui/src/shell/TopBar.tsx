// The top bar: where the user is, the way to the web dashboard, and the account menu.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Icon } from "../kit";
import { openDashboard } from "../lib/links";
import { useAppData } from "./appData";
import { useNav } from "./nav";
import { accountInitials, routeTitle } from "./session";

export const MENU_CLOSE_DELAY_MS = 120;

export function TopBar() {
  const { route, goTab } = useNav();
  return (
    <header className="tb">
      <div className="tb-left">
        {route.name === "event" ? (
          <nav className="tb-crumbs" aria-label="Breadcrumb">
            <button type="button" className="tb-crumb-link" onClick={() => goTab("events")}>
              Events
            </button>
            <span className="tb-crumb-sep" aria-hidden="true">
              ›
            </span>
            <span className="tb-crumb-here" title={route.eventName || undefined} dir="auto">
              {route.eventName || "Event"}
            </span>
          </nav>
        ) : (
          <h1 className="tb-title">{routeTitle(route.name)}</h1>
        )}
      </div>
      <div className="tb-right">
        <button
          type="button"
          className="tb-icon-btn"
          aria-label="Open web dashboard"
          title="Open web dashboard in browser"
          onClick={() => {
            openDashboard().catch(() => {});
          }}
        >
          <Icon name="external-link" size={17} />
        </button>
        <AccountMenu />
      </div>
    </header>
  );
}

function AccountMenu() {
  const { profile, signOut, signingOut } = useAppData();
  const { goTab } = useNav();
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const cancelClose = () => {
    if (closeTimer.current !== undefined) clearTimeout(closeTimer.current);
    closeTimer.current = undefined;
  };
  useEffect(() => cancelClose, []);

  // The menu goes a moment after the focus leaves the button (and the menu, for keyboard users):
  // a click on an item keeps the focus on the button, so the item's click runs first.
  const onBlur = (e: React.FocusEvent) => {
    if (wrap.current && e.relatedTarget instanceof Node && wrap.current.contains(e.relatedTarget)) return;
    cancelClose();
    closeTimer.current = setTimeout(() => setOpen(false), MENU_CLOSE_DELAY_MS);
  };
  const onFocus = () => cancelClose();

  const items = () => Array.from(wrap.current?.querySelectorAll<HTMLButtonElement>(".tb-menu-item:not(:disabled)") ?? []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape" && open) {
      e.preventDefault();
      setOpen(false);
      button.current?.focus();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) {
        setOpen(true);
        requestAnimationFrame(() => items()[0]?.focus());
        return;
      }
      const list = items();
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      const next = e.key === "ArrowDown" ? (at + 1) % list.length : (at - 1 + list.length) % list.length;
      list[next]?.focus();
    }
  };

  const choose = (action: () => void) => {
    setOpen(false);
    action();
  };

  const name = profile?.name || "Quorvane";
  const plan = profile?.plan || "Member";
  return (
    <div className="tb-account" ref={wrap} onBlur={onBlur} onFocus={onFocus} onKeyDown={onKeyDown}>
      <button
        ref={button}
        type="button"
        className="tb-account-btn"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="tb-avatar" aria-hidden="true">
          {accountInitials(profile?.name)}
        </span>
        <span className="tb-who">
          <span className="tb-name" title={name} dir="auto">
            {name}
          </span>
          <span className="tb-plan">{plan}</span>
        </span>
        <span className="tb-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="tb-menu" role="menu" aria-label="Account">
          <MenuItem icon="user" label="Account" onClick={() => choose(() => goTab("account"))} />
          <MenuItem icon="settings" label="Settings" onClick={() => choose(() => goTab("settings"))} />
          <div className="tb-menu-sep" role="separator" />
          <MenuItem
            icon="log-out"
            label={signingOut ? "Signing out…" : "Sign out"}
            disabled={signingOut}
            onClick={() => {
              void signOut();
            }}
          />
        </div>
      )}
    </div>
  );
}

function MenuItem({
  icon,
  label,
  onClick,
  disabled,
}: {
  icon: "user" | "settings" | "log-out";
  label: string;
  onClick: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      className="tb-menu-item"
      disabled={disabled}
      // Pressing an item leaves the focus where it was, so the menu stays open until the click ran.
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    >
      <Icon name={icon} size={16} />
      {label}
    </button>
  );
}
