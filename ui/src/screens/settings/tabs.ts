// The tabs of the Settings rail, in rail order. Other screens open a tab by
// navigating to /settings with the state {tab}.

export interface SettingsTab {
  id: string;
  label: string;
  description: string;
}

export const SETTINGS_TABS: SettingsTab[] = [
  { id: "appearance", label: "Appearance", description: "White, Navy, gray, black or your own" },
  {
    id: "browse",
    label: "Browse & Preview",
    description: "Preview behaviour, shortcodes, IPTC layout",
  },
  { id: "matching", label: "Tagwise Settings", description: "Engine, scope, tuning" },
  {
    id: "templates",
    label: "Tagwise Metadata",
    description: "Default XMP template for Quillmark + Tagwise writes",
  },
  {
    id: "shotmark",
    label: "Shotmark",
    description: "Fill fields from the camera body, model or folder",
  },
  { id: "rosterFeed", label: "Roster feed", description: "Backend API key for rosters" },
  { id: "delivery", label: "Delivery", description: "FTP destinations and send log" },
  {
    id: "backup",
    label: "Backup & Restore",
    description: "Database + headshots to a drive, and back",
  },
  { id: "about", label: "About", description: "Version + build info" },
];

export function tabFromState(state: unknown): string {
  const tab = (state as { tab?: unknown } | null | undefined)?.tab;
  return SETTINGS_TABS.some((t) => t.id === tab) ? (tab as string) : "appearance";
}
