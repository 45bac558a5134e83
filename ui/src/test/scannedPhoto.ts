// A listed photo for tests: a path and a capture time, the rest plain.
import type { ScannedFile } from "../photos/scannedFile";

export function photo(path: string, capture: number | null, extra: Partial<ScannedFile> = {}): ScannedFile {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return {
    file_path: path,
    file_name: name,
    file_size: 1000,
    modified_at: 0,
    capture_at: capture,
    capture_subsec_ms: null,
    kind: extension === "cr3" ? "raw" : "direct",
    extension,
    protected: false,
    voice_memo: null,
    ...extra,
  };
}
