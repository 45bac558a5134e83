// Records and modes the workspace shares with its hooks and panels.

// A code set as the engine lists it: read on opening, offered in the header.
export interface CodeSet {
  id: number;
  name: string;
  row_count: number;
}

// Which roster the lower half shows: the job's subjects or the folder's file.
export type RosterMode = "tagwise" | "iptc";

export type QuickTagTab = "people" | "codes";
