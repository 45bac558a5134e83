// The checks between Start and the copy: taken names, frames brought in
// before, and what is left to copy.
import { captureKey } from "./listing";
import { detectReingest, nothingNewText, type SkipSummary, type ToastPort } from "./reingest";
import type { ScannedFile } from "../photos/scannedFile";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export type StartOutcome =
  | { kind: "nothing-new"; message: string }
  | { kind: "duplicates"; taken: number }
  | {
      kind: "copy";
      photos: ScannedFile[];
      targetNames: string[];
      skipped: number;
      summary: SkipSummary | null;
    };

export interface StartInput {
  invoke: Invoke;
  toast: ToastPort;
  toastId: string;
  skipping: boolean;
  dest: string;
  photos: readonly ScannedFile[];
  targetNames: readonly string[];
  subfolders: readonly string[];
  numberedFolders: readonly string[];
}

export async function runStartChecks(input: StartInput): Promise<StartOutcome> {
  const { invoke, photos, targetNames } = input;
  const conflicts = await invoke<number[]>("files_ingest_check", {
    dest: input.dest,
    targetNames: [...targetNames],
  });
  if (!input.skipping) {
    if (conflicts.length > 0) return { kind: "duplicates", taken: conflicts.length };
    return { kind: "copy", photos: [...photos], targetNames: [...targetNames], skipped: 0, summary: null };
  }
  const found = await detectReingest({ ...input, conflicts });
  const skip = found.skip;
  if (skip.size === 0)
    return { kind: "copy", photos: [...photos], targetNames: [...targetNames], skipped: 0, summary: null };
  if (skip.size >= photos.length) {
    const captures = new Set(photos.map(captureKey)).size;
    return { kind: "nothing-new", message: nothingNewText(captures, found.ledger.size > 0) };
  }
  const keep = photos.map((_, i) => i).filter((i) => !skip.has(i));
  return {
    kind: "copy",
    photos: keep.map((i) => photos[i]),
    targetNames: keep.map((i) => targetNames[i]),
    skipped: skip.size,
    summary: {
      ledgerFolders: found.ledgerFolders,
      identityFolders: found.identity.identityFolders,
      via: found.via.size,
    },
  };
}

export function duplicatesText(taken: number, files: number, move: boolean): string {
  return (
    `${taken.toLocaleString()} of ${files.toLocaleString()} ${files === 1 ? "file" : "files"} ` +
    `already ${taken === 1 ? "exists" : "exist"} at the destination. Continuing will ${move ? "move" : "copy"} them anyway — ` +
    "each duplicate gets a letter suffix (imgA, imgB…) so nothing is overwritten."
  );
}

export const DUPLICATES_TIP = 'Tip: tick "Skip photos already ingested" to leave files that are already there alone.';
