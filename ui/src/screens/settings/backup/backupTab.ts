// What the "Backup & Restore" tab reads from the core, and how it words it.
import { formatCount } from "../thumbnailCache";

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

const KB = 1024;

// The backup's sizes, as the core words its backup messages: 1,024-based with
// a decimal below 1 GB, so two sizes of a small drive that differ read
// differently: "1023 B", "387.5 KB", "1.5 MB", "1.00 GB".
export function formatBackupSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < KB * KB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < KB * KB * KB) return `${(bytes / (KB * KB)).toFixed(1)} MB`;
  return `${(bytes / (KB * KB * KB)).toFixed(2)} GB`;
}

export function backupSizesLine(info: BackupInfo | null): string {
  if (!info) return "Measuring…";
  return `Database ${formatBackupSize(info.db_bytes)} · headshots ${formatBackupSize(info.headshot_bytes)} (${formatCount(info.headshot_files)} files)`;
}

export function previewStoreLabel(store: PreviewStoreSize | null): string {
  if (!store) return "…";
  return store.exists ? formatBackupSize(store.bytes) : "drive not connected";
}
