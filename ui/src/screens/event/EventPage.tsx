// The home of one event: its header with the cover, facts, join code and actions, and the tab row
// with the view of the active tab. A tab the user's rights do not allow is never shown.
import { useEffect, useState } from "react";
import { eventDetail, eventStats } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { Button, Chip, EmptyState, ErrorState, Icon, LoadingState, Tabs } from "../../kit";
import { copyText } from "../../lib/dom";
import { isAccessLost } from "../../lib/errors";
import { formatDate } from "../../lib/format";
import { useAppData } from "../../shell/appData";
import { useNav } from "../../shell/nav";
import { useToast } from "../../shell/toast";
import { AutoImportPanel } from "../events/AutoImportPanel";
import { AlbumsTab } from "./albums/AlbumsTab";
import { CloudImportDialog } from "../sharing/CloudImportDialog";
import { CullTab } from "./CullTab";
import { DeletedTab } from "./DeletedTab";
import { DesignTab } from "./design/DesignTab";
import { EditEventDialog } from "./edit/EditEventDialog";
import { guardTab, mayOpen, visibleTabs, type EventRights } from "./eventTabs";
import { GalleryTab } from "./GalleryTab";
import { InsightsTab } from "./InsightsTab";
import { PeopleTab } from "./PeopleTab";
import { SelectionsTab } from "./SelectionsTab";
import { CrewTab, GuestsTab } from "./team/TeamTabs";
import { ShareDialog } from "../sharing/ShareDialog";
import "./event.css";
import { pictureUrl } from "../../lib/pictures";
import { releaseOnUnmount } from "../../media/releasePicture";

export interface EventPageProps {
  eventId: string;
  // The name known when navigating, shown until the event has loaded.
  eventName?: string;
  initialTab?: string;
}

type EventRecord = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === "string" && v.trim() !== "" ? v : undefined);

export function EventPage({ eventId, eventName, initialTab = "photos" }: EventPageProps) {
  const nav = useNav();
  const toast = useToast();
  const app = useAppData();
  const detail = useAsync(() => eventDetail<EventRecord | null>(eventId), [eventId]);
  // Asked again as the library changes (uploads landed, photos deleted or restored).
  const stats = useAsync(() => eventStats<EventRecord | null>(eventId), [eventId, app.libraryVersion]);
  const [tab, setTab] = useState<string>(initialTab);
  const [dialog, setDialog] = useState<"share" | "edit" | "import" | null>(null);

  const ev: EventRecord | null = detail.data && typeof detail.data === "object" ? detail.data : null;
  const rights: EventRights = { canManage: ev?.can_manage === true, canDelete: ev?.can_delete === true };
  const loaded = ev !== null;

  useEffect(() => {
    if (detail.loading) return;
    const next = guardTab(tab, rights);
    if (next !== tab) setTab(next);
  }, [detail.loading, tab, rights.canManage, rights.canDelete]);

  if (!loaded && detail.loading)
    return (
      <div className="page page-wide">
        <LoadingState label="Loading event…" />
      </div>
    );
  if (!loaded && detail.error !== null) {
    if (isAccessLost(detail.error))
      return (
        <div className="page page-narrow">
          <EmptyState
            icon={<Icon name="users" size={26} />}
            title="You no longer have access to this event"
            message="Its owner may have removed your access, or the event may have been deleted."
            action={{ label: "Back to events", onClick: () => nav.navigate({ name: "events" }) }}
          />
        </div>
      );
    return (
      <div className="page page-narrow">
        <ErrorState message={detail.error} onRetry={detail.reload} />
      </div>
    );
  }

  const name = text(ev?.name) ?? text(eventName) ?? "Event";
  const joinCode = text(ev?.join_code);
  const cover = pictureUrl(text(ev?.cover_image_url));
  const date = text(ev?.event_date);
  const category = text(ev?.event_category);
  const access = text(ev?.access_type);
  const mayUpload = rights.canManage || ev?.can_upload === true || app.isPhotographer || app.isCrew;
  const showCamera =
    app.isPhotographer || app.isCrew || ev?.can_upload === true || rights.canManage || ev?.allow_participant_upload === true;
  const shownTab = mayOpen(tab, rights) ? tab : "photos";
  const copyCode = async () => {
    if (!joinCode) return;
    if (await copyText(joinCode)) toast.notify("success", "Join code copied.");
    else toast.notify("error", "Copy failed.");
  };
  const reloadAll = () => {
    detail.reload();
    stats.reload();
  };
  const tabProps = { eventId, eventName: name };

  let body;
  switch (shownTab) {
    case "albums":
      body = <AlbumsTab {...tabProps} />;
      break;
    case "people":
      body = <PeopleTab {...tabProps} />;
      break;
    case "selections":
      body = <SelectionsTab {...tabProps} />;
      break;
    case "editors":
      body = <CrewTab {...tabProps} />;
      break;
    case "participants":
      body = <GuestsTab {...tabProps} />;
      break;
    case "deleted":
      body = <DeletedTab {...tabProps} />;
      break;
    case "insights":
      body = <InsightsTab {...tabProps} />;
      break;
    case "cull":
      body = <CullTab {...tabProps} />;
      break;
    case "design":
      body = ev ? <DesignTab {...tabProps} event={ev} onSaved={detail.reload} /> : null;
      break;
    default:
      body = (
        <>
          {mayUpload && <AutoImportPanel boundEventId={eventId} boundEventName={name} />}
          <GalleryTab eventId={eventId} eventName={name} onCoverChanged={detail.reload} />
        </>
      );
  }

  return (
    <div className="page page-wide event-detail">
      <div className="ed-head">
        <button type="button" className="ed-back" aria-label="Back to events" title="Back to events" onClick={() => nav.navigate({ name: "events" })}>
          <Icon size={18}>
            <path d="M15 18l-6-6 6-6" />
          </Icon>
        </button>
        <div className="ed-cover">
          {cover ? <img ref={releaseOnUnmount} src={cover} alt="" /> : <Icon name="image" size={24} />}
        </div>
        <div className="ed-title">
          <h1 className="ed-name" title={name} dir="auto">
            {name}
          </h1>
          <div className="ed-meta">
            {date && <Chip tone="neutral">{formatDate(date)}</Chip>}
            {category && <Chip tone="moss">{category}</Chip>}
            {access && <Chip tone={access === "public" ? "amber" : "neutral"}>{access}</Chip>}
            {joinCode && (
              <button type="button" className="ed-code" title="Copy join code" onClick={() => void copyCode()}>
                #{joinCode}
              </button>
            )}
          </div>
        </div>
        <div className="ed-actions">
          <Button
            size="sm"
            variant="accent"
            icon={<Icon name="upload" size={15} />}
            onClick={() => nav.navigate({ name: "upload", eventId, eventName: name })}
          >
            Upload
          </Button>
          <Button size="sm" icon={<Icon name="share" size={15} />} disabled={!loaded} onClick={() => setDialog("share")}>
            Share
          </Button>
          {showCamera && (
            <Button
              size="sm"
              icon={<Icon name="camera" size={15} />}
              onClick={() => nav.navigate({ name: "camera", eventId, eventName: name })}
            >
              Camera
            </Button>
          )}
          {rights.canManage && (
            <>
              <Button size="sm" icon={<Icon name="link" size={15} />} onClick={() => setDialog("import")}>
                Import
              </Button>
              <Button size="sm" icon={<Icon name="sparkles" size={15} />} onClick={() => setTab("cull")}>
                Cull
              </Button>
            </>
          )}
          <Button size="sm" variant="ghost" icon={<Icon name="settings" size={15} />} disabled={!loaded} onClick={() => setDialog("edit")}>
            Edit
          </Button>
        </div>
      </div>
      <Tabs className="ed-tabs" tabs={visibleTabs(rights, stats.data)} active={shownTab} onSelect={setTab} aria-label="Event sections" />
      <div className="ed-body">{body}</div>
      {ev && (
        <>
          <EditEventDialog
            open={dialog === "edit"}
            onClose={() => setDialog(null)}
            eventId={eventId}
            event={ev}
            onSaved={() => {
              reloadAll();
              app.reloadEvents();
            }}
            onDeleted={() => {
              app.reloadEvents();
              nav.navigate({ name: "events" });
            }}
          />
          <ShareDialog open={dialog === "share"} onClose={() => setDialog(null)} eventId={eventId} eventName={name} joinCode={joinCode} />
        </>
      )}
      {rights.canManage && <CloudImportDialog open={dialog === "import"} onClose={() => setDialog(null)} eventId={eventId} />}
    </div>
  );
}
