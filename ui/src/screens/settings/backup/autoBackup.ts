// What the "Automatic backup" card reads from the core, and how it words it.
import { formatCount } from "../thumbnailCache";
import { formatBackupSize } from "./backupTab";

export interface AutoBackupStatus {
  enabled: boolean;
  volume_uuid: string | null;
  volume_label: string | null;
  rel_dir: string | null;
  include_previews: boolean;
  interval_hours: number;
  keep: number;
  last_at: string | null;
  last_result: string | null;
  drive_online: boolean;
  dest_dir: string | null;
  backups_present: number;
  mirror_present: boolean;
}

export interface BackupSpaceEstimate {
  dest_dir: string;
  avail_bytes: number;
  block_bytes: number;
  base_footprint: number;
  preview_files: number;
  preview_bytes: number;
  preview_footprint: number;
  preview_store_online: boolean;
}

// The settings a control change sends; the binding travels apart.
export interface AutoBackupSettings {
  enabled: boolean;
  include_previews: boolean;
  interval_hours: number;
  keep: number;
}

export interface AutoBackupConfigInput extends AutoBackupSettings {
  dest_dir: string | null;
}

export const INTERVAL_CHOICES: [number, string][] = [
  [0, "every connect"],
  [24, "daily"],
  [168, "weekly"],
];
export const KEEP_CHOICES = [3, 5, 10];

// Drives with allocation units this large make every small preview costly.
export const LARGE_ALLOCATION_BYTES = 65_536;

// A piece of a line; the bold ones are the figures the eye should find.
export interface Segment {
  text: string;
  bold?: boolean;
}

export interface CardLine {
  role: string;
  segments: Segment[];
  danger: boolean;
}

const num = (v: unknown, fallback = 0): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
};
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

// A partial or odd answer still reads as a status: what is missing is off,
// unbound or the default.
export function readStatus(raw: unknown): AutoBackupStatus | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  return {
    enabled: r.enabled === true,
    volume_uuid: text(r.volume_uuid),
    volume_label: text(r.volume_label),
    rel_dir: text(r.rel_dir),
    include_previews: r.include_previews === true,
    interval_hours: num(r.interval_hours, 24),
    keep: num(r.keep, 5),
    last_at: text(r.last_at),
    last_result: text(r.last_result),
    drive_online: r.drive_online === true,
    dest_dir: text(r.dest_dir),
    backups_present: num(r.backups_present),
    mirror_present: r.mirror_present === true,
  };
}

export function readEstimate(raw: unknown): BackupSpaceEstimate | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  return {
    dest_dir: typeof r.dest_dir === "string" ? r.dest_dir : "",
    avail_bytes: num(r.avail_bytes),
    block_bytes: Math.max(1, num(r.block_bytes, 4096)),
    base_footprint: num(r.base_footprint),
    preview_files: num(r.preview_files),
    preview_bytes: num(r.preview_bytes),
    preview_footprint: num(r.preview_footprint),
    preview_store_online: r.preview_store_online === true,
  };
}

export function currentSettings(status: AutoBackupStatus | null): AutoBackupSettings {
  if (!status) return { enabled: false, include_previews: false, interval_hours: 24, keep: 5 };
  const { enabled, include_previews, interval_hours, keep } = status;
  return { enabled, include_previews, interval_hours, keep };
}

// The current settings with one control's change laid over them; the
// binding is kept unless a folder was just picked.
export function configureInput(
  status: AutoBackupStatus | null,
  change: Partial<AutoBackupSettings>,
  destDir: string | null = null,
): AutoBackupConfigInput {
  const now = currentSettings(status);
  return {
    enabled: change.enabled ?? now.enabled,
    dest_dir: destDir,
    include_previews: change.include_previews ?? now.include_previews,
    interval_hours: change.interval_hours ?? now.interval_hours,
    keep: change.keep ?? now.keep,
  };
}

export const isBound = (status: AutoBackupStatus | null): boolean => !!status?.volume_uuid;

export const isConnected = (status: AutoBackupStatus | null): boolean =>
  isBound(status) && status!.drive_online && status!.dest_dir !== null;

export function bindingLine(status: AutoBackupStatus | null): Segment[] {
  if (!status || !isBound(status)) return [{ text: "No drive bound yet." }];
  const segments: Segment[] = [{ text: status.volume_label ?? "Drive", bold: true }];
  if (status.rel_dir) segments.push({ text: ` / ${status.rel_dir}` });
  if (!status.drive_online) {
    segments.push({ text: " · not connected" });
    return segments;
  }
  const n = status.backups_present;
  let tail = ` · connected · ${formatCount(n)} backup${n === 1 ? "" : "s"} there`;
  if (status.mirror_present) tail += ", previews mirrored";
  segments.push({ text: tail });
  return segments;
}

export function boundToast(status: AutoBackupStatus | null): string {
  return `Automatic backup bound to ${status?.volume_label ?? "the drive"}.`;
}

// The lines under a connected drive: room for the database and headshots,
// for the previews when they go along, and the allocation-unit warning.
export function estimateLines(estimate: BackupSpaceEstimate, includePreviews: boolean): CardLine[] {
  const size = formatBackupSize;
  const e = estimate;
  const lines: CardLine[] = [];
  const baseShort = e.avail_bytes < e.base_footprint;
  lines.push({
    role: "auto-backup-room",
    danger: baseShort,
    segments: [
      {
        text: `${size(e.avail_bytes)} free · database + headshots need ${size(e.base_footprint)}${
          baseShort ? " — not enough room" : ""
        }`,
      },
    ],
  });
  if (includePreviews && e.preview_store_online) {
    const short = e.avail_bytes < e.base_footprint + e.preview_footprint;
    lines.push({
      role: "auto-backup-previews",
      danger: short,
      segments: [
        {
          text: `Previews: ${formatCount(e.preview_files)} files, ${size(e.preview_bytes)} on this computer, `,
        },
        { text: size(e.preview_footprint), bold: true },
        { text: ` on that drive${short ? " — won't fit" : ""}` },
      ],
    });
  }
  if (e.block_bytes >= LARGE_ALLOCATION_BYTES) {
    lines.push({
      role: "auto-backup-allocation",
      danger: false,
      segments: [
        {
          text: `This drive allocates ${size(e.block_bytes)} per file, so the previews would take about ${size(
            e.preview_footprint,
          )} there instead of ${size(
            e.preview_bytes,
          )}. Keep previews off for this drive, or use one formatted ext4 or with small clusters.`,
        },
      ],
    });
  }
  return lines;
}

// "Last checked" in the viewer's local date and time; a time the page cannot
// read is shown as stored.
export function lastCheckedLine(status: AutoBackupStatus | null): string | null {
  if (!status?.last_at) return null;
  const at = new Date(status.last_at);
  const when = Number.isNaN(at.getTime()) ? status.last_at : at.toLocaleString();
  return `Last checked ${when}${status.last_result ? ` — ${status.last_result}` : ""}`;
}
