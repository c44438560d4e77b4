// What a route shows until its screen exists.
import { EmptyState, Icon, type IconName } from "../kit";

export function ScreenPlaceholder({ title, icon, note }: { title: string; icon: IconName; note?: string }) {
  return (
    <div className="page page-narrow">
      <EmptyState icon={<Icon name={icon} size={26} />} title={title} message={note ?? "This screen is on its way."} />
    </div>
  );
}
