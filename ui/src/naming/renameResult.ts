// What a batch rename answers, and how every rename flow maps old paths to
// new ones from it.
import { dottedExtensionOf, fileNameOf } from "../photos/scannedFile";

export interface TransferFailure {
  source: string;
  error: string;
}

export interface TransferResult {
  total: number;
  succeeded: number;
  failed: TransferFailure[];
  renamed: number;
  skipped?: number;
  destination_folder?: string;
  final_paths: string[];
}

// The sources that did not fail, in order, paired with the final paths; when
// the counts differ nothing can be trusted, so no path is replaced.
export function pairFinalPaths(
  sources: readonly string[],
  result: Pick<TransferResult, "failed" | "final_paths">,
): Map<string, string> {
  const failed = new Set((result.failed ?? []).map((f) => f.source));
  const kept = sources.filter((s) => !failed.has(s));
  const finals = result.final_paths ?? [];
  const map = new Map<string, string>();
  if (kept.length !== finals.length) return map;
  kept.forEach((s, i) => map.set(s, finals[i]));
  return map;
}

// One stem for every file of a capture, each keeping its own extension.
export function namesWithStem(paths: readonly string[], stem: string): string[] {
  return paths.map((p) => stem + dottedExtensionOf(fileNameOf(p)));
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}
