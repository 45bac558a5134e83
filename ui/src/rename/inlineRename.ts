// Renaming one capture from its card, and restoring recorded original names.
import type { ScannedFile } from "../photos/scannedFile";
import {
  dottedExtensionOf,
  fileNameOf,
  isRawName,
  splitName,
} from "../photos/scannedFile";
import type { Invoke } from "../naming/tokenMetadata";
import {
  errorText,
  namesWithStem,
  pairFinalPaths,
  type TransferResult,
} from "../naming/renameResult";

// A card's capture: the photo, or both members of its pair.
export interface Capture {
  files: readonly ScannedFile[];
}

export interface Notice {
  message: string;
  type: "success" | "error";
}

export type InlineOutcome =
  | { kind: "message"; message: string }
  | { kind: "unchanged" }
  | { kind: "renamed"; map: Map<string, string>; notice: Notice };

export async function renameCaptureInline(
  invoke: Invoke,
  capture: Capture,
  edited: ScannedFile,
  typed: string,
): Promise<InlineOutcome> {
  const stem = typed.trim();
  if (stem === "") return { kind: "message", message: "Type a name" };
  if (stem === splitName(edited.file_name).stem) return { kind: "unchanged" };
  const paths = capture.files.map((f) => f.file_path);
  const targetNames = namesWithStem(paths, stem);
  try {
    const problem = await invoke<string | null>("files_rename_check", {
      paths,
      targetNames,
    });
    if (problem) return { kind: "message", message: problem };
    const result = await invoke<TransferResult>("files_rename_batch", {
      paths,
      targetNames,
    });
    if (!result.succeeded) {
      const first = result.failed?.[0]?.error ?? "unknown error";
      return { kind: "message", message: `Couldn't rename: ${first}` };
    }
    const newName = stem + dottedExtensionOf(edited.file_name);
    const failure = result.failed?.[0];
    const notice: Notice = failure
      ? {
          message: `Renamed to ${newName}, but ${fileNameOf(failure.source)} didn't rename: ${failure.error}`,
          type: "error",
        }
      : { message: `Renamed to ${newName}`, type: "success" };
    return { kind: "renamed", map: pairFinalPaths(paths, result), notice };
  } catch (err) {
    return { kind: "message", message: `Couldn't rename: ${errorText(err)}` };
  }
}

export function restoreLabel(captureCount: number): string {
  return captureCount > 1
    ? `Restore original filenames (${captureCount})`
    : "Restore original filename";
}

const RECORD_TAGS = ["XMP-xmpMM:PreservedFileName", "XMP-crs:RawFileName"];

function lastComponent(name: string): string {
  const cut = Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\"));
  return name.slice(cut + 1);
}

export interface RestoreOutcome {
  notice: Notice;
  map: Map<string, string>;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export async function restoreOriginalNames(
  invoke: Invoke,
  captures: readonly Capture[],
): Promise<RestoreOutcome> {
  try {
    return await restore(invoke, captures);
  } catch (err) {
    return {
      notice: { message: `Restore failed: ${errorText(err)}`, type: "error" },
      map: new Map(),
    };
  }
}

async function restore(
  invoke: Invoke,
  captures: readonly Capture[],
): Promise<RestoreOutcome> {
  const gathered = new Set<string>();
  const kept: Capture[] = [];
  for (const c of captures) {
    if (c.files.some((f) => gathered.has(f.file_path))) continue;
    for (const f of c.files) gathered.add(f.file_path);
    kept.push(c);
  }
  const records = await invoke<{ file_path: string; tags: Record<string, unknown> }[]>(
    "metadata_read_for_photos",
    { filePaths: [...gathered], tags: RECORD_TAGS },
  );
  const recorded = new Map<string, string>();
  for (const r of records ?? []) {
    for (const tag of RECORD_TAGS) {
      const v = r.tags?.[tag];
      if (v != null && String(v).trim() !== "") {
        recorded.set(r.file_path, lastComponent(String(v).trim()));
        break;
      }
    }
  }
  let alreadyOriginal = 0;
  let noneRecorded = 0;
  const paths: string[] = [];
  const targetNames: string[] = [];
  for (const c of kept) {
    const primary = c.files.find((f) => !isRawName(f.file_name)) ?? c.files[0];
    const name =
      recorded.get(primary.file_path) ??
      c.files.map((f) => recorded.get(f.file_path)).find((n) => n);
    if (!name) {
      noneRecorded += c.files.length;
      continue;
    }
    const stem = splitName(name).stem;
    for (const f of c.files) {
      const target = stem + dottedExtensionOf(f.file_name);
      if (target === f.file_name) alreadyOriginal++;
      else {
        paths.push(f.file_path);
        targetNames.push(target);
      }
    }
  }
  if (paths.length === 0) {
    if (alreadyOriginal > 0)
      return {
        notice: {
          message:
            alreadyOriginal > 1
              ? "Already using the original filenames"
              : "Already using the original filename",
          type: "success",
        },
        map: new Map(),
      };
    return {
      notice: {
        message:
          "No original filename recorded — nothing in these files says what they used to be called",
        type: "error",
      },
      map: new Map(),
    };
  }
  const result = await invoke<TransferResult>("files_rename_batch", {
    paths,
    targetNames,
  });
  const failed = result.failed?.length ?? 0;
  const parts = [`Restored ${plural(result.succeeded, "filename")}`];
  if (result.renamed > 0) parts.push(`${result.renamed} auto-suffixed`);
  if (alreadyOriginal > 0) parts.push(`${alreadyOriginal} already original`);
  if (noneRecorded > 0) parts.push(`${noneRecorded} had none recorded`);
  if (failed > 0) parts.push(`${failed} failed`);
  return {
    notice: { message: parts.join(" · "), type: failed > 0 ? "error" : "success" },
    map: pairFinalPaths(paths, result),
  };
}
