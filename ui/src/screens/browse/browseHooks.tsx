// Browse operations whose features arrive later: each slot is a labelled
// stand-in until the feature that owns it installs the real one.
import { useEffect, useMemo, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { invoke } from "../../core/bridge";
import type { ScannedFile } from "../../photos/scannedFile";
import type { FocusFilter, FocusStatus } from "./focusStatus";
import type { PairsChoice } from "./operations";
import type { LiveSends, MarkStatus, SentView as SentViewName } from "../../delivery/sent/sentMarks";
import type { PatternExpander } from "./transfer";
import { useOptionalMemoTranscribe } from "../../runners/MemoTranscribeProvider";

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

// What the sent-view control is given: the listed photos' states and the view.
export interface SentViewSlotProps {
  statuses: readonly MarkStatus[];
  view: SentViewName;
  setView: (view: SentViewName) => void;
  sendRunning: boolean;
  // Every file of a folder listing (pair members included); null for other listings.
  folderPaths: readonly string[] | null;
  listingInFlight: boolean;
  onReset: (paths: readonly string[]) => void;
}

export interface DialogProps {
  set: DeliverySet;
  // The folder shown in Browse, and the paths with a saved crop or adjustments.
  folder?: string | null;
  edited?: ReadonlySet<string>;
  onClose: () => void;
}

// The identification panel opens on the folder with the selected
// representatives, the shown count and whether subfolders are combined.
export interface TagwisePanelProps {
  folder: string;
  representatives: string[];
  shownCount: number;
  recursive: boolean;
  onClose: () => void;
}

// One-shot hand-offs of other screens: Browse opens with the panel showing,
// or asks for a folder to open. Each is taken by whichever comes first, the
// mount or the window event sent after the navigation.
export const OPEN_TAGWISE_KEY = "vyn-local.browse.openTagwiseOnMount";
export const PICK_FOLDER_KEY = "vyn-local.browse.pickFolderOnMount";

export interface SimpleRun {
  (paths: string[]): Promise<string | null>;
}

// What the focus-check control sees of the open folder: its listing and focus
// rows, the focus filter, and the photos the Hide/Keep buttons act on.
export interface FocusCheckProps {
  folder: string;
  files: readonly ScannedFile[];
  focus: FocusStatus;
  filter: FocusFilter;
  onFilter: (filter: FocusFilter) => void;
  selected: readonly string[];
  shown: readonly string[];
}

export interface BrowseHooks {
  // The focus-check control of the toolbar and its chips.
  FocusCheck: ComponentType<FocusCheckProps> | null;
  rotate: ((paths: string[], turn: "left" | "right" | "half") => Promise<void>) | null;
  pasteEdits: SimpleRun | null;
  // Paths with a saved crop and with saved adjustments.
  savedEdits: ((paths: string[]) => Promise<{ crops: Set<string>; adjustments: Set<string> }>) | null;
  WatermarkPicker: ComponentType<{
    value: number | null;
    onChange: (v: number | null) => void;
    storageKey?: string;
  }> | null;
  SharpenPicker: ComponentType<{ value: string; onChange: (v: string) => void }> | null;
  FtpSendDialog: ComponentType<DialogProps> | null;
  ZipExportDialog: ComponentType<DialogProps> | null;
  // Whether a ZIP export runs, for the toolbar's "Exporting…"; subscribe
  // answers the function that stops listening.
  zipBusy: { running: () => boolean; subscribe: (changed: () => void) => () => void } | null;
  CloudSendDialog: ComponentType<DialogProps> | null;
  SentView: ComponentType<SentViewSlotProps> | null;
  // The per-file results and files in flight of this window's running sends.
  liveSends: { get: () => LiveSends; subscribe: (changed: () => void) => () => void } | null;
  LastSendChip: ComponentType | null;
  WatchFolderCards: ComponentType<{ folder: string }> | null;
  MemoRunner: ComponentType<{ folder: string }> | null;
  // A card's memo marks, for the card of a photo with a voice memo.
  MemoBadges: ComponentType<{ memo: string }> | null;
  // The memo paths of the photos in view, given again whenever they or the
  // finished sweeps' count change.
  memoListing: ((paths: readonly string[], version: number) => void) | null;
  CsvImportDialog: ComponentType<{ paths: string[]; onClose: () => void }> | null;
  TagwisePanel: ComponentType<TagwisePanelProps> | null;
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
  zipBusy: null,
  CloudSendDialog: null,
  SentView: null,
  liveSends: null,
  LastSendChip: null,
  WatchFolderCards: null,
  MemoRunner: null,
  MemoBadges: null,
  memoListing: null,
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

const never = () => () => {};
const idle = () => false;

// The ZIP slot's busy flag, followed while the screen shows.
export function useZipBusy(): boolean {
  const busy = hooks.zipBusy;
  return useSyncExternalStore(busy?.subscribe ?? never, busy?.running ?? idle);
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

const NO_LIVE_SENDS: LiveSends = { inFlight: new Set(), results: new Map(), running: false };
const noLiveSends = () => NO_LIVE_SENDS;

// The running sends' results, followed while the screen shows.
export function useLiveSends(): LiveSends {
  const live = hooks.liveSends;
  return useSyncExternalStore(live?.subscribe ?? never, live?.get ?? noLiveSends);
}

// The voice memo of a card: its own file's, else a pair member's.
export function cardMemo(files: readonly ScannedFile[]): string | null {
  for (const f of files) if (f.voice_memo) return f.voice_memo;
  return null;
}

// Hands the memo slot the distinct memo paths of the files in view, again
// after every finished sweep.
export function useMemoListing(files: readonly ScannedFile[]): void {
  const version = useOptionalMemoTranscribe()?.completedVersion ?? 0;
  const key = useMemo(() => {
    const seen = new Set<string>();
    for (const f of files) if (f.voice_memo) seen.add(f.voice_memo);
    return [...seen].join("\n");
  }, [files]);
  useEffect(() => {
    hooks.memoListing?.(key ? key.split("\n") : [], version);
  }, [key, version]);
}
