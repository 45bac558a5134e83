// Where the ingest run plugs into the dialog: the dialog hands over the
// photos left to copy, their target names and what the checks found.
import type { ScannedFile } from "../photos/scannedFile";
import type { MetaTemplate } from "../metadata/templates";
import type { SkipSummary } from "./reingest";

// A Tagwise scope as the scope picker answers it.
export interface TagwiseScope {
  label: string;
  orgId: number | null;
  categoryId: number | null;
  subcategoryIds: number[];
}

// What the run writes besides the files: sidecars, the template, bindings.
export interface RunStamping {
  applyXmp: boolean;
  xmpOverwrite: boolean;
  applyTemplate: boolean;
  template: MetaTemplate | null;
  edits: Record<string, string>;
  roster: { id: number; name?: string | null } | null;
  // 0 none, null automatic, else a set id.
  shotmarkSetId: number | null;
  tagwiseScope: TagwiseScope | null;
  focusCheck?: boolean;
  clearEdits?: () => void;
}

export interface IngestRunRequest {
  owner: string;
  dest: string;
  move: boolean;
  sources: string[];
  photos: ScannedFile[];
  targetNames: string[];
  skipped: number;
  summary: SkipSummary | null;
  protectedFirst: boolean;
  openDest: boolean;
  eject: boolean;
  cardRoots: string[];
  // The sub-folder of each photo ("" for the destination itself), and the
  // sub-folders of every listed capture.
  subfolders?: string[];
  plannedSubfolders?: string[];
  stamp?: RunStamping;
  control?: RunControl;
}

export interface RunProgress {
  phase: "copy" | "stamp";
  done: number;
  total: number;
  copied: number;
  stamped: number;
  both: boolean;
  stopping: boolean;
  text: string;
}

type Toast = (message: string, type?: "info" | "success" | "warning" | "error", options?: Record<string, unknown>) => string;

// How the run and the dialog that started it talk while it goes on.
export interface RunControl {
  toast?: Toast;
  dismiss?: (id: string) => void;
  memo?: { runFolder(folder: string, label: string, paths?: string[] | null, o?: { queue?: boolean }): Promise<void> } | null;
  // The run ended (cleanly or stopped); the dialog closes.
  finished?: () => void;
  // An error: the dialog shows again.
  failed?: () => void;
  progress?: (p: RunProgress) => void;
  // Gives the dialog the run's Stop.
  stopper?: (stop: () => void) => void;
  // Takes this run's sequence numbers before the first copy.
  reserve?: (runId: string) => Promise<void>;
}

export type IngestRunStarter = (request: IngestRunRequest) => Promise<void>;

const notInstalled: IngestRunStarter = async () => {
  throw "copying is not available in this build";
};

let starter: IngestRunStarter = notInstalled;

export function setIngestRunStarter(run: IngestRunStarter | null): void {
  starter = run ?? notInstalled;
}

export function startIngestRun(request: IngestRunRequest): Promise<void> {
  return starter(request);
}
