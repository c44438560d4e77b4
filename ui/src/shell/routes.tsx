// The route switch: one screen per route id; anything unknown shows the dashboard. Screens that
// take an event start afresh for each event id.
import type { ReactNode } from "react";
import type { Route } from "../lib/nav";
import { AccountScreen } from "../screens/account/AccountScreen";
import { ActivityScreen } from "../screens/activity/ActivityScreen";
import { CameraConnectScreen } from "../screens/camera/CameraConnectScreen";
import { DashboardScreen } from "../screens/dashboard/DashboardScreen";
import { EventPage } from "../screens/event/EventPage";
import { EventsScreen } from "../screens/events/EventsScreen";
import { LightroomScreen } from "../screens/lightroom/LightroomScreen";
import { ProPlansScreen } from "../screens/pro/ProPlansScreen";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { StorageScreen } from "../screens/storage/StorageScreen";
import { UploadScreen } from "../screens/upload/UploadScreen";

export function screenFor(route: Route): ReactNode {
  switch (route.name) {
    case "events":
      return <EventsScreen />;
    case "event":
      return (
        <EventPage key={route.eventId ?? ""} eventId={route.eventId ?? ""} eventName={route.eventName} initialTab={route.tab} />
      );
    case "upload":
      return <UploadScreen key={route.eventId ?? ""} initialEventId={route.eventId} />;
    case "camera":
      return <CameraConnectScreen key={route.eventId ?? ""} initialEventId={route.eventId} />;
    case "lightroom":
      return <LightroomScreen />;
    case "activity":
      return <ActivityScreen />;
    case "storage":
      return <StorageScreen />;
    case "pro":
      return <ProPlansScreen />;
    case "settings":
      return <SettingsScreen />;
    case "account":
      return <AccountScreen />;
    default:
      return <DashboardScreen />;
  }
}
