// The shapes the binding dialog and its building tabs pass between them.
import type { EffectiveRoster, FolderRosterBinding } from "../../../rosters/binding";
import type { RosterSummary } from "../common";

export type BindingTab = "existing" | "build" | "template" | "import";

export interface TemplateSummary {
  id: number;
  name: string;
  league?: string | null;
  default_teams_json?: string | null;
  [key: string]: unknown;
}

export type BuilderSeed =
  | { kind: "own"; binding: FolderRosterBinding; roster: RosterSummary | null; templateId: number | null }
  | { kind: "inherited"; effective: EffectiveRoster; folderName: string }
  | { kind: "fresh"; templateId: number | null; folderName: string };

export interface BuilderHandle {
  save: (cascade: boolean) => Promise<boolean>;
}
