// Copy, move and save-as: new stems, landing folders, the calls per folder
// and the texts of their notices.
import { fileNameOf, folderOf, splitName } from "../../photos/scannedFile";

export interface RenameSpec {
  pattern: string;
  seqStart: number;
  seqDigits: number;
}

export interface TransferResult {
  total: number;
  succeeded: number;
  failed: { source?: string; error?: string }[] | number;
  renamed: number;
  skipped: number;
  final_paths?: string[];
  cancelled?: boolean;
  cancelled_sources?: string[];
}

const TOKEN = /\{[A-Za-z0-9_]+(?::[^}]*)?\}/;
const SEQ_TOKEN = /\{(seq|seqn)(?::[^}]*)?\}/;

export function hasTokens(pattern: string): boolean {
  return TOKEN.test(pattern);
}

export function hasSeqToken(pattern: string): boolean {
  return SEQ_TOKEN.test(pattern);
}

// "001" numbers 001, 002…; "7" numbers 7, 8…; anything else starts at 1.
export function parseStart(text: string): { start: number; digits: number } {
  const t = text.trim();
  if (!/^[0-9]+$/.test(t)) return { start: 1, digits: 0 };
  return {
    start: Number.parseInt(t, 10),
    digits: t.length > 1 && t.startsWith("0") ? t.length : 0,
  };
}

// Expands a pattern for one file: the naming library of the rename dialogs
// answers it, with the sequence number and digits, no extension appended.
export interface PatternExpander {
  (pattern: string, path: string, seq: number | null, digits: number): Promise<string>;
  // Reads what the pattern's tokens need for these files at once.
  prepare?: (pattern: string, paths: readonly string[]) => Promise<void>;
}

const groupKey = (path: string) => {
  const { stem } = splitName(fileNameOf(path));
  return (folderOf(path) + "/" + stem).toLowerCase();
};

// Files of one capture share a path without extension (letter case aside).
export function captureGroups(paths: readonly string[]): string[][] {
  const byKey = new Map<string, string[]>();
  for (const p of paths) {
    const k = groupKey(p);
    const g = byKey.get(k);
    if (g) g.push(p);
    else byKey.set(k, [p]);
  }
  return [...byKey.values()];
}

// One stem per file: the capture's stem, repeats numbered -2, -3… in order.
export async function newStems(
  paths: readonly string[],
  rename: RenameSpec,
  expand: PatternExpander,
): Promise<string[]> {
  const groups = captureGroups(paths);
  const tokens = hasTokens(rename.pattern);
  const stems: string[] = [];
  if (tokens) await expand.prepare?.(rename.pattern, groups.map((g) => g[0]));
  for (let i = 0; i < groups.length; i++) {
    const rep = groups[i][0];
    let stem = rename.pattern.trim();
    if (tokens) {
      stem = (
        await expand(rename.pattern, rep, rename.seqStart + i, rename.seqDigits)
      ).trim();
      if (stem === "") stem = splitName(fileNameOf(rep)).stem;
    }
    stems.push(stem);
  }
  const seen = new Map<string, number>();
  const unique = stems.map((s) => {
    const n = (seen.get(s) ?? 0) + 1;
    seen.set(s, n);
    return n === 1 ? s : `${s}-${n}`;
  });
  const byKey = new Map<string, string>();
  groups.forEach((g, i) => byKey.set(groupKey(g[0]), unique[i]));
  return paths.map((p) => byKey.get(groupKey(p))!);
}

// The folder and a sub-folder pattern joined, slashes between them as one.
export function joinFolder(folder: string, sub: string): string {
  if (sub === "") return folder;
  return folder.replace(/\/+$/, "") + "/" + sub.replace(/^\/+/, "");
}

// Files grouped by landing folder, in order of first appearance.
export async function landingFolders(
  paths: readonly string[],
  dest: string,
  subPattern: string,
  expand: PatternExpander,
): Promise<{ dest: string; paths: string[] }[]> {
  const sub = subPattern.trim();
  if (sub === "") return [{ dest, paths: [...paths] }];
  if (!hasTokens(sub)) return [{ dest: joinFolder(dest, sub), paths: [...paths] }];
  const out = new Map<string, string[]>();
  await expand.prepare?.(sub, paths);
  for (const p of paths) {
    const expanded = (await expand(sub, p, null, 0)).trim();
    const folder = expanded === "" ? dest : joinFolder(dest, expanded);
    const list = out.get(folder);
    if (list) list.push(p);
    else out.set(folder, [p]);
  }
  return [...out.entries()].map(([d, ps]) => ({ dest: d, paths: ps }));
}

export function failedList(r: TransferResult) {
  return Array.isArray(r.failed) ? r.failed : [];
}

export function failedCount(r: TransferResult): number {
  return Array.isArray(r.failed) ? r.failed.length : Number(r.failed) || 0;
}

// The notice after one files_transfer call of a copy or move.
export function transferNotice(
  word: "Copied" | "Moved",
  r: TransferResult,
): { text: string; type: "error" | "success" } {
  const failed = failedCount(r);
  if (failed > 0)
    return {
      text: `${word} ${r.succeeded}/${r.total} — ${failed} failed`,
      type: "error",
    };
  if (r.renamed > 0 || r.skipped > 0) {
    const parts = [];
    if (r.renamed > 0) parts.push(`${r.renamed} renamed to avoid conflict`);
    if (r.skipped > 0) parts.push(`${r.skipped} skipped — already there`);
    return { text: `${word} ${r.succeeded} (${parts.join(", ")})`, type: "success" };
  }
  return {
    text: `${word} ${r.succeeded} photo${r.succeeded === 1 ? "" : "s"}`,
    type: "success",
  };
}

// The desktop notification of a run with failures: the three most frequent
// reasons, each with its first file.
export function failureNotification(
  word: "Copied" | "Moved",
  folder: string,
  r: TransferResult,
): string | null {
  const failed = failedList(r);
  const count = failedCount(r);
  if (count === 0) return null;
  const reasons = new Map<string, { n: number; first: string }>();
  for (const f of failed) {
    const error = f.error ?? "unknown error";
    const seen = reasons.get(error);
    if (seen) seen.n += 1;
    else
      reasons.set(error, {
        n: 1,
        first: fileNameOf(f.source ?? ""),
      });
  }
  const ranked = [...reasons.entries()].sort((a, b) => b[1].n - a[1].n);
  let text =
    `${word} to ${folder}: ${count} failed. Why: ` +
    ranked
      .slice(0, 3)
      .map(([e, v]) => `${v.n}× ${e} (e.g. ${v.first})`)
      .join(" · ");
  if (ranked.length > 3) text += ` · +${ranked.length - 3} more reasons`;
  return text;
}

// The shell sends it (shell_notify), so it arrives however long the call took
// after the click; where no notification centre takes it, the notice has
// already told the same.
export async function notifyFailures(
  invoke: Invoke,
  word: "Copied" | "Moved",
  folder: string,
  r: TransferResult,
): Promise<void> {
  const body = failureNotification(word, folder, r);
  if (!body) return;
  try {
    await invoke("shell_notify", { title: "Lumora Rizovaz", body });
  } catch (e) {
    console.warn("shell_notify failed:", e);
  }
}

export type ConflictChoice = "rename" | "skip" | "overwrite";

// The picker's confirm button: with skipped clashes, "7 of 10".
export function confirmLabel(
  action: "Copy" | "Move",
  n: number,
  clashes: number,
  choice: ConflictChoice,
): string {
  const noun = n === 1 ? "photo" : "photos";
  if (clashes > 0 && choice === "skip")
    return `${action} ${n - clashes} of ${n} ${noun}`;
  return `${action} ${n} ${noun}`;
}

export function clashWarning(k: number, n: number): string {
  return (
    `${k} of ${n} file name${k === 1 ? "" : "s"} ` +
    `already exist${k === 1 ? "s" : ""} here`
  );
}

export function pickerTitle(action: "Copy" | "Move", n: number): string {
  return `${action} ${n} ${n === 1 ? "photo" : "photos"} to…`;
}

export const LANDED_TAB_LIMIT = 7;

export function pairsQuestion(action: "Copy" | "Move", captures: number) {
  const copy = action === "Copy";
  return {
    title: `${action} — RAW+JPEG handling`,
    note:
      `${captures} selected photo${captures === 1 ? " has" : "s have"} both a RAW and a JPEG. ` +
      "Pre-set from the toolbar's Pairs choice — changing it here applies to this transfer only.",
    options: [
      {
        value: "both",
        label: `${action} both RAW and JPEG files`,
        help: "The pair stays together at the destination.",
      },
      {
        value: "jpeg",
        label: `${action} JPEG files only`,
        help: copy ? "RAW files are left behind." : "RAW files stay where they are.",
      },
      {
        value: "raw",
        label: `${action} RAW files only`,
        help: copy
          ? "JPEGs are left behind. The RAW's .xmp sidecar is copied with it."
          : "JPEGs stay where they are. The RAW's .xmp sidecar moves with it.",
      },
    ] as const,
  };
}

export function cropQuestionText(withCrop: number, total: number): string {
  return withCrop === total
    ? `All ${total} of the selected photos have a saved crop.`
    : `${withCrop} of the ${total} selected photos have a saved crop.`;
}

// The start text after an export used `captures` numbers, padded like the
// text it started from.
export function nextStartText(startText: string, captures: number): string {
  const { start, digits } = parseStart(startText);
  const next = String(start + captures);
  return digits > 0 ? next.padStart(digits, "0") : next;
}

export const SEQ_NEXT_LIMIT = 20;

// The pattern's entry moves to the end; only the last 20 are kept.
export function storeSeqNext(
  map: Record<string, string>,
  pattern: string,
  text: string,
): Record<string, string> {
  const entries = Object.entries(map).filter(([k]) => k !== pattern);
  entries.push([pattern, text]);
  return Object.fromEntries(entries.slice(-SEQ_NEXT_LIMIT));
}

export type Invoke = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
) => Promise<T>;

export interface SaveAsSettings {
  dest: string;
  subfolder: string;
  renamePattern: string;
  startText: string;
  // Sent as they are: the dialog has already resolved choices and flags.
  options: Record<string, unknown>;
}

export interface SaveAsOutcome {
  cancelled: boolean;
  succeeded: number;
  total: number;
  renamed: number;
  failed: number;
  folders: number;
  stemsUsed: boolean;
  captures: number;
}

// One files_transfer call per landing folder, in order, until a cancel.
export async function runSaveAs(
  paths: readonly string[],
  s: SaveAsSettings,
  deps: { invoke: Invoke; expand: PatternExpander; cancelled: () => boolean },
): Promise<SaveAsOutcome> {
  const pattern = s.renamePattern.trim();
  const { start, digits } = parseStart(s.startText);
  const stems = pattern
    ? await newStems(paths, { pattern, seqStart: start, seqDigits: digits }, deps.expand)
    : null;
  const stemOf = new Map<string, string>();
  if (stems) paths.forEach((p, i) => stemOf.set(p, stems[i]));
  const folders = await landingFolders(paths, s.dest, s.subfolder, deps.expand);
  const out: SaveAsOutcome = {
    cancelled: false,
    succeeded: 0,
    total: 0,
    renamed: 0,
    failed: 0,
    folders: folders.length,
    stemsUsed: stems !== null,
    captures: captureGroups(paths).length,
  };
  for (const f of folders) {
    if (deps.cancelled()) {
      out.cancelled = true;
      break;
    }
    const args: Record<string, unknown> = {
      paths: f.paths,
      dest: f.dest,
      mode: "copy",
      ...s.options,
    };
    if (stems) args.targetStems = f.paths.map((p) => stemOf.get(p) ?? "");
    const r = await deps.invoke<TransferResult>("files_transfer", args);
    out.succeeded += r.succeeded;
    out.total += r.total;
    out.renamed += r.renamed;
    out.failed += failedCount(r);
    if (r.cancelled || deps.cancelled()) {
      out.cancelled = true;
      break;
    }
  }
  return out;
}

export function saveAsNotice(
  o: SaveAsOutcome,
  fileCount: number,
  dest: string,
): { text: string; type: "info" | "error" | "success" } {
  if (o.cancelled) {
    if (o.succeeded === 0)
      return { text: "Save cancelled. No files were saved.", type: "info" };
    return {
      text:
        `Save cancelled. ${o.succeeded} of ${fileCount} photo${fileCount === 1 ? "" : "s"}` +
        ` already saved to ${dest}.`,
      type: "info",
    };
  }
  if (o.failed > 0)
    return { text: `Saved ${o.succeeded}/${o.total} — ${o.failed} failed`, type: "error" };
  if (o.renamed > 0)
    return { text: `Saved ${o.succeeded} (${o.renamed} renamed)`, type: "success" };
  const photos = `${o.succeeded} photo${o.succeeded === 1 ? "" : "s"}`;
  if (o.folders > 1)
    return { text: `Saved ${photos} into ${o.folders} folders`, type: "success" };
  return { text: `Saved ${photos}`, type: "success" };
}

export const TRASH_CHUNK = 400;

export function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

interface TrashOutcome {
  source_path: string;
  ok: boolean;
  error: string | null;
}

export interface TrashRun {
  trashed: string[];
  failed: number;
  error: string | null;
}

// Chunks of 400 paths, one after another; what was trashed is kept even when
// a later chunk is refused.
export async function runTrash(
  paths: readonly string[],
  invoke: Invoke,
  progress: (done: number, total: number) => void,
): Promise<TrashRun> {
  const run: TrashRun = { trashed: [], failed: 0, error: null };
  let done = 0;
  for (const chunk of chunks(paths, TRASH_CHUNK)) {
    try {
      const r = await invoke<{ outcomes: TrashOutcome[] }>("files_move_to_trash", {
        paths: chunk,
      });
      for (const o of r.outcomes ?? []) {
        if (o.ok) run.trashed.push(o.source_path);
        else run.failed += 1;
      }
    } catch (e) {
      run.error = String(e);
      return run;
    }
    done += chunk.length;
    progress(done, paths.length);
  }
  return run;
}

export function trashNotice(
  photos: number,
  run: TrashRun,
): { text: string; type: "error" | "success" } {
  if (run.error !== null) return { text: `Trash failed: ${run.error}`, type: "error" };
  if (run.failed === 0)
    return { text: `Moved ${photos} photo${photos === 1 ? "" : "s"} to Trash`, type: "success" };
  if (run.trashed.length > 0)
    return {
      text: `Partial — ${run.trashed.length} trashed, ${run.failed} failed`,
      type: "error",
    };
  return { text: `Failed to trash ${run.failed} file(s)`, type: "error" };
}
