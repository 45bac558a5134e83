// Shapes the people screen's hooks and panels share.
import type { IndexHeadshotsProgress } from "../../people/model";

export interface CodeSet {
  id: number;
  name: string;
  row_count: number;
}

// A run over stored headshots: one organization or all of them, with the last progress event.
export interface IndexRun {
  allOrgs: boolean;
  progress: IndexHeadshotsProgress | null;
}
