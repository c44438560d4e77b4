import { DialogPlaceholder, type EventDialogProps } from "./TabPlaceholder";

export interface ShareDialogProps extends EventDialogProps {
  eventId: string;
  eventName: string;
  joinCode?: string;
}

export function ShareDialog({ open, onClose }: ShareDialogProps) {
  return <DialogPlaceholder open={open} onClose={onClose} title="Share" />;
}
