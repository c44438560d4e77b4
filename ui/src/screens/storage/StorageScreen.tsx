import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function StorageScreen() {
  return <ScreenPlaceholder title="Storage" icon="hard-drive" />;
}
