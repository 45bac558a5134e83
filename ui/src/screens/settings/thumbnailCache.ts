// The texts and size format of the "Thumbnail cache" card.

export interface BrowseCacheStats {
  dir: string;
  files: number;
  bytes: number;
  tracked: number;
  untracked_files: number;
  untracked_bytes: number;
}

export interface ReclaimStats {
  superseded: number;
  gone: number;
  skipped_offline: number;
  bytes_freed: number;
}

const KB = 1024;

// Units of 1,024: B, KB without decimals, MB with one, GB with two.
export function formatCacheSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < KB * KB) return `${(bytes / KB).toFixed(0)} KB`;
  if (bytes < KB * KB * KB) return `${(bytes / (KB * KB)).toFixed(1)} MB`;
  return `${(bytes / (KB * KB * KB)).toFixed(2)} GB`;
}

export function formatCount(n: number): string {
  return n.toLocaleString();
}

export function reclaimNotice(s: ReclaimStats): string {
  const n = s.superseded + s.gone;
  const suffix =
    s.skipped_offline > 0 ? ` ${formatCount(s.skipped_offline)} skipped (drive not connected).` : "";
  if (n === 0) return suffix ? `Nothing to reclaim.${suffix}` : "Nothing to reclaim. All thumbnails match their photos.";
  return `Reclaimed ${formatCount(n)} (${formatCacheSize(s.bytes_freed)}): ${formatCount(s.superseded)} rewritten, ${formatCount(s.gone)} deleted.${suffix}`;
}
