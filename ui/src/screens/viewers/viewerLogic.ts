// What the cull view and the preview window decide without the screen:
// stepping, auto-advance, following a changed list and what to fetch ahead.
import { storageGet } from "../../core/storage";
import { COLOR_LABELS, isMissingCommand, type ColorLabel } from "../../photos/actions";
import type { MediaKind, ScannedFile } from "../../photos/scannedFile";

export function loopOn(): boolean {
  return storageGet("vyn-local.nav.loop") === "true";
}

// The index one step away, or null at an end without wrap-around.
export function stepIndex(
  index: number,
  delta: number,
  count: number,
  loop: boolean,
): number | null {
  if (count === 0) return null;
  const next = index + delta;
  if (next >= 0 && next < count) return next;
  if (!loop) return null;
  return ((next % count) + count) % count;
}

// The cull view moves on for a star only; the preview window after any rating.
export function advanceAfterRating(
  viewer: "cull" | "preview",
  rating: number,
  autoAdvance: boolean,
): boolean {
  if (!autoAdvance) return false;
  return viewer === "preview" || rating > 0;
}

export function advanceAfterLabel(
  label: string | null,
  autoAdvance: boolean,
): boolean {
  return autoAdvance && label !== null;
}

// The digit keys label the photo: 1–8 the colors in order, 0 clears; undefined for any other key.
export function labelForKey(key: string): ColorLabel | null | undefined {
  if (!/^[0-8]$/.test(key)) return undefined;
  const n = Number(key);
  return n === 0 ? null : COLOR_LABELS[n - 1].id;
}

// The same photo when it is still listed, else the same position.
export function followList(
  previous: string | null,
  index: number,
  paths: readonly string[],
): number {
  if (paths.length === 0) return 0;
  if (previous !== null) {
    const at = paths.indexOf(previous);
    if (at >= 0) return at;
  }
  return Math.min(Math.max(index, 0), paths.length - 1);
}

const WEBVIEW_DRAWN = new Set([
  "jpg",
  "jpeg",
  "jpe",
  "jfif",
  "png",
  "webp",
  "gif",
  "bmp",
  "ico",
  "svg",
  "avif",
]);

export type Display = "file" | "preview" | "video" | "audio";

// How a photo is drawn: from the file where the Linux web view can draw it,
// else through the rendered preview.
export function displayOf(file: Pick<ScannedFile, "kind" | "extension">): Display {
  if (file.kind === "video") return "video";
  if (file.kind === "audio") return "audio";
  if (file.kind === "direct" && WEBVIEW_DRAWN.has(file.extension.toLowerCase()))
    return "file";
  return "preview";
}

function fitPreviewable(kind: MediaKind): boolean {
  return kind === "direct";
}

// Fit previews made ahead: the current photo and the next `ahead` photos that
// are neither RAW nor view files nor video or audio, then `behind` before.
export function fitTargets(
  files: readonly Pick<ScannedFile, "file_path" | "kind">[],
  index: number,
  ahead: number,
  behind = 0,
): string[] {
  const out: string[] = [];
  const cur = files[index];
  if (cur && fitPreviewable(cur.kind)) out.push(cur.file_path);
  let left = ahead;
  for (let i = index + 1; i < files.length && left > 0; i++) {
    if (!fitPreviewable(files[i].kind)) continue;
    out.push(files[i].file_path);
    left--;
  }
  left = behind;
  for (let i = index - 1; i >= 0 && left > 0; i--) {
    if (!fitPreviewable(files[i].kind)) continue;
    out.push(files[i].file_path);
    left--;
  }
  return out;
}

// Placeholders: the current photo, 12 ahead and 6 behind.
export function thumbTargets(
  files: readonly Pick<ScannedFile, "file_path">[],
  index: number,
): string[] {
  const out: string[] = [];
  for (let i = index; i <= index + 12 && i < files.length; i++)
    out.push(files[i].file_path);
  for (let i = index - 1; i >= index - 6 && i >= 0; i--)
    out.push(files[i].file_path);
  return out;
}

// The batch window: one before the current photo to seven after it.
export function batchWindow<T>(files: readonly T[], index: number): T[] {
  return files.slice(Math.max(0, index - 1), Math.min(files.length, index + 8));
}

// Paths of the window not asked for yet, marked as asked.
export function newlyWanted(
  files: readonly Pick<ScannedFile, "file_path" | "kind">[],
  index: number,
  asked: Set<string>,
  kinds?: ReadonlySet<MediaKind>,
): string[] {
  const out: string[] = [];
  for (const f of batchWindow(files, index)) {
    if (kinds && !kinds.has(f.kind)) continue;
    if (asked.has(f.file_path)) continue;
    asked.add(f.file_path);
    out.push(f.file_path);
  }
  return out;
}

export const AF_KINDS: ReadonlySet<MediaKind> = new Set(["direct", "raw"]);

// Asks a batch command for the photos around the current one, once each per
// view; a failed call forgets its paths so that the next change asks again,
// unless the command is not in this build (the feature is absent).
export function createBatchPrefetch<A extends { file_path: string }>(
  call: (paths: string[]) => Promise<A[]>,
  onAnswers: (answers: A[]) => void,
  kinds?: ReadonlySet<MediaKind>,
) {
  const asked = new Set<string>();
  return {
    want(files: readonly Pick<ScannedFile, "file_path" | "kind">[], index: number) {
      const paths = newlyWanted(files, index, asked, kinds);
      if (paths.length === 0) return;
      call(paths).then(
        (answers) => onAnswers(Array.isArray(answers) ? answers : []),
        (err) => {
          if (!isMissingCommand(err)) paths.forEach((p) => asked.delete(p));
        },
      );
    },
    // Asked again at the next want, e.g. once they have been turned.
    forget(paths: readonly string[]) {
      for (const p of paths) asked.delete(p);
    },
  };
}

// Makes fit previews one at a time; a new window drops queued paths outside it.
export function createFitQueue(
  make: (path: string) => Promise<string | null>,
  onReady: (path: string, url: string | null) => void,
) {
  let queue: string[] = [];
  const done = new Set<string>();
  let running = false;
  async function pump() {
    if (running) return;
    running = true;
    while (queue.length > 0) {
      const path = queue.shift()!;
      if (done.has(path)) continue;
      done.add(path);
      let url: string | null = null;
      try {
        url = await make(path);
      } catch {
        url = null;
      }
      onReady(path, url);
    }
    running = false;
  }
  return {
    want(paths: readonly string[]) {
      queue = paths.filter((p) => !done.has(p));
      void pump();
    },
    pending: () => [...queue],
    forget(paths: readonly string[]) {
      for (const p of paths) done.delete(p);
    },
  };
}

export function inTextField(target: EventTarget | null): boolean {
  const t = target as HTMLElement | null;
  if (!t || typeof t.tagName !== "string") return false;
  return t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable;
}
