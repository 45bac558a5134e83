// The catalog screen's rules: what each line says and what each action asks
// of the core, apart from the components that show them.
import type { CatalogProgress, IngestRequest } from "../../runners/catalogRunner";
import type { ToastType } from "../../services/toast/toastStore";
import { formatCatalogSize, formatCount, pluralS } from "./format";
import type {
  CatalogFolder,
  CatalogRoot,
  CatalogStats,
  CatalogVolume,
  ForgetVolumeResult,
  PendingCounts,
  PruneMissingResult,
  RemovalTarget,
  RemoveFolderResult,
} from "./types";

export const LAST_INGEST_ROOT_KEY = "vyn-local.catalog.lastIngestRoot";
export const DRIVE_POLL_MS = 3_000;

export const TASK_RUNNING_TIP = "A catalog task is running — watch the tasks tray";
export const OFFLINE_TEXT = "Connect the drive first — it's offline.";
export const NO_FOLDERS_TEXT = "No folders are selected on this drive — use Add folders… first.";
export const PHONES_LINE = "Paired phones update on their next sync.";

const num = (v: unknown): number => {
  const n = Number(v ?? 0);
  return Number.isFinite(n) ? n : 0;
};

/** The key of an open folder row. */
export const rowKey = (volumeId: number, path: string): string => `${volumeId}:${path}`;

/** Parses a row key back; the path may itself hold ":". */
export function parseRowKey(key: string): { volumeId: number; path: string } | null {
  const at = key.indexOf(":");
  if (at <= 0) return null;
  const volumeId = Number(key.slice(0, at));
  return Number.isInteger(volumeId) ? { volumeId, path: key.slice(at + 1) } : null;
}

/** Which drives there are and which are online; a change means a full refresh. */
export const driveSignature = (volumes: CatalogVolume[]): string =>
  volumes.map((v) => `${v.id}:${v.is_online ? 1 : 0}`).join(",");

/** A poll refreshes everything when the signature moved, or when nothing has loaded yet. */
export const pollNeedsRefresh = (previous: string | null, next: string): boolean =>
  previous === null || previous !== next;

/** The label of a picked folder: its last non-empty component. */
export function folderLabel(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function statsLine(stats: CatalogStats | null): string | null {
  if (!stats) return null;
  const volumes = num(stats.volume_count);
  return `${formatCount(num(stats.asset_count))} photos · ${formatCount(volumes)} volume${pluralS(volumes)} · ${formatCatalogSize(num(stats.derivative_bytes))} of previews`;
}

export interface PendingButton {
  text: string;
  warning: boolean;
  tooltip: string;
}

export function pendingButton(counts: PendingCounts | null): PendingButton | null {
  if (!counts) return null;
  const conflicts = num(counts.conflicts);
  const sum = num(counts.waiting) + conflicts + num(counts.failed);
  if (sum <= 0) return null;
  return {
    text: `Pending Edits (${formatCount(sum)})`,
    warning: conflicts > 0,
    tooltip:
      conflicts > 0
        ? `${formatCount(conflicts)} edit${pluralS(conflicts)} held on a conflict — review needed`
        : "Offline metadata edits waiting to write back to the originals",
  };
}

const PHASE_LINES: Record<string, string> = {
  check: "Checking already-cataloged photos…",
  regenerate: "Regenerating previews…",
  "metadata-refresh": "Refreshing search metadata…",
  "move-store": "Moving preview store…",
  backup: "Backing up…",
  restore: "Staging restore…",
  "write-back": "Writing edits to originals…",
};

/** The running-task card's line, its "done / total" and its bar in percent. */
export function taskLines(progress: CatalogProgress | null): {
  phase: string;
  count: string | null;
  percent: number;
} {
  if (!progress) return { phase: "Starting…", count: null, percent: 3 };
  const done = num(progress.done);
  const total = num(progress.total);
  let phase: string;
  if (progress.phase === "scan")
    phase = done > 0 ? `Scanning… ${formatCount(done)} files found` : "Scanning…";
  else phase = PHASE_LINES[progress.phase] ?? `Cataloging ${progress.current ?? ""}`.trimEnd();
  if (total <= 0) return { phase, count: null, percent: 3 };
  return {
    phase,
    count: `${formatCount(done)} / ${formatCount(total)}`,
    percent: Math.min(100, Math.max(0, Math.round((done / total) * 100))),
  };
}

/** A drive's totals as the core counts them: a photo with copies in two folders counts once. */
export function driveTotals(volumeId: number, stats: CatalogStats | null) {
  const total = (stats?.drives ?? []).find((d) => d.volume_id === volumeId);
  return { assets: num(total?.asset_count), bytes: num(total?.bytes) };
}

export function driveLine(volume: CatalogVolume, stats: CatalogStats | null): string {
  const { assets, bytes } = driveTotals(volume.id, stats);
  let line = `${formatCount(assets)} photos · ${formatCatalogSize(bytes)} on drive`;
  if (volume.mount_path) line += ` · ${volume.mount_path}`;
  if (!volume.is_online) line += " · offline — previews still browsable";
  return line;
}

export const rowCounts = (assetCount: number, bytes: number): string =>
  `${formatCount(num(assetCount))} photos · ${formatCatalogSize(num(bytes))}`;

/** The drive's folder rows: its roots, then the folders the core found holding
 *  catalogued photos outside every root (none when a root covers the whole drive). */
export function driveRows(
  volumeId: number,
  roots: CatalogRoot[],
  folders: CatalogFolder[],
): { roots: CatalogRoot[]; others: CatalogFolder[] | null } {
  const mine = roots.filter((r) => r.volume_id === volumeId);
  if (mine.some((r) => r.rel_path === "")) return { roots: mine, others: null };
  const listed = new Set(mine.map((r) => r.rel_path));
  return {
    roots: mine,
    others: folders.filter((f) => f.volume_id === volumeId && !listed.has(f.folder)),
  };
}

export const rootName = (relPath: string): string => (relPath === "" ? "(entire drive)" : relPath);
export const folderName = (folder: string): string => (folder === "" ? "(files at drive root)" : folder);

const mountBase = (mountPath: string): string => mountPath.replace(/\/+$/, "");

/** "Re-index folders": one ingest per listed folder; the whole-drive entry is not one of them. */
export function reindexRequests(volume: CatalogVolume, roots: CatalogRoot[]): IngestRequest[] {
  if (!volume.mount_path) return [];
  const base = mountBase(volume.mount_path);
  return roots
    .filter((r) => r.volume_id === volume.id && r.rel_path !== "")
    .map((r) => ({ root: `${base}/${r.rel_path}`, label: r.label }));
}

/** The ingest of one row: the drive's top is the mount path under the drive's label. */
export function rowIngest(volume: CatalogVolume, path: string): IngestRequest | null {
  if (!volume.mount_path) return null;
  if (path === "") return { root: volume.mount_path, label: volume.label };
  return { root: `${mountBase(volume.mount_path)}/${path}`, label: path };
}

export const removalLabel = (volume: CatalogVolume, path: string): string =>
  path === "" ? `${volume.label} root files` : path;

export const stopReindexToast = (volume: CatalogVolume, relPath: string): string =>
  `“${relPath === "" ? volume.label : relPath}” stays in the catalog — it just won't be re-indexed`;

export function removalTexts(target: RemovalTarget): { title: string; body: string; confirm: string } {
  if (target.kind === "drive")
    return {
      title: `Forget drive “${target.volume.label}”?`,
      body: "Photos whose only copy is on this drive leave the catalog (photos also cataloged on another drive stay). Files on the drive itself are never touched, and re-cataloging brings everything back.",
      confirm: "Forget Drive",
    };
  return {
    title: `Remove “${target.label}” from the catalog?`,
    body: "This folder's photos leave the catalog and their cached previews are deleted (photos also cataloged elsewhere stay). The files in the folder itself are never touched, and re-cataloging brings them back.",
    confirm: "Remove Folder",
  };
}

export function removalToast(
  target: RemovalTarget,
  answer: ForgetVolumeResult | RemoveFolderResult,
): string {
  const removed = num(answer.assets_removed);
  const left = `${formatCount(removed)} photo${pluralS(removed)} left the catalog. Files on the drive are untouched.`;
  if (target.kind === "drive") {
    const label = (answer as ForgetVolumeResult).volume_label ?? target.volume.label;
    return `Forgot “${label}” — ${left}`;
  }
  return `Removed “${target.label}” — ${left}`;
}

export interface MissingConfirm {
  title: string;
  body: string;
  skipped: string | null;
}

export type MissingOutcome =
  | { kind: "toast"; text: string; type: ToastType }
  | { kind: "confirm"; confirm: MissingConfirm };

const CANCELLED_TEXT = "Scan cancelled — nothing changed.";

/** Why a run that was not cancelled checked no drive at all; null when it checked one. */
export function notCheckedText(r: PruneMissingResult): string | null {
  if (r.cancelled || num(r.volumes_checked) > 0) return null;
  const skipped = Array.isArray(r.volumes_skipped) ? r.volumes_skipped : [];
  return skipped[0] ?? "Couldn't check that drive right now.";
}

/** What a check for missing files tells the user. */
export function missingOutcome(r: PruneMissingResult, driveLabel: string): MissingOutcome {
  const skipped = Array.isArray(r.volumes_skipped) ? r.volumes_skipped : [];
  if (r.cancelled) return { kind: "toast", text: CANCELLED_TEXT, type: "info" };
  const refused = notCheckedText(r);
  if (refused !== null) return { kind: "toast", text: refused, type: "error" };
  const missing = num(r.missing);
  if (missing === 0)
    return {
      kind: "toast",
      text: `Every cataloged photo on “${driveLabel}” is still on the drive.`,
      type: "success",
    };
  const checked = num(r.instances_checked);
  return {
    kind: "confirm",
    confirm: {
      title: `Forget ${formatCount(missing)} missing file${pluralS(missing)} on “${driveLabel}”?`,
      body: `Checked ${formatCount(checked)} cataloged file${pluralS(checked)}; ${formatCount(missing)} are no longer on the drive — deleted, or moved somewhere the catalog now lists separately. Their catalog entries and cached previews go. Photos that also live on another cataloged drive stay. Nothing on any drive is modified, and re-cataloging brings anything back.`,
      skipped: skipped.length > 0 ? `Skipped: ${skipped.join("; ")}.` : null,
    },
  };
}

/** The answer of "Forget Them"; a run stopped partway removed nothing. */
export function forgotMissingToast(r: PruneMissingResult, driveLabel: string): [string, ToastType] {
  if (r.cancelled) return [CANCELLED_TEXT, "info"];
  const removed = num(r.removed);
  const assets = num(r.assets_removed);
  return [
    `Forgot ${formatCount(removed)} missing file${pluralS(removed)} on “${driveLabel}” — ${formatCount(assets)} photo${pluralS(assets)} left the catalog. Nothing on any drive was touched.`,
    "success",
  ];
}
