import { useEffect, useRef } from "react";
import { Button, Field, Modal, TextInput } from "../../kit";

export interface NewCollectionDialogProps {
  open: boolean;
  eventName: string;
  name: string;
  creating: boolean;
  onName: (name: string) => void;
  onCreate: () => void;
  onClose: () => void;
}

export function NewCollectionDialog({ open, eventName, name, creating, onName, onCreate, onClose }: NewCollectionDialogProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);
  return (
    <Modal
      open={open}
      onClose={() => {
        if (!creating) onClose();
      }}
      title="New collection"
      footer={
        <>
          <Button variant="ghost" disabled={creating} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="accent" loading={creating} disabled={name.trim() === ""} onClick={onCreate}>
            Create collection
          </Button>
        </>
      }
    >
      <Field label="Name" hint={`Groups photos inside “${eventName || "this event"}” (e.g. Ceremony, Reception).`}>
        <TextInput
          ref={input}
          value={name}
          placeholder="Ceremony"
          onChange={(e) => onName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              onCreate();
            }
          }}
        />
      </Field>
    </Modal>
  );
}
