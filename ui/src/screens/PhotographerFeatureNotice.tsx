// What a photographer-only screen shows to an account that is not a photographer's: what the
// feature is, and the way to become one on the web site.
import { EmptyState, Icon, type IconName } from "../kit";
import { openWebPath } from "../lib/links";

export const JOIN_PHOTOGRAPHER_PATH = "/account/join-photographer";
export const PHOTOGRAPHER_NOTICE_MESSAGE =
  "Your account is set up for organising events. Become a photographer to unlock studio tools like this one.";

export interface PhotographerFeatureNoticeProps {
  feature: string;
  message?: string;
  icon: IconName;
}

export function PhotographerFeatureNotice({ feature, message, icon }: PhotographerFeatureNoticeProps) {
  return (
    <EmptyState
      icon={<Icon name={icon} size={26} />}
      title={feature + " is a photographer feature"}
      message={message ?? PHOTOGRAPHER_NOTICE_MESSAGE}
      action={{ label: "Become a photographer", onClick: () => void openWebPath(JOIN_PHOTOGRAPHER_PATH).catch(() => {}) }}
    />
  );
}
