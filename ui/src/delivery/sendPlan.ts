// What the send dialog works out before it calls the core: which destination
// comes first, the values shown, server folders and file names per file, the
// remembered folder per destination, and the texts of the task and log.
import { storageGetJson, storageRemove, storageSet } from "../core/storage";
import { hasToken, render, type NamingPhoto, type PersonsSettings } from "../naming/pattern";
import { splitName } from "../photos/scannedFile";
import type { FtpDestination } from "../screens/settings/delivery/destinations";

export type { FtpDestination };

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// A successful last test first, then the saved order, then the name.
export function sortDestinations(list: readonly FtpDestination[]): FtpDestination[] {
  return [...list].sort(
    (a, b) =>
      Number(b.last_test_ok) - Number(a.last_test_ok) ||
      a.sort_index - b.sort_index ||
      (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
}

export function firstDestination(
  list: readonly FtpDestination[],
  lastId: number | null,
): FtpDestination | null {
  return list.find((d) => d.id === lastId) ?? sortDestinations(list)[0] ?? null;
}

export function destinationLabel(d: FtpDestination): string {
  const base = `${d.name} — ${d.host}`;
  return d.password_present ? base : `${base} (no password set)`;
}

export function parseLastDestination(text: unknown): number | null {
  const n = typeof text === "string" ? Number(text.trim()) : typeof text === "number" ? text : NaN;
  return Number.isInteger(n) ? n : null;
}

// Typed numbers: quality 1..100 (85 when not a number), sizes never below 0.
export function qualityFrom(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(n)) return 85;
  return Math.min(100, Math.max(1, n));
}

export function sizeFrom(text: string, fallback: number): number {
  if (text.trim() === "") return Math.max(0, fallback);
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) ? Math.max(0, n) : Math.max(0, fallback);
}

// ---- The server folder remembered per destination ----

export const LAST_PATHS_KEY = "vyn-local.ftp.lastPaths";

interface LastPath {
  path: string;
  base: string;
}

function lastPaths(): Record<string, LastPath> {
  const v = storageGetJson<unknown>(LAST_PATHS_KEY);
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, LastPath>) : {};
}

// The folder last typed for this destination, while its own folder is unchanged.
export function rememberedFolder(d: FtpDestination): string | null {
  const e = lastPaths()[String(d.id)];
  if (!e || typeof e.path !== "string" || typeof e.base !== "string") return null;
  return e.base.trim() === d.remote_path.trim() ? e.path : null;
}

export function rememberFolder(d: FtpDestination, typed: string): void {
  const all = lastPaths();
  const key = String(d.id);
  if (typed.trim() === d.remote_path.trim()) delete all[key];
  else all[key] = { path: typed, base: d.remote_path };
  if (Object.keys(all).length === 0) storageRemove(LAST_PATHS_KEY);
  else storageSet(LAST_PATHS_KEY, JSON.stringify(all));
}

// ---- Folders and names ----

// A server folder always starts with "/": segments trimmed and empty ones
// dropped when it came with its own "/", else placed under "/" as it is.
export function normaliseFolder(path: string): string {
  if (path.startsWith("/"))
    return "/" + path.split("/").map((p) => p.trim()).filter((p) => p !== "").join("/");
  return ("/" + path).replace(/\/{2,}/g, "/");
}

// "2024:05:01 12:34:56", read as UTC, in seconds.
export function captureSeconds(text: string | undefined): number | null {
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(text?.trim() ?? "");
  if (!m) return null;
  const [y, mo, d, h, mi, se] = m.slice(1).map(Number);
  if (y === 0 || mo < 1 || mo > 12 || d < 1 || d > 31) return null;
  return Math.floor(Date.UTC(y, mo - 1, d, h, mi, se) / 1000);
}

export const CAPTURE_TAG = "ExifIFD:DateTimeOriginal";

export function namingPhoto(path: string, meta: Readonly<Record<string, string>> | undefined): NamingPhoto {
  const file_name = path.slice(path.lastIndexOf("/") + 1);
  const ms = Number.parseInt(meta?.["ExifIFD:SubSecTimeOriginal"] ?? "", 10);
  return {
    file_path: path,
    file_name,
    extension: splitName(file_name).extension,
    capture_at: captureSeconds(meta?.[CAPTURE_TAG]),
    capture_subsec_ms: Number.isFinite(ms) ? ms : null,
    modified_at: null,
  };
}

export interface NamingInput {
  meta: ReadonlyMap<string, Readonly<Record<string, string>>>;
  persons?: PersonsSettings;
  now?: Date;
}

export type FolderPlan =
  | { kind: "destination" }
  | { kind: "folders"; dirs: string[]; distinct: string[] }
  | { kind: "failed"; error: string };

// Per-file folders when the pattern has tokens or the user typed another
// folder; otherwise the destination's own folder applies.
export function planFolders(
  pattern: string,
  destinationPath: string,
  files: readonly string[],
  naming: NamingInput,
): FolderPlan {
  let dirs: string[];
  if (hasToken(pattern)) {
    try {
      dirs = files.map((p) =>
        normaliseFolder(
          render(
            pattern,
            {
              photo: namingPhoto(p, naming.meta.get(p)),
              seq: 1,
              seqDigits: 0,
              meta: naming.meta.get(p) ?? {},
              persons: naming.persons,
              now: naming.now,
            },
            false,
          ),
        ),
      );
    } catch (e) {
      return { kind: "failed", error: `Remote path tokens failed: ${errorOf(e)}` };
    }
  } else if (pattern.trim() !== destinationPath.trim()) {
    dirs = files.map(() => normaliseFolder(pattern));
  } else {
    return { kind: "destination" };
  }
  return { kind: "folders", dirs, distinct: [...new Set(dirs)] };
}

// Names numbered from start in selection order; a blank rendering keeps the
// file's own stem, and a name already given in this send gets "-2", "-3"….
export function planNames(
  pattern: string,
  start: number,
  files: readonly string[],
  naming: NamingInput,
): { names: string[] } | { error: string } {
  const names: string[] = [];
  try {
    files.forEach((p, i) => {
      const photo = namingPhoto(p, naming.meta.get(p));
      const out = render(
        pattern,
        {
          photo,
          seq: start + i,
          seqDigits: 0,
          meta: naming.meta.get(p) ?? {},
          persons: naming.persons,
          now: naming.now,
        },
        false,
      ).trim();
      names.push(out === "" ? splitName(photo.file_name).stem : out);
    });
  } catch (e) {
    return { error: `Filename tokens failed: ${errorOf(e)}` };
  }
  return { names: withoutRepeats(names) };
}

export function withoutRepeats(names: readonly string[]): string[] {
  const taken = new Set<string>();
  const seen = new Map<string, number>();
  return names.map((n) => {
    if (!taken.has(n)) {
      taken.add(n);
      seen.set(n, 1);
      return n;
    }
    let k = seen.get(n) ?? 1;
    let candidate: string;
    do candidate = `${n}-${++k}`;
    while (taken.has(candidate));
    seen.set(n, k);
    taken.add(candidate);
    return candidate;
  });
}

function errorOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// ---- Texts of the task and the client log ----

export function taskName(destination: string, files: number, folders?: number): string {
  let name = `FTP send · ${destination} · ${plural(files, "file")}`;
  if (folders !== undefined) name += ` · ${plural(folders, "folder")}`;
  return name;
}

export function folderText(plan: FolderPlan, destinationPath: string): string {
  if (plan.kind === "folders")
    return plan.distinct.length === 1 ? plan.distinct[0] : `${plan.distinct.length} folders`;
  return destinationPath.trim() === "" ? "/" : destinationPath;
}

export const DETAILS_LINE = "Details: Settings → Delivery log";

export interface SendAnswer {
  send_id: number;
  status: string;
  success_count: number;
  failure_count: number;
  total_bytes: number;
  outcomes: { source_path: string; ok: boolean; error?: string | null }[];
  error: string | null;
  local_copy_dir: string | null;
  local_copy_error: string | null;
}

export interface ResultTexts {
  name: string;
  log: string;
  // The task's failure, or null when it ends well.
  failure: string | null;
}

export function resultTexts(answer: SendAnswer, files: number, destination: string, folder: string): ResultTexts {
  const sent = `Sent ${answer.success_count}/${files} to ${destination}`;
  const line = `FTP: sent ${answer.success_count}/${files} to ${destination} · ${folder}`;
  const f = answer.failure_count;
  if (answer.status === "success") return { name: sent, log: line, failure: null };
  if (answer.status === "cancelled") {
    const done = `${answer.success_count}/${files} sent`;
    return {
      name: `Send to ${destination} cancelled · ${done}`,
      log: `FTP: send to ${destination} · ${folder} cancelled · ${done}`,
      failure: null,
    };
  }
  if (answer.status === "partial") {
    const why = answer.error ?? `${f} failed`;
    return { name: sent, log: `${line} · ${why}`, failure: `${why}\n${DETAILS_LINE}` };
  }
  return {
    name: `Send to ${destination} failed`,
    log: `FTP: send to ${destination} · ${folder} failed · ${answer.error ?? `all ${f} files failed`}`,
    failure: `${answer.error ?? `All ${f} files failed`}\n${DETAILS_LINE}`,
  };
}

export function errorTexts(error: string, destination: string, folder: string): ResultTexts {
  const first = error.split("\n")[0];
  return {
    name: `Send to ${destination} failed`,
    log: `FTP: send to ${destination} · ${folder} failed · ${first}`,
    failure: `${error}\n${DETAILS_LINE}`,
  };
}

// The answer the opener gets when the command itself failed.
export function failedAnswer(files: readonly string[], error: string): SendAnswer {
  const first = error.split("\n")[0];
  return {
    send_id: 0,
    status: "failed",
    success_count: 0,
    failure_count: files.length,
    total_bytes: 0,
    outcomes: files.map((p) => ({ source_path: p, ok: false, error: first })),
    error,
    local_copy_dir: null,
    local_copy_error: null,
  };
}

// ---- The request ----

// Why Send does nothing, or null.
export function sendRefusal(d: FtpDestination | null, files: readonly string[]): string | null {
  if (!d) return "Pick a destination";
  if (files.length === 0) return "Selection is empty";
  if (!d.password_present) return `${d.name} has no password — set it in Settings first`;
  return null;
}

export interface SendChoices {
  folder: string;
  // The rename pattern typed for this send, or null for the destination's.
  renamePattern: string | null;
  restartAt: number | null;
  // Null while the user left the destination's choice alone.
  includeSidecars: boolean | null;
  applyEdits: boolean;
  // The preset chosen, or null for "None".
  watermarkId: number | null;
  sharpen: string | null;
  maxLongEdge: number;
  dontEnlarge: boolean;
  jpegQuality: number;
  maxFileSizeKb: number;
}

export function sendArgs(
  d: FtpDestination,
  files: readonly string[],
  c: SendChoices,
  token: string,
  dirs: string[] | null,
  names: string[] | null,
): Record<string, unknown> {
  const args: Record<string, unknown> = { destinationId: d.id, filePaths: [...files] };
  if (c.includeSidecars !== null) args.includeSidecars = c.includeSidecars;
  if (dirs) args.remoteDirs = dirs;
  if (names) args.remoteNames = names;
  args.applyEdits = c.applyEdits;
  if (c.watermarkId === null) args.applyWatermark = false;
  else args.watermarkPresetId = c.watermarkId;
  if (c.sharpen !== null) args.sharpen = c.sharpen;
  args.progressToken = token;
  if (c.maxLongEdge !== d.max_long_edge) args.maxLongEdge = c.maxLongEdge;
  if (c.dontEnlarge !== d.dont_enlarge) args.dontEnlarge = c.dontEnlarge;
  if (c.jpegQuality !== d.jpeg_quality) args.jpegQuality = c.jpegQuality;
  if (c.maxFileSizeKb !== d.max_file_size_kb) args.maxFileSizeKb = c.maxFileSizeKb;
  return args;
}
