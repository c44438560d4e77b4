// "Create event" on the Dashboard and the Events list: the dialog, and once an event is made the
// events loaded again and the new event opened.
import { useCallback, useState, type ReactElement } from "react";
import { useAppData } from "../../shell/appData";
import { useNav } from "../../shell/nav";
import { CreateEventDialog } from "./CreateEventDialog";

export function useCreateEvent(): { openCreate: () => void; createDialog: ReactElement } {
  const { reloadEvents } = useAppData();
  const { navigate } = useNav();
  const [open, setOpen] = useState(false);
  const openCreate = useCallback(() => setOpen(true), []);
  const onCreated = useCallback(
    (id: string, name: string) => {
      setOpen(false);
      reloadEvents();
      navigate({ name: "event", eventId: id, eventName: name });
    },
    [navigate, reloadEvents],
  );
  return { openCreate, createDialog: <CreateEventDialog open={open} onClose={() => setOpen(false)} onCreated={onCreated} /> };
}
