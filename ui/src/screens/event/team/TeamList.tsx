// The common body of the crew and guest tabs: an invite row and the list of members, each with
// its own remove button. A list the user may not see explains that it is for managers and offers
// no invite.
import { useId, useState } from "react";
import { useAsync } from "../../../hooks/useAsync";
import { useMounted } from "../../../hooks/useMounted";
import { Button, Chip, EmptyState, Icon, LoadingState, TextInput, UnavailableState } from "../../../kit";
import { errorText, isAccessLost, isServerDown } from "../../../lib/errors";
import { useToast } from "../../../shell/toast";
import {
  avatarLetter,
  inviteContact,
  inviteOutcome,
  memberMeta,
  memberName,
  membersOf,
  statusChip,
  teamErrorText,
  type TeamMember,
} from "./team";
import "./team.css";

export interface TeamListProps {
  eventId: string;
  noun: "Editor" | "Guest";
  lead: string;
  emptyTitle: string;
  emptyMsg: string;
  fetchList: (eventId: string) => Promise<unknown>;
  add: (eventId: string, email: string | null, phone: string | null) => Promise<unknown>;
  remove: (eventId: string, memberId: number) => Promise<unknown>;
}

export function TeamList({ eventId, noun, lead, emptyTitle, emptyMsg, fetchList, add, remove }: TeamListProps) {
  const toast = useToast();
  const hintId = useId();
  const list = useAsync(() => fetchList(eventId).then(membersOf), [eventId]);
  const [input, setInput] = useState("");
  const [inviting, setInviting] = useState(false);
  const [removing, setRemoving] = useState<ReadonlySet<number>>(() => new Set());
  const mounted = useMounted();

  const lower = noun.toLowerCase();
  const members = list.data ?? [];
  const accessLost = list.error !== null && isAccessLost(list.error);

  const invite = async () => {
    const contact = inviteContact(input);
    if (!contact || inviting) return;
    setInviting(true);
    try {
      const reply = await add(eventId, contact.email, contact.phone);
      if (!mounted.current) return;
      const t = inviteOutcome((reply as { invite_delivery?: unknown } | null)?.invite_delivery, noun);
      toast.notify(t.kind, t.message);
      setInput("");
      list.reload();
    } catch (e) {
      if (mounted.current) toast.notify("error", teamErrorText(e));
    } finally {
      if (mounted.current) setInviting(false);
    }
  };

  const setBusy = (id: number, busy: boolean) =>
    setRemoving((old) => {
      const next = new Set(old);
      if (busy) next.add(id);
      else next.delete(id);
      return next;
    });

  const removeMember = async (m: TeamMember) => {
    if (removing.has(m.id)) return;
    setBusy(m.id, true);
    try {
      await remove(eventId, m.id);
      if (!mounted.current) return;
      list.setData((old) => (old ?? []).filter((x) => x.id !== m.id));
    } catch (e) {
      if (mounted.current) toast.notify("error", `Couldn't remove: ${errorText(e)}`);
    } finally {
      if (mounted.current) setBusy(m.id, false);
    }
  };

  let body;
  if (list.loading) body = <LoadingState label={`Loading ${lower}s…`} />;
  else if (list.error !== null && isServerDown(list.error)) body = <UnavailableState onRetry={list.reload} />;
  else if (accessLost)
    body = (
      <EmptyState
        icon={<Icon name="lock" size={26} />}
        title={`${noun}s are manager-only`}
        message={`Only the event's owner and managers can view or change the ${lower} list.`}
      />
    );
  else if (list.error !== null)
    body = (
      <EmptyState
        icon={<Icon name="info" size={26} />}
        title="Couldn't load"
        message={teamErrorText(list.error)}
        action={{ label: "Try again", onClick: list.reload }}
      />
    );
  else if (members.length === 0) body = <EmptyState icon={<Icon name="users" size={26} />} title={emptyTitle} message={emptyMsg} />;
  else
    body = (
      <ul className="people-list">
        {members.map((m) => {
          const name = memberName(m);
          const meta = memberMeta(m);
          const chip = statusChip(m.status);
          return (
            <li key={m.id} className="people-row">
              <span className="people-avatar" aria-hidden="true">
                {avatarLetter(m)}
              </span>
              <span className="people-text">
                <span className="people-name" title={name} dir="auto">
                  {name}
                </span>
                {meta && (
                  <span className="people-meta" title={meta} dir="auto">
                    {meta}
                  </span>
                )}
              </span>
              {chip && <Chip tone={chip.tone}>{chip.label}</Chip>}
              <button
                type="button"
                className="people-remove"
                aria-label={`Remove ${name}`}
                title={`Remove ${name}`}
                disabled={removing.has(m.id)}
                onClick={() => void removeMember(m)}
              >
                <Icon name="x" size={15} />
              </button>
            </li>
          );
        })}
      </ul>
    );

  return (
    <div className="tabpane team">
      {!accessLost && (
        <div className="invite">
          <div className="invite-add">
            <TextInput
              value={input}
              placeholder="Email or phone number"
              aria-label="Email or phone number"
              aria-describedby={hintId}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void invite();
                }
              }}
            />
            <Button variant="accent" loading={inviting} disabled={input.trim() === ""} onClick={() => void invite()}>
              Add {lower}
            </Button>
          </div>
          <span id={hintId} className="field-hint">
            {lead}
          </span>
        </div>
      )}
      {body}
    </div>
  );
}
