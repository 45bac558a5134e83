import type { ScannedFile } from "../photos/scannedFile";

// A listed file as the folder scan answers it.
export function file(path: string, capture_at: number | null = 1_780_000_000): ScannedFile {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return {
    file_path: path,
    file_name: name,
    file_size: 100,
    modified_at: 1_780_000_000,
    capture_at,
    capture_subsec_ms: null,
    kind: ["cr3", "nef"].includes(extension) ? "raw" : "direct",
    extension,
    protected: false,
    voice_memo: null,
  };
}
