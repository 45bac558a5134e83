// Target names of an ingest: one sequence number and one stem per capture,
// each file keeping its own extension, under the capture's sub-folder.
import { hasSequence, render, type PersonsSettings, type RenderContext } from "../naming/pattern";
import type { ScannedFile } from "../photos/scannedFile";
import { extensionOf, stemOf, type Capture } from "./listing";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export type SeqMode = "manual" | "global" | "folder";

export const SEQ_MODE_LABELS: Record<SeqMode, string> = {
  manual: "Start at value",
  global: "Continue across ingests",
  folder: "Continue per folder",
};

export function seqModeOf(profile: { seqMode?: unknown; seqCrossIngest?: unknown }): SeqMode {
  const m = profile.seqMode;
  if (m === "manual" || m === "global" || m === "folder") return m;
  return profile.seqCrossIngest === true ? "global" : "manual";
}

// The next number of a destination folder in "ingest_folder_seq"; 1 when the
// folder has none or the stored value is unusable.
export function folderCounter(settingText: unknown, folder: string): number {
  if (typeof settingText !== "string" || !settingText) return 1;
  try {
    const map = JSON.parse(settingText) as Record<string, unknown>;
    const value = Math.trunc(Number(map?.[folder]));
    return Number.isFinite(value) && value >= 1 ? value : 1;
  } catch {
    return 1;
  }
}

// Sequence number per capture key: the start plus the capture's position.
export function sequenceNumbers(captures: readonly Capture[], start: number): Map<string, number> {
  return new Map(captures.map((c, i) => [c.key, start + i]));
}

export const MAX_FOLDER_NUMBER = 200;

// The first folder number from 1 to 200 that the destination does not hold,
// per distinct folder name, and the existing numbered folders for the
// re-ingest check to look into.
export async function nextFolderNumbers(
  invoke: Invoke,
  dest: string,
  folders: readonly { key: string; render: (n: number) => string }[],
): Promise<{ numbers: Map<string, number>; existing: string[] }> {
  const names: string[] = [];
  for (const f of folders)
    for (let n = 1; n <= MAX_FOLDER_NUMBER; n++) names.push(f.render(n));
  const taken = new Set(await invoke<number[]>("files_ingest_check", { dest, targetNames: names }));
  const root = dest.length > 1 ? dest.replace(/\/+$/, "") : dest;
  const numbers = new Map<string, number>();
  const existing: string[] = [];
  folders.forEach((f, g) => {
    let free = MAX_FOLDER_NUMBER + 1;
    for (let n = 1; n <= MAX_FOLDER_NUMBER; n++) {
      const at = g * MAX_FOLDER_NUMBER + n - 1;
      if (taken.has(at)) existing.push(`${root}/${names[at]}`);
      else if (free > MAX_FOLDER_NUMBER) free = n;
    }
    numbers.set(f.key, free);
  });
  return { numbers, existing };
}

export interface PlannedCapture {
  capture: Capture;
  seq: number;
  subfolder: string;
  // The capture's file name before each member takes its own extension.
  name: string;
}

// One target name per file, in listing order.
export function targetNamesOf(plan: readonly PlannedCapture[]): { files: Capture["files"]; names: string[] } {
  const files: Capture["files"] = [];
  const names: string[] = [];
  for (const p of plan) {
    const stem = stemOf(p.name);
    for (const f of p.capture.files) {
      const ext = extensionOf(f.file_name);
      const fileName = ext ? `${stem}.${ext}` : stem;
      files.push(f);
      names.push(p.subfolder ? `${p.subfolder}/${fileName}` : fileName);
    }
  }
  return { files, names };
}

export function duplicateCount(names: readonly string[]): number {
  const seen = new Set<string>();
  let n = 0;
  for (const name of names) {
    if (seen.has(name)) n++;
    else seen.add(name);
  }
  return n;
}

export function duplicateWarning(n: number): string {
  return `Pattern produces ${n.toLocaleString()} duplicate ${n === 1 ? "name" : "names"} — auto-renamed with a letter suffix (imgA, imgB…) on the destination side.`;
}

export interface NamingChoice {
  renameOn: boolean;
  renamePattern: string;
  subfolderOn: boolean;
  folderPattern: string;
  seqDigits: number;
}

export interface NamingLookups {
  rating?: (path: string) => number | null;
  colorLabel?: (path: string) => string | null;
  meta?: (path: string) => Readonly<Record<string, string>> | undefined;
  persons?: PersonsSettings;
  // Next free folder number by the folder name rendered with number 1.
  folderNumbers?: ReadonlyMap<string, number>;
}

export function renderContext(photo: ScannedFile, seq: number, choice: NamingChoice, look: NamingLookups): RenderContext {
  return {
    photo: { ...photo, extension: photo.extension || extensionOf(photo.file_name).toLowerCase() },
    rating: look.rating?.(photo.file_path) ?? null,
    colorLabel: look.colorLabel?.(photo.file_path) ?? null,
    seq,
    seqDigits: choice.seqDigits,
    meta: look.meta?.(photo.file_path),
    persons: look.persons,
  };
}

export function usesFolders(choice: NamingChoice): boolean {
  return choice.subfolderOn && choice.folderPattern.trim() !== "";
}

// The folder name of a capture rendered with number 1: the key its folder
// number is looked up by.
export function folderKeyOf(capture: Capture, choice: NamingChoice, look: NamingLookups): string {
  return render(choice.folderPattern, renderContext(capture.representative, 1, choice, look), false);
}

// Sub-folder, sequence number and file name of every capture, numbered from start.
export function planCaptures(
  captures: readonly Capture[],
  start: number,
  choice: NamingChoice,
  look: NamingLookups,
): PlannedCapture[] {
  const folderSeq = usesFolders(choice) && hasSequence(choice.folderPattern);
  return captures.map((capture, i) => {
    const seq = start + i;
    const rep = capture.representative;
    let subfolder = "";
    if (usesFolders(choice)) {
      const n = folderSeq ? (look.folderNumbers?.get(folderKeyOf(capture, choice, look)) ?? 1) : start;
      subfolder = render(choice.folderPattern, renderContext(rep, n, choice, look), false).trim();
    }
    const name = choice.renameOn ? render(choice.renamePattern, renderContext(rep, seq, choice, look)) : rep.file_name;
    return { capture, seq, subfolder, name };
  });
}
