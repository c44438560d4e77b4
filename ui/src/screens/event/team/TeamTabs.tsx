// The event's crew (editors) and guests (participants): one team list each.
import {
  editorAdd,
  editorRemove,
  editorsList,
  participantAdd,
  participantRemove,
  participantsList,
} from "../../../bridge/commands";
import { TeamList } from "./TeamList";

export interface TeamTabProps {
  eventId: string;
}

export function CrewTab({ eventId }: TeamTabProps) {
  return (
    <TeamList
      eventId={eventId}
      noun="Editor"
      lead="Editors can upload, organise, and manage this event's gallery. Invite by email or phone — they get access when they open the invite."
      emptyTitle="No crew yet"
      emptyMsg="Add an editor by email or phone to help manage this event."
      fetchList={editorsList}
      add={editorAdd}
      remove={editorRemove}
    />
  );
}

export function GuestsTab({ eventId }: TeamTabProps) {
  return (
    <TeamList
      eventId={eventId}
      noun="Guest"
      lead="Guests can view the gallery and find their photos. Invite by email or phone — receiving an invite isn't acceptance; they join by opening it."
      emptyTitle="No guests yet"
      emptyMsg="Invite a guest by email or phone. They'll appear here once invited."
      fetchList={participantsList}
      add={participantAdd}
      remove={participantRemove}
    />
  );
}
