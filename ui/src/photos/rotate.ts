// Turning photos: the one routine the browse screen, its menus and both
// viewers call. The core answers at once with what it queued and what it
// refused; the turn itself reports later with "photos-rotated".
import { fileNameOf } from "./scannedFile";

export type Turn = "left" | "right" | "half";

export interface RotateSkip {
  file_path: string;
  kind: string;
}

export interface RotateAnswer {
  queued: string[];
  skipped: RotateSkip[];
}

export interface RotateFailure {
  file_path: string;
  error: string;
}

export interface RotatedPayload {
  turn: Turn;
  paths: string[];
  failed: RotateFailure[];
}

export type ToastKind = "info" | "success" | "error";

export interface RotateDeps {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
  showToast: (message: string, type: ToastKind) => void;
}

export interface RotateKeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  repeat?: boolean;
}

// "[" and "]" turn left and right. Super never; Ctrl only together with Alt,
// which is how AltGr layouts deliver the brackets; a held key turns once.
export function rotateKeyTurn(e: RotateKeyInput): "left" | "right" | null {
  if (e.key !== "[" && e.key !== "]") return null;
  if (e.repeat || e.metaKey) return null;
  if (e.ctrlKey && !e.altKey) return null;
  return e.key === "[" ? "left" : "right";
}

const REASONS: Record<string, string> = {
  TIFF: "a TIFF goes out by FTP exactly as it is, so the turn wouldn't reach the agency",
  video: "videos can't be turned",
  audio: "recordings have no picture to turn",
  HEIC: "a HEIC keeps its turn inside the image itself, where this app can't change it yet",
};

export function skipReason(kind: string): string {
  return REASONS[kind] ?? `${kind} files can't be turned`;
}

// One sentence for every refused file, one reason per kind in the order met.
export function skippedToastText(skipped: readonly RotateSkip[]): string | null {
  if (skipped.length === 0) return null;
  const kinds: string[] = [];
  for (const s of skipped) if (!kinds.includes(s.kind)) kinds.push(s.kind);
  const reasons = kinds.map(skipReason).join("; ");
  const who = skipped.length === 1 ? fileNameOf(skipped[0].file_path) : `${skipped.length} files`;
  return `Didn't turn ${who}: ${reasons}.`;
}

export function rotatedFailureText(failed: readonly RotateFailure[]): string | null {
  if (failed.length === 0) return null;
  const first = `${fileNameOf(failed[0].file_path)}: ${failed[0].error}`;
  return failed.length === 1
    ? `Couldn't turn ${first}`
    : `Couldn't turn ${failed.length} files (first: ${first})`;
}

function list<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

export async function rotatePhotos(
  paths: readonly string[],
  turn: Turn,
  deps: RotateDeps,
): Promise<void> {
  if (paths.length === 0) return;
  let answer: RotateAnswer | null;
  try {
    answer = await deps.invoke<RotateAnswer>("photos_rotate", { filePaths: [...paths], turn });
  } catch (err) {
    deps.showToast(`Couldn't turn: ${String(err)}`, "error");
    return;
  }
  const queued = list<string>(answer?.queued);
  const notice = skippedToastText(list<RotateSkip>(answer?.skipped));
  if (notice) deps.showToast(notice, queued.length > 0 ? "info" : "error");
}

// Stored crops of turned photos, re-read after each turn, for the views that
// show them.
export type CropsWatcher = (paths: string[], crops: Record<string, unknown>) => void;
const cropWatchers = new Set<CropsWatcher>();

export function watchTurnedCrops(cb: CropsWatcher): () => void {
  cropWatchers.add(cb);
  return () => cropWatchers.delete(cb);
}

// What the page does once a turn has run: says what failed and re-reads the
// crops. Image addresses are refreshed by the page-wide version bump.
export async function onPhotosRotated(payload: unknown, deps: RotateDeps): Promise<void> {
  const p = (payload ?? {}) as Partial<RotatedPayload>;
  const failure = rotatedFailureText(list<RotateFailure>(p.failed));
  if (failure) deps.showToast(failure, "error");
  const paths = list<string>(p.paths);
  if (paths.length === 0) return;
  let crops: Record<string, unknown> = {};
  try {
    const answer = await deps.invoke<Record<string, unknown>>("crops_get_batch", {
      filePaths: paths,
    });
    if (answer && typeof answer === "object") crops = answer;
  } catch {
    return; // the views keep what they had until their next read
  }
  for (const w of [...cropWatchers]) w(paths, crops);
}
