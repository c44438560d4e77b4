import { DialogPlaceholder, type EventDialogProps } from "./TabPlaceholder";

export interface CloudImportDialogProps extends EventDialogProps {
  eventId: string;
}

export function CloudImportDialog({ open, onClose }: CloudImportDialogProps) {
  return <DialogPlaceholder open={open} onClose={onClose} title="Import from a cloud link" />;
}
