// The event's details, its cover and its deletion. The form is filled when the dialog opens (or
// another event is shown); a record refreshed meanwhile, as after a cover upload, only brings its
// new cover, so nothing typed is lost.
import { useEffect, useRef, useState } from "react";
import { coverUploadUrl, deleteEvent, updateEvent, uploadCoverFile } from "../../../bridge/commands";
import { dialogOpen, dialogPaths } from "../../../bridge/plugins";
import { useMounted } from "../../../hooks/useMounted";
import { Button, Icon, Modal } from "../../../kit";
import { errorText, isAccessLost } from "../../../lib/errors";
import { confirmAction } from "../../../lib/confirm";
import { useToast } from "../../../shell/toast";
import { NAME_REQUIRED } from "../../events/CreateEventDialog";
import { EventFormFields } from "../../events/EventFormFields";
import {
  COVER_DIALOG_TITLE,
  COVER_FILTER,
  coverFileName,
  coverPreviewOf,
  deleteEventPrompt,
  formFromEvent,
  recordEventId,
  updatePayload,
  type EditEventForm,
} from "./editEvent";
import "./edit.css";

export interface EditEventDialogProps {
  open: boolean;
  onClose: () => void;
  // The event of the page the dialog belongs to.
  eventId: string;
  // The loaded event (`event_detail`).
  event: Record<string, unknown>;
  // After the cover changed and after a save.
  onSaved: () => void;
  onDeleted: () => void;
}

export function EditEventDialog({ open, onClose, eventId, event, onSaved, onDeleted }: EditEventDialogProps) {
  const toast = useToast();
  const id = recordEventId(event, eventId);
  const [form, setForm] = useState<EditEventForm>(() => formFromEvent(event));
  const [cover, setCover] = useState<string | null>(() => coverPreviewOf(event));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [uploading, setUploading] = useState(false);
  const eventRef = useRef(event);
  eventRef.current = event;
  const mounted = useMounted();

  useEffect(() => {
    if (!open) return;
    setForm(formFromEvent(eventRef.current));
    setCover(coverPreviewOf(eventRef.current));
    setError(null);
  }, [open, id]);

  const storedCover = coverPreviewOf(event);
  useEffect(() => {
    if (open && storedCover) setCover(storedCover);
  }, [storedCover]);

  const set = <K extends keyof EditEventForm>(key: K, value: EditEventForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const blank = form.name.trim() === "";

  const close = () => {
    if (saving || deleting) return;
    onClose();
  };

  const save = async () => {
    if (saving || deleting) return;
    if (blank) {
      setError(NAME_REQUIRED);
      return;
    }
    setError(null);
    setSaving(true);
    try {
      await updateEvent(id, updatePayload(form));
      if (!mounted.current) return;
      toast.notify("success", "Event updated.");
      setSaving(false);
      onClose();
      onSaved();
    } catch (e) {
      if (!mounted.current) return;
      setError(errorText(e));
      setSaving(false);
    }
  };

  const uploadCover = async () => {
    if (uploading) return;
    let path: string | undefined;
    try {
      path = dialogPaths(await dialogOpen({ directory: false, multiple: false, title: COVER_DIALOG_TITLE, filters: [COVER_FILTER] }))[0];
    } catch (e) {
      toast.notify("error", `Cover upload failed: ${errorText(e)}`);
      return;
    }
    if (!path || !mounted.current) return;
    setUploading(true);
    try {
      const target = await coverUploadUrl<{ upload_url?: unknown; cover_image_key?: unknown } | null>(id, coverFileName(path));
      await uploadCoverFile(String(target?.upload_url ?? ""), path);
      const updated = await updateEvent<{ cover_image_url?: unknown } | null>(id, { cover_image_key: target?.cover_image_key ?? null });
      if (!mounted.current) return;
      const url = updated?.cover_image_url;
      if (typeof url === "string" && url !== "") setCover(url);
      toast.notify("success", "Cover updated.");
      onSaved();
    } catch (e) {
      if (mounted.current) toast.notify("error", `Cover upload failed: ${errorText(e)}`);
    } finally {
      if (mounted.current) setUploading(false);
    }
  };

  const remove = async () => {
    if (saving || deleting) return;
    const name = typeof event.name === "string" ? event.name : "";
    if (!confirmAction(deleteEventPrompt(name), "Delete event")) return;
    setDeleting(true);
    try {
      await deleteEvent(id);
      if (!mounted.current) return;
      toast.notify("success", "Event deleted.");
      setDeleting(false);
      onClose();
      onDeleted();
    } catch (e) {
      if (!mounted.current) return;
      toast.notify("error", isAccessLost(e) ? "Only the event owner can delete this event." : `Delete failed: ${errorText(e)}`);
      setDeleting(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={close}
      wide
      title="Edit event"
      footer={
        <>
          <Button variant="ghost" disabled={saving || deleting} onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={blank || deleting} loading={saving} onClick={() => void save()}>
            Save changes
          </Button>
        </>
      }
    >
      <div className="ce-form">
        <EventFormFields
          form={form}
          set={set}
          nameError={error}
          onNameEnter={() => void save()}
          afterName={
            <div className="edit-cover-row">
              <span className="edit-cover-thumb">{cover ? <img src={cover} alt="" /> : <Icon name="image" size={20} />}</span>
              <span className="edit-cover-text">
                <span className="edit-cover-title">Cover image</span>
                <span className="edit-cover-desc">Shown on the event card and gallery header. Or set one from a gallery photo.</span>
              </span>
              <Button size="sm" icon={<Icon name="upload" size={15} />} loading={uploading} onClick={() => void uploadCover()}>
                Upload cover
              </Button>
            </div>
          }
        />
        <div className="acct-danger-row edit-danger">
          <div>
            <div className="edit-danger-title">Delete event</div>
            <div className="edit-danger-desc">Permanently remove this gallery, its photos, and all access.</div>
          </div>
          <Button variant="danger" size="sm" loading={deleting} disabled={saving} onClick={() => void remove()}>
            Delete event
          </Button>
        </div>
      </div>
    </Modal>
  );
}
