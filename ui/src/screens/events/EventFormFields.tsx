// The event's details as both the create and the edit dialog ask for them. The dialogs keep the
// form state, the name's error and what Enter in the name does; the edit dialog puts its cover row
// under the name.
import type { ReactNode } from "react";
import { Field, Select, TextArea, TextInput, Toggle } from "../../kit";
import { Segmented, type SegmentOption } from "../event/Segmented";
import { eventCategories } from "./eventCategories";
import type { EventForm } from "./eventForm";
import "./events.css";

// One order in both dialogs, so that a choice made in one sits where it was in the other.
const ACCESS: readonly SegmentOption<string>[] = [
  { value: "public", label: "Public" },
  { value: "private", label: "Private" },
];

const MODES: readonly SegmentOption<string>[] = [
  { value: "full", label: "Full gallery" },
  { value: "personal_only", label: "Personal (face-only)" },
];

export interface EventFormFieldsProps {
  form: EventForm;
  set: <K extends keyof EventForm>(key: K, value: EventForm[K]) => void;
  nameError: string | null;
  onNameEnter: () => void;
  onNameBlur?: () => void;
  afterName?: ReactNode;
}

export function EventFormFields({ form, set, nameError, onNameEnter, onNameBlur, afterName }: EventFormFieldsProps) {
  return (
    <>
      <Field label="Event name" error={nameError}>
        <TextInput
          autoFocus
          value={form.name}
          placeholder="e.g. Priya & Arjun — Wedding"
          onChange={(e) => set("name", e.target.value)}
          onBlur={onNameBlur}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              onNameEnter();
            }
          }}
        />
      </Field>
      {afterName}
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
        <Segmented label="Access" options={ACCESS} value={form.access} onChange={(v) => set("access", v)} />
        <span className="field-hint">
          {form.access === "public"
            ? "Discoverable — anyone can find and join this gallery."
            : "Only people with the invite or join code can find it."}
        </span>
      </div>
      <div className="field">
        <span className="field-label">Gallery mode</span>
        <Segmented label="Gallery mode" options={MODES} value={form.galleryMode} onChange={(v) => set("galleryMode", v)} />
        <span className="field-hint">
          {form.galleryMode === "personal_only"
            ? "Guests only see photos they appear in, matched by face."
            : "Guests browse every photo in the event."}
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
    </>
  );
}
