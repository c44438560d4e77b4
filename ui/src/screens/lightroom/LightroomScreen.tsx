import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function LightroomScreen() {
  return <ScreenPlaceholder title="Lightroom" icon="plug" />;
}
