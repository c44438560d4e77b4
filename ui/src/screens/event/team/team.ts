// The rules of the team lists: how a member is named, what an invite sends, and the texts of its
// outcomes.
import { friendlyError, isAccessLost } from "../../../lib/errors";
import type { ChipTone } from "../../../kit";

export interface TeamMember {
  id: number;
  display_name?: string | null;
  email?: string | null;
  phone?: string | null;
  status?: string | null;
}

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export function memberName(m: TeamMember): string {
  return text(m.display_name) ?? text(m.email) ?? text(m.phone) ?? `#${m.id}`;
}

// Under a display name the contact; without one the name line already shows the e-mail (or the
// phone), so only a phone beside an e-mail is left to show.
export function memberMeta(m: TeamMember): string | undefined {
  const email = text(m.email);
  const phone = text(m.phone);
  if (text(m.display_name)) return email ?? phone;
  return email && phone ? phone : undefined;
}

export function avatarLetter(m: TeamMember): string {
  const first = Array.from(memberName(m))[0];
  return first ? first.toUpperCase() : "?";
}

// null: no chip (an active member).
export function statusChip(status: unknown): { label: string; tone: ChipTone } | null {
  const s = text(status);
  if (!s || s === "active") return null;
  return { label: s, tone: s === "joined" ? "ok" : s === "requested" ? "amber" : "neutral" };
}

// An at sign makes it an e-mail address; anything else is a phone number, sent as typed.
export function inviteContact(input: string): { email: string | null; phone: string | null } | null {
  const value = input.trim();
  if (!value) return null;
  return value.includes("@") ? { email: value, phone: null } : { email: null, phone: value };
}

export function inviteOutcome(delivery: unknown, noun: string): { kind: "success" | "info"; message: string } {
  if (delivery === "in_app") return { kind: "success", message: `${noun} added — notified in the app.` };
  if (delivery === "email") return { kind: "success", message: `${noun} added — invite emailed.` };
  return { kind: "info", message: `${noun} added. They'll get access when they join.` };
}

export function teamErrorText(e: unknown): string {
  return isAccessLost(e) ? "You don't have permission to manage this list." : friendlyError(e);
}

export function membersOf(reply: unknown): TeamMember[] {
  const items = (reply as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items.filter((m): m is TeamMember => typeof m === "object" && m !== null && typeof (m as TeamMember).id === "number");
}
