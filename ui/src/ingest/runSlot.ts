// Where the ingest run plugs into the dialog: the dialog hands over the
// photos left to copy, their target names and what the checks found.
import type { ScannedFile } from "../photos/scannedFile";
import type { SkipSummary } from "./reingest";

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
