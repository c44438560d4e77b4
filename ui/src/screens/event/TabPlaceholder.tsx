// What a tab or dialog of the event page shows until it is built.
import { EmptyState, Icon, Modal, type IconName } from "../../kit";

export interface EventTabProps {
  eventId: string;
  eventName: string;
}

export function TabPlaceholder({ title, icon }: { title: string; icon: IconName }) {
  return (
    <div className="tabpane">
      <EmptyState icon={<Icon name={icon} size={26} />} title={title} message="This part of the event page is on its way." />
    </div>
  );
}

export interface EventDialogProps {
  open: boolean;
  onClose: () => void;
}

export function DialogPlaceholder({ open, onClose, title }: EventDialogProps & { title: string }) {
  return (
    <Modal open={open} onClose={onClose} title={title}>
      <p className="muted">This part of the event page is on its way.</p>
    </Modal>
  );
}
