import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export interface EventPageProps {
  eventId: string;
  eventName?: string;
  // The tab to open first.
  initialTab?: string;
}

export function EventPage({ eventName }: EventPageProps) {
  return <ScreenPlaceholder title={eventName || "Event"} icon="images" />;
}
