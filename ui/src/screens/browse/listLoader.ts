// Loading a folder's photo list: every load takes a ticket, and an answer for
// an old ticket or another folder is logged and never painted.
import type { ScannedFile } from "../../photos/scannedFile";

export type WalkSource = "reload" | "focus" | "ingest-chunk";
export type WalkOutcome =
  | "painted"
  | "no-change"
  | "stale-ticket"
  | "stale-folder"
  | "error"
  | "skipped";

export interface WalkEntry {
  source: WalkSource;
  folder: string;
  seq: number;
  outcome: WalkOutcome;
  rows: number;
  ms: number;
  note: string;
  time: number;
}

const MAX_WALKS = 60;
const walks: WalkEntry[] = [];

// The last folder walks of this run, oldest first, for the Diagnostics screen.
export function browseWalkLog(): readonly WalkEntry[] {
  return walks;
}

export function logWalk(entry: WalkEntry): void {
  walks.push(entry);
  if (walks.length > MAX_WALKS) walks.splice(0, walks.length - MAX_WALKS);
}

export function clearWalkLog(): void {
  walks.length = 0;
}

// Whether a photo changed between two listings: by capture time (and its
// sub-second part) when both have one, else by size.
export function photoChanged(a: ScannedFile, b: ScannedFile): boolean {
  if (a.capture_at !== null && b.capture_at !== null) {
    if (a.capture_at !== b.capture_at) return true;
    return (
      a.capture_subsec_ms !== null &&
      b.capture_subsec_ms !== null &&
      a.capture_subsec_ms !== b.capture_subsec_ms
    );
  }
  return a.file_size !== b.file_size;
}

export function listDiffers(
  old: readonly ScannedFile[],
  next: readonly ScannedFile[],
): boolean {
  if (old.length !== next.length) return true;
  const byPath = new Map(old.map((f) => [f.file_path, f]));
  return next.some((f) => {
    const before = byPath.get(f.file_path);
    return !before || photoChanged(before, f);
  });
}

export interface ListLoaderEnv {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
  currentFolder: () => string | null;
  recursive: () => boolean;
  shown: () => readonly ScannedFile[];
  paint: (list: ScannedFile[]) => void;
  setLoading: (loading: boolean) => void;
  setScanId: (id: string | null) => void;
  showError: (text: string) => void;
  // Files still being written by an ingest stay out of the list.
  landed?: (
    rows: ScannedFile[],
    shown: readonly ScannedFile[],
  ) => ScannedFile[];
  now?: () => number;
  newId?: () => string;
}

export interface LoadResult {
  outcome: WalkOutcome;
}

function randomId(): string {
  return (
    globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2)
  );
}

export function createListLoader(env: ListLoaderEnv) {
  let ticket = 0;
  const now = env.now ?? (() => Date.now());
  const newId = env.newId ?? randomId;

  async function load(source: WalkSource, quiet: boolean): Promise<LoadResult> {
    const folder = env.currentFolder();
    const mine = ++ticket;
    const started = now();
    const entry = (
      outcome: WalkOutcome,
      rows: number,
      note = "",
    ): LoadResult => {
      logWalk({
        source,
        folder: folder ?? "",
        seq: mine,
        outcome,
        rows,
        ms: now() - started,
        note,
        time: Date.now(),
      });
      return { outcome };
    };
    if (folder === null) return entry("skipped", 0);
    let scanId: string | null = null;
    if (!quiet) {
      env.setLoading(true);
      scanId = "vyn-walk-" + newId();
      env.setScanId(scanId);
    }
    const args: Record<string, unknown> = {
      folder,
      recursive: env.recursive(),
    };
    if (scanId) args.scanId = scanId;
    const finish = () => {
      if (mine === ticket) {
        env.setLoading(false);
        env.setScanId(null);
      }
    };
    try {
      const list = await env.invoke<ScannedFile[]>("browse_list_photos", args);
      if (mine !== ticket) return entry("stale-ticket", list.length);
      if (env.currentFolder() !== folder)
        return entry("stale-folder", list.length);
      const listed = Array.isArray(list) ? list : [];
      const rows = env.landed ? env.landed(listed, env.shown()) : listed;
      if (listDiffers(env.shown(), rows)) {
        env.paint(rows);
        return entry("painted", rows.length);
      }
      return entry("no-change", rows.length);
    } catch (err) {
      const text = String(err);
      if (mine !== ticket) return entry("stale-ticket", 0, text.slice(0, 120));
      if (env.currentFolder() !== folder)
        return entry("stale-folder", 0, text.slice(0, 120));
      if (!quiet) {
        env.showError("Browse failed: " + text);
        env.paint([]);
      }
      return entry("error", 0, text.slice(0, 120));
    } finally {
      finish();
    }
  }

  return {
    load,
    // A load of another source (a search tab) also makes older answers stale.
    invalidate(): void {
      ticket++;
    },
  };
}
