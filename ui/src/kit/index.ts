// The component kit. Its stylesheet (tokens.css, then kit.css) is loaded once by the page's entry.

export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Card, StatCard, type CardProps, type StatCardProps } from "./Card";
export { Chip, type ChipProps, type ChipTone } from "./Chip";
export { cx } from "./cx";
export { ErrorState, UnavailableState, type ErrorStateProps, type UnavailableStateProps } from "./ErrorState";
export { Field, Select, TextArea, TextInput, type FieldProps } from "./Field";
export { Icon, type IconProps } from "./Icon";
export { LIVE_REST_MS, LiveDot } from "./LiveDot";
export { Modal, type ModalProps } from "./Modal";
export { useModalOpen } from "../hooks/useModalOpen";
export { icons, type IconName } from "./icons";
export { Spinner } from "./Spinner";
export { EmptyState, LoadingState, Skeleton, type EmptyStateProps, type SkeletonProps } from "./states";
export { Tabs, type TabItem, type TabsProps } from "./Tabs";
export { Toggle, type ToggleProps } from "./Toggle";
