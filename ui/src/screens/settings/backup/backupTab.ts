// What the "Backup & Restore" tab reads from the core, and how it words it.
import { formatCacheSize, formatCount } from "../thumbnailCache";

export interface BackupInfo {
  data_dir: string;
  db_bytes: number;
  headshot_files: number;
  headshot_bytes: number;
  restore_staged: boolean;
  pre_restore_entries: string[];
  pre_restore_bytes: number;
}

// The part of the preview store's answer the tab shows.
export interface PreviewStoreSize {
  exists: boolean;
  bytes: number;
}

// Settings speaks one 1,024-based size form, so this tab and the thumbnail
// cache never disagree: "1023 B", "1 KB", "1.0 MB", "1.00 GB".
export const formatBackupSize: (bytes: number) => string = formatCacheSize;

export function backupSizesLine(info: BackupInfo | null): string {
  if (!info) return "Measuring…";
  return `Database ${formatBackupSize(info.db_bytes)} · headshots ${formatBackupSize(info.headshot_bytes)} (${formatCount(info.headshot_files)} files)`;
}

export function previewStoreLabel(store: PreviewStoreSize | null): string {
  if (!store) return "…";
  return store.exists ? formatBackupSize(store.bytes) : "drive not connected";
}
