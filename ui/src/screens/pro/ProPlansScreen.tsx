import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function ProPlansScreen() {
  return <ScreenPlaceholder title="Pro Plans" icon="sparkles" />;
}
