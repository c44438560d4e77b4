// The one way the page creates an event. A failure keeps everything typed; a success or a close
// starts the next opening from the defaults.
import { useState } from "react";
import { createEvent } from "../../bridge/commands";
import { Button, Field, Modal, Select, TextArea, TextInput, Toggle } from "../../kit";
import { errorText } from "../../lib/errors";
import { useToast } from "../../shell/toast";
import { Segmented } from "../event/Segmented";
import { DEFAULT_CATEGORY, eventCategories } from "./eventCategories";
import "./events.css";

export interface CreateEventDialogProps {
  open: boolean;
  onClose: () => void;
  onCreated?: (eventId: string, name: string) => void;
}

export interface CreateEventForm {
  name: string;
  category: string;
  access: "public" | "private";
  galleryMode: "full" | "personal_only";
  date: string;
  location: string;
  guestUploads: boolean;
  description: string;
}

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
  const payload: Record<string, unknown> = {
    name: form.name.trim(),
    access_type: form.access,
    gallery_mode: form.galleryMode,
    event_category: form.category,
    allow_participant_upload: form.guestUploads,
    timezone,
  };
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
        <Field label="Event name" error={nameError}>
          <TextInput
            autoFocus
            value={form.name}
            placeholder="e.g. Priya & Arjun — Wedding"
            onChange={(e) => set("name", e.target.value)}
            onBlur={() => setTouched(true)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              }
            }}
          />
        </Field>
        <div className="ce-row">
          <Field label="Category">
            <Select value={form.category} onChange={(e) => set("category", e.target.value)}>
              {eventCategories.map((c) => (
                <option key={c.slug} value={c.slug}>
                  {c.label}
                </option>
              ))}
            </Select>
          </Field>
          <Field label="Event date" hint="Optional">
            <TextInput type="date" value={form.date} onChange={(e) => set("date", e.target.value)} />
          </Field>
        </div>
        <Field label="Location" hint="Optional — the venue guests will see">
          <TextInput value={form.location} placeholder="e.g. Taj West End, Bengaluru" onChange={(e) => set("location", e.target.value)} />
        </Field>
        <div className="field">
          <span className="field-label">Access</span>
          <Segmented
            label="Access"
            options={[
              { value: "public" as const, label: "Public" },
              { value: "private" as const, label: "Private" },
            ]}
            value={form.access}
            onChange={(v) => set("access", v)}
          />
          <span className="field-hint">
            {form.access === "public"
              ? "Discoverable — anyone can find and join this gallery."
              : "Only people with the invite or join code can find it."}
          </span>
        </div>
        <div className="field">
          <span className="field-label">Gallery mode</span>
          <Segmented
            label="Gallery mode"
            options={[
              { value: "full" as const, label: "Full gallery" },
              { value: "personal_only" as const, label: "Personal (face-only)" },
            ]}
            value={form.galleryMode}
            onChange={(v) => set("galleryMode", v)}
          />
          <span className="field-hint">
            {form.galleryMode === "full"
              ? "Guests browse every photo in the event."
              : "Guests only see photos they appear in, matched by face."}
          </span>
        </div>
        <div className="ce-switch-row">
          <div>
            <div className="ce-switch-name">Allow guest uploads</div>
            <div className="ce-switch-desc">Let participants add their own photos to this event.</div>
          </div>
          <Toggle checked={form.guestUploads} onChange={(v) => set("guestUploads", v)} label="Allow guest uploads" />
        </div>
        <Field label="Description" hint="Optional — a short note guests will see">
          <TextArea
            rows={3}
            value={form.description}
            placeholder="A short note about the event…"
            onChange={(e) => set("description", e.target.value)}
          />
        </Field>
      </div>
    </Modal>
  );
}
