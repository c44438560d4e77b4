// The kinds of event the platform knows, slug and label; the first is the default.
export const eventCategories = [
  { slug: "wedding", label: "Wedding" },
  { slug: "concert", label: "Music" },
  { slug: "annual_day", label: "Conference" },
  { slug: "birthday", label: "Birthday" },
  { slug: "corporate", label: "Corporate" },
  { slug: "graduation", label: "Graduation" },
  { slug: "sports", label: "Sports" },
  { slug: "festival", label: "Festival" },
  { slug: "party", label: "Party" },
  { slug: "other", label: "Other" },
] as const;

export type EventCategory = (typeof eventCategories)[number]["slug"];

export const DEFAULT_CATEGORY: EventCategory = eventCategories[0].slug;
