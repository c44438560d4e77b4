import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function UploadScreen(_props: { initialEventId?: string }) {
  return <ScreenPlaceholder title="Upload" icon="upload" />;
}
