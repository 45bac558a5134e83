// One media file as the folder listing answers it, and the name rules the
// grid, the searches and the rename dialogs share.

export type MediaKind = "direct" | "raw" | "view" | "video" | "audio";

export interface ScannedFile {
  file_path: string;
  file_name: string;
  file_size: number;
  modified_at: number;
  capture_at: number | null;
  capture_subsec_ms: number | null;
  kind: MediaKind;
  extension: string;
  protected: boolean;
  voice_memo: string | null;
}

export const RAW_EXTENSIONS: ReadonlySet<string> = new Set([
  "cr2",
  "cr3",
  "nef",
  "nrw",
  "arw",
  "sr2",
  "raf",
  "orf",
  "rw2",
  "dng",
  "pef",
  "srw",
  "x3f",
  "iiq",
  "3fr",
  "crw",
  "mrw",
  "rwl",
  "erf",
  "mef",
  "mos",
  "kdc",
  "dcr",
  "dcs",
  "k25",
  "fff",
  "gpr",
  "srf",
]);

// The text before and after the last "." of a file name; a name without one,
// or whose only "." is its first character, is all stem.
export function splitName(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { stem: name, extension: "" };
  return { stem: name.slice(0, dot), extension: name.slice(dot + 1) };
}

export function stemOf(name: string): string {
  return splitName(name).stem;
}

// The extension with its dot ("." + "CR3"), or "" when the name has none.
export function dottedExtensionOf(name: string): string {
  const { extension } = splitName(name);
  return name.lastIndexOf(".") > 0 ? "." + extension : "";
}

export function isRawName(name: string): boolean {
  return RAW_EXTENSIONS.has(splitName(name).extension.toLowerCase());
}

export function fileNameOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? path : path.slice(cut + 1);
}

export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return "";
  return cut === 0 ? "/" : path.slice(0, cut);
}

// A row of the photo index as the grid shows it.
export interface IndexRow {
  file_path: string;
  file_name?: string;
  mtime: number;
  file_size: number;
  capture_at: number | null;
}

export function indexRowToScannedFile(row: IndexRow): ScannedFile {
  const lower = row.file_path.toLowerCase();
  const dot = lower.lastIndexOf(".");
  const extension = dot < 0 ? lower : lower.slice(dot + 1);
  return {
    file_path: row.file_path,
    file_name: fileNameOf(row.file_path),
    file_size: row.file_size,
    modified_at: row.mtime,
    capture_at: row.capture_at ?? null,
    capture_subsec_ms: null,
    extension,
    kind: RAW_EXTENSIONS.has(extension) ? "raw" : "direct",
    protected: false,
    voice_memo: null,
  };
}
