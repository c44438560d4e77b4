import { DialogPlaceholder, type EventDialogProps } from "./TabPlaceholder";

export interface EditEventDialogProps extends EventDialogProps {
  eventId: string;
  // The loaded event (`event_detail`).
  event: Record<string, unknown>;
  onSaved: () => void;
  onDeleted: () => void;
}

export function EditEventDialog({ open, onClose }: EditEventDialogProps) {
  return <DialogPlaceholder open={open} onClose={onClose} title="Edit event" />;
}
