import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

// Signing out from here goes through `useAppData().signOut`, which runs the shell's reset.
export function AccountScreen() {
  return <ScreenPlaceholder title="Account" icon="user" />;
}
