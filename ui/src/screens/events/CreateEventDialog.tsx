// The one way the page creates an event. A failure keeps everything typed; a success or a close
// starts the next opening from the defaults.
import { useState } from "react";
import { createEvent } from "../../bridge/commands";
import { Button, Modal } from "../../kit";
import { errorText } from "../../lib/errors";
import { useToast } from "../../shell/toast";
import { DEFAULT_CATEGORY } from "./eventCategories";
import { eventDetailsPayload, type EventForm } from "./eventForm";
import { EventFormFields } from "./EventFormFields";
import "./events.css";

export interface CreateEventDialogProps {
  open: boolean;
  onClose: () => void;
  onCreated?: (eventId: string, name: string) => void;
}

export type CreateEventForm = EventForm;

export const EMPTY_FORM: Readonly<CreateEventForm> = Object.freeze({
  name: "",
  category: DEFAULT_CATEGORY,
  access: "public",
  galleryMode: "full",
  date: "",
  location: "",
  guestUploads: false,
  description: "",
});

export const NAME_REQUIRED = "Give the event a name.";

export const localTimeZone = (): string => Intl.DateTimeFormat().resolvedOptions().timeZone;

// What `create_event` is sent: the optional date, place and note only when given.
export function createEventPayload(form: CreateEventForm, timezone: string): Record<string, unknown> {
  const payload: Record<string, unknown> = { ...eventDetailsPayload(form), timezone };
  if (form.date) payload.event_date = form.date;
  if (form.location.trim()) payload.location_name = form.location.trim();
  if (form.description.trim()) payload.description = form.description.trim();
  return payload;
}

export function CreateEventDialog({ open, onClose, onCreated }: CreateEventDialogProps) {
  const toast = useToast();
  const [form, setForm] = useState<CreateEventForm>(EMPTY_FORM);
  const [touched, setTouched] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const set = <K extends keyof CreateEventForm>(key: K, value: CreateEventForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const blank = form.name.trim() === "";

  const reset = () => {
    setForm(EMPTY_FORM);
    setTouched(false);
    setError(null);
  };

  const close = () => {
    if (saving) return;
    reset();
    onClose();
  };

  const create = async () => {
    if (saving) return;
    if (blank) {
      setTouched(true);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const reply = await createEvent<{ event_id?: unknown; name?: unknown } | null>(createEventPayload(form, localTimeZone()));
      const id = reply && reply.event_id != null ? String(reply.event_id) : "";
      const name = reply && typeof reply.name === "string" ? reply.name : form.name.trim();
      toast.notify("success", `Created “${name}”.`);
      reset();
      onClose();
      onCreated?.(id, name);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const nameError = error ?? (touched && blank ? NAME_REQUIRED : null);
  return (
    <Modal
      open={open}
      onClose={close}
      wide
      title="Create event"
      footer={
        <>
          <Button variant="ghost" disabled={saving} onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={blank} loading={saving} onClick={() => void create()}>
            Create event
          </Button>
        </>
      }
    >
      <p className="ce-lead">
        A gallery for one shoot — a wedding, a birthday, a corporate day. You can add a cover and fine-tune everything later.
      </p>
      <div className="ce-form">
        <EventFormFields
          form={form}
          set={set}
          nameError={nameError}
          onNameEnter={() => void create()}
          onNameBlur={() => setTouched(true)}
        />
      </div>
    </Modal>
  );
}
