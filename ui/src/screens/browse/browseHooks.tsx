// Browse operations whose features arrive later: each slot is a labelled
// stand-in until the feature that owns it installs the real one.
import { useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { invoke } from "../../core/bridge";
import type { PairsChoice } from "./operations";
import type { PatternExpander } from "./transfer";

export interface DeliverySet {
  // Files of the pairs choice, and the JPEG and RAW sets for the send dialogs.
  files: string[];
  jpeg: string[];
  raw: string[];
  pairs: PairsChoice;
  // The files of each pairs choice, for a dialog that asks again, and how
  // many targets are RAW+JPEG pairs.
  byChoice?: Record<PairsChoice, string[]>;
  pairCount?: number;
}

export interface DialogProps {
  set: DeliverySet;
  // The folder shown in Browse, and the paths with a saved crop or adjustments.
  folder?: string | null;
  edited?: ReadonlySet<string>;
  onClose: () => void;
}

export interface SimpleRun {
  (paths: string[]): Promise<string | null>;
}

export interface BrowseHooks {
  // The focus-check control of the toolbar, its chips and card badges.
  FocusCheck: ComponentType<{ folder: string }> | null;
  rotate: ((paths: string[], turn: "left" | "right" | "half") => Promise<void>) | null;
  pasteEdits: SimpleRun | null;
  // Paths with a saved crop and with saved adjustments.
  savedEdits: ((paths: string[]) => Promise<{ crops: Set<string>; adjustments: Set<string> }>) | null;
  WatermarkPicker: ComponentType<{ value: number | null; onChange: (v: number | null) => void }> | null;
  SharpenPicker: ComponentType<{ value: string; onChange: (v: string) => void }> | null;
  FtpSendDialog: ComponentType<DialogProps> | null;
  ZipExportDialog: ComponentType<DialogProps> | null;
  CloudSendDialog: ComponentType<DialogProps> | null;
  SentView: ComponentType<{ paths: string[] }> | null;
  LastSendChip: ComponentType | null;
  WatchFolderCards: ComponentType<{ folder: string }> | null;
  MemoRunner: ComponentType<{ folder: string }> | null;
  CsvImportDialog: ComponentType<{ paths: string[]; onClose: () => void }> | null;
  TagwisePanel: ComponentType<{ folder: string; onClose: () => void }> | null;
  // Rename dialogs and the Find bar's matching come with the naming library.
  RenameDialog: ComponentType<{ paths: string[]; onClose: () => void }> | null;
  // Captions composed from the photos' tags and written; answers the counts.
  writeCaptions: ((paths: string[], extraNames: string[]) => Promise<{ written: number; skipped: number }>) | null;
  expandPattern: PatternExpander | null;
}

const EMPTY: BrowseHooks = {
  FocusCheck: null,
  rotate: null,
  pasteEdits: null,
  savedEdits: null,
  WatermarkPicker: null,
  SharpenPicker: null,
  FtpSendDialog: null,
  ZipExportDialog: null,
  CloudSendDialog: null,
  SentView: null,
  LastSendChip: null,
  WatchFolderCards: null,
  MemoRunner: null,
  CsvImportDialog: null,
  TagwisePanel: null,
  RenameDialog: null,
  writeCaptions: null,
  expandPattern: null,
};

let hooks: BrowseHooks = EMPTY;

// Each installer sets its own slots and keeps the others' (null resets all).
export function setBrowseHooks(next: Partial<BrowseHooks> | null): void {
  hooks = next ? { ...hooks, ...next } : EMPTY;
}

export function browseHooks(): BrowseHooks {
  return hooks;
}

// The paths among these with a saved crop and with saved adjustments.
export async function readSavedEdits(
  paths: string[],
): Promise<{ crops: Set<string>; adjustments: Set<string> }> {
  if (hooks.savedEdits) return hooks.savedEdits(paths);
  const keys = (v: unknown) =>
    new Set(v && typeof v === "object" ? Object.keys(v as object) : []);
  const [crops, adjustments] = await Promise.all([
    invoke("crops_get_batch", { filePaths: paths }).then(keys, () => new Set<string>()),
    invoke("adjust_get_batch", { filePaths: paths }).then(keys, () => new Set<string>()),
  ]);
  return { crops, adjustments };
}

export const LATER = "Not available in this build yet.";

// Until the naming library is installed a token pattern cannot be expanded.
export const missingExpander: PatternExpander = async () => {
  throw new Error("tokens in patterns are not available in this build yet");
};

export function patternExpander(): PatternExpander {
  return hooks.expandPattern ?? missingExpander;
}

export function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <span className="vyn-muted" data-placeholder={name} title={LATER}>
      {children ?? LATER}
    </span>
  );
}

// ZIP exports running in this window: the toolbar reads "Exporting…" meanwhile.
let zipExports = 0;
const zipWatchers = new Set<() => void>();

export function markZipExport(running: boolean): void {
  zipExports = Math.max(0, zipExports + (running ? 1 : -1));
  for (const w of zipWatchers) w();
}

function watchZipExports(cb: () => void): () => void {
  zipWatchers.add(cb);
  return () => zipWatchers.delete(cb);
}

export function useZipExporting(): boolean {
  return useSyncExternalStore(watchZipExports, () => zipExports > 0);
}
