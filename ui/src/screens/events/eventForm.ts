// An event's details as the create and the edit dialog hold them, and the part of their payloads
// that both send alike.

export interface EventForm {
  name: string;
  category: string;
  access: string;
  galleryMode: string;
  date: string;
  location: string;
  description: string;
  guestUploads: boolean;
}

export function eventDetailsPayload(form: EventForm): Record<string, unknown> {
  return {
    name: form.name.trim(),
    access_type: form.access,
    gallery_mode: form.galleryMode,
    event_category: form.category,
    allow_participant_upload: form.guestUploads,
  };
}
