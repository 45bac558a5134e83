// Whether the destination has room for the ingest, with a margin for the
// metadata writes and temporary files that follow the copy.
const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

export const MIN_MARGIN = 2 * GIB;

export function sizeText(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

export interface DiskFree {
  dest_free: number | null;
  dest_root: string;
  boot_free: number | null;
  boot_root: string;
  boot_is_dest: boolean;
  same_volume_as_source: boolean;
}

export interface DiskShortage {
  headline: string;
  text: string;
}

export function ingestMargin(bytes: number): number {
  return Math.max(MIN_MARGIN, Math.ceil(bytes * 0.02));
}

// Null when there is room; a move within one volume needs none.
export function diskShortage(bytes: number, move: boolean, free: DiskFree): DiskShortage | null {
  const margin = ingestMargin(bytes);
  const need = move && free.same_volume_as_source ? 0 : bytes + margin;
  if (free.dest_free !== null && free.dest_free < need)
    return {
      headline: `Need ${sizeText(need)}, have ${sizeText(free.dest_free)}`,
      text:
        `${free.dest_root} has ${sizeText(free.dest_free)} free. This ingest is ` +
        `${sizeText(bytes)} of photos plus ${sizeText(margin)} to spare for metadata writes and temporary files.`,
    };
  if (!free.boot_is_dest && free.boot_free !== null && free.boot_free < margin)
    return {
      headline: `Need ${sizeText(margin)} on the startup disk, have ${sizeText(free.boot_free)}`,
      text:
        `The photos fit on the destination, but the startup disk (${free.boot_root}) is nearly full. ` +
        "ExifTool's temporary files and the thumbnail caches live there, and a full startup disk makes metadata writes fail.",
    };
  return null;
}

export const DISK_FULL_NOTE =
  "If the disk fills mid-copy the run stops at the first file that doesn't fit and removes the partial file. " +
  'Photos already copied are kept, and "Skip photos already ingested" picks up where it left off.';
