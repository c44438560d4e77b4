// The edit-event form: its values as read from the event record, what a save sends, and the
// name under which a chosen cover file is asked for.
import { eventDetailsPayload, type EventForm } from "../../events/eventForm";
import { pictureUrl } from "../../../lib/pictures";

export type EditEventForm = EventForm;

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const orDefault = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

export function formFromEvent(ev: Record<string, unknown>): EditEventForm {
  return {
    name: text(ev.name),
    category: orDefault(ev.event_category, "other"),
    access: orDefault(ev.access_type, "private"),
    galleryMode: orDefault(ev.gallery_mode, "full"),
    date: text(ev.event_date).slice(0, 10),
    location: text(ev.location_name),
    description: text(ev.description),
    guestUploads: ev.allow_participant_upload === true,
  };
}

export function coverPreviewOf(ev: Record<string, unknown> | null | undefined): string | null {
  return pictureUrl(ev?.cover_image_url) ?? null;
}

// A blank location or description clears it; a cleared date is left out, so the stored one stays.
export function updatePayload(form: EditEventForm): Record<string, unknown> {
  const payload: Record<string, unknown> = {
    ...eventDetailsPayload(form),
    location_name: form.location.trim(),
    description: form.description.trim(),
  };
  if (form.date !== "") payload.event_date = form.date;
  return payload;
}

export function coverFileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  return name === "" ? "cover.jpg" : name;
}

// The event the dialog acts on: the record's own id, else the one of the page it was opened from.
export function recordEventId(ev: Record<string, unknown>, routeEventId: string): string {
  const id = ev.event_id;
  if (typeof id === "string" && id.trim() !== "") return id;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return routeEventId;
}

export const COVER_DIALOG_TITLE = "Choose a cover image";
export const COVER_FILTER = { name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "heic", "heif"] };
export const deleteEventPrompt = (name: string) =>
  `Delete “${name}”? This removes the gallery, its photos, and all access. This can't be undone.`;
