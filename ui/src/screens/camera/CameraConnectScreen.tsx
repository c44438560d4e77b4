import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function CameraConnectScreen(_props: { initialEventId?: string }) {
  return <ScreenPlaceholder title="Camera Connect" icon="camera" />;
}
