// The card's photos as the ingest dialog lists them: grouped into captures
// (a RAW and its JPEG are one), in capture order, filtered by file kind.
import { folderOf, RAW_EXTENSIONS, type ScannedFile } from "../photos/scannedFile";

export type FileKinds = "both" | "direct" | "raw";

const REPRESENTATIVE_EXTENSIONS = new Set([
  "jpg",
  "jpeg",
  "jfif",
  "heic",
  "heif",
  "tif",
  "tiff",
  "png",
  "webp",
]);

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
}

export function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function isRawName(name: string): boolean {
  return RAW_EXTENSIONS.has(extensionOf(name).toLowerCase());
}

export function captureKey(file: Pick<ScannedFile, "file_path" | "file_name">): string {
  return `${folderOf(file.file_path)}/${stemOf(file.file_name).toLowerCase()}`;
}

export interface Capture {
  key: string;
  files: ScannedFile[];
  representative: ScannedFile;
}

function captureInstant(f: ScannedFile): number | null {
  if (f.capture_at !== null && f.capture_at !== undefined)
    return f.capture_at * 1000 + (f.capture_subsec_ms ?? 0);
  return f.modified_at ? f.modified_at * 1000 : null;
}

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function groupCaptures(files: readonly ScannedFile[]): Capture[] {
  const byKey = new Map<string, ScannedFile[]>();
  for (const f of files) {
    const key = captureKey(f);
    const list = byKey.get(key);
    if (list) list.push(f);
    else byKey.set(key, [f]);
  }
  const captures = [...byKey.entries()].map(([key, members], first) => ({
    key,
    files: members,
    representative:
      members.find((m) => REPRESENTATIVE_EXTENSIONS.has(extensionOf(m.file_name).toLowerCase())) ??
      members[0],
    first,
  }));
  captures.sort((a, b) => {
    const ia = captureInstant(a.representative);
    const ib = captureInstant(b.representative);
    if (ia !== ib) {
      if (ia === null) return 1;
      if (ib === null) return -1;
      return ia - ib;
    }
    const byName = natural.compare(a.representative.file_name, b.representative.file_name);
    return byName !== 0 ? byName : a.first - b.first;
  });
  return captures.map(({ key, files: members, representative }) => ({
    key,
    files: members,
    representative,
  }));
}

export function filterKinds(files: readonly ScannedFile[], kinds: FileKinds): ScannedFile[] {
  if (kinds === "both") return [...files];
  return files.filter((f) => isRawName(f.file_name) === (kinds === "raw"));
}

export function plural(n: number, one: string, many: string): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}

export interface ListingCounts {
  captures: number;
  files: number;
  raw: number;
  direct: number;
  // The non-RAW files by kind ("JPEG", "TIFF", "PNG", "HEIC", …), in the order first met.
  kinds: [string, number][];
}

const KIND_NAMES: Record<string, string> = {
  jpg: "JPEG",
  jpeg: "JPEG",
  jpe: "JPEG",
  jfif: "JPEG",
  tif: "TIFF",
  tiff: "TIFF",
  heic: "HEIC",
  heif: "HEIC",
};

// The name a non-RAW file is counted under: its kind, else its extension.
export function kindName(fileName: string): string {
  const ext = extensionOf(fileName).toLowerCase();
  return KIND_NAMES[ext] ?? (ext ? ext.toUpperCase() : "other");
}

export function listingCounts(captures: readonly Capture[]): ListingCounts {
  let files = 0;
  let raw = 0;
  const kinds = new Map<string, number>();
  for (const c of captures)
    for (const f of c.files) {
      files++;
      if (isRawName(f.file_name)) raw++;
      else {
        const kind = kindName(f.file_name);
        kinds.set(kind, (kinds.get(kind) ?? 0) + 1);
      }
    }
  return { captures: captures.length, files, raw, direct: files - raw, kinds: [...kinds] };
}

export function countsText(c: ListingCounts): string {
  const photos = plural(c.captures, "photo", "photos");
  if (c.files === c.captures) return photos;
  const kinds = c.kinds.length > 0 ? c.kinds : [["JPEG", 0] as [string, number]];
  const parts = [`${c.raw.toLocaleString()} RAW`, ...kinds.map(([k, n]) => `${n.toLocaleString()} ${k}`)];
  return `${photos} · ${c.files.toLocaleString()} files (${parts.join(" + ")})`;
}

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = (event: string, cb: (payload: unknown) => void) => () => void;

export interface ScanProgress {
  files: number;
  total: number | null;
  phase: string;
}

export function scanProgressText(p: ScanProgress): string {
  if (p.phase === "read" && p.total !== null) return `${p.files} of ${p.total} files`;
  return `${p.files} files`;
}

// Lists every source with one scan id so one counter covers them all; a
// source that fails is reported and the others are still listed.
export async function listSources(options: {
  invoke: Invoke;
  listen: Listen;
  sources: readonly string[];
  recursive: boolean;
  scanId: string;
  onProgress: (p: ScanProgress) => void;
  onSourceFailed: (source: string, error: unknown) => void;
  // The core's notice for files left out because their names are not valid text.
  onUnnamed?: (message: string) => void;
  stale: () => boolean;
}): Promise<ScannedFile[] | null> {
  const { invoke, sources, recursive, scanId } = options;
  let before = 0;
  let total: number | null = null;
  const stop = options.listen("browse-scan-progress", (payload) => {
    const p = payload as { scan_id?: string; phase?: string; done?: number; total?: number };
    if (p?.scan_id !== scanId || options.stale()) return;
    total = typeof p.total === "number" ? before + p.total : null;
    options.onProgress({ files: before + (p.done ?? 0), total, phase: p.phase ?? "" });
  });
  const stopUnnamed = options.listen("browse-scan-unnamed", (payload) => {
    const p = payload as { scan_id?: string; message?: unknown };
    if (p?.scan_id !== scanId || options.stale()) return;
    if (typeof p.message === "string") options.onUnnamed?.(p.message);
  });
  const seen = new Set<string>();
  const rows: ScannedFile[] = [];
  try {
    for (const folder of sources) {
      if (options.stale()) return null;
      try {
        const list = await invoke<ScannedFile[]>("browse_list_photos", {
          folder,
          recursive,
          scanId,
        });
        for (const f of list ?? []) {
          if (seen.has(f.file_path)) continue;
          seen.add(f.file_path);
          rows.push(f);
        }
        before += (list ?? []).length;
      } catch (err) {
        if (options.stale()) return null;
        options.onSourceFailed(folder, err);
      }
    }
  } finally {
    stop();
    stopUnnamed();
  }
  return options.stale() ? null : rows;
}
