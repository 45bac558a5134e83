// The words for a Cloud team check: the step line of its progress and the
// one-line summary of what a finished check changed. The task card, the
// subjects screen's Cloud rail and the team banner all word a check this way.
import { teamProgressFraction, type TeamSyncProgress } from "../runners/cloudTeamTask";

// One checked team, as the core reports it.
export interface TeamSyncRow {
  subcategory_id: number;
  team: string;
  added: number;
  updated: number;
  new_pictures: number;
  left: number;
  rejoined: number;
  no_face: number;
  no_picture: number;
  failed: number;
  leaves_held: boolean;
  error: string | null;
  notes: string[];
}

// The answer of a check, and the payload of "cloud-teams-synced".
export interface TeamSyncSummary {
  account_name: string | null;
  organization_id: number | null;
  teams: TeamSyncRow[];
  skipped: string | null;
}

export type SummaryKind = "success" | "info" | "error";

export interface SummaryLine {
  text: string;
  kind: SummaryKind;
}

// A count from the core's JSON; anything that is not a count adds nothing.
function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// "checking Cloud", "downloading headshots, 3 of 12" or "indexing, 3 of 12":
// the unit being worked on, so the last one reads "12 of 12" until the stage ends.
export function teamSyncStep(p: TeamSyncProgress): string {
  const units = count(p.count);
  if (p.stage === "checking" || units === 0) return "checking Cloud";
  const n = Math.min(count(p.done) + 1, units);
  const step = p.stage === "indexing" ? "indexing" : "downloading headshots";
  return `${step}, ${n} of ${units}`;
}

// "U12 Hawks: indexing, 6 of 10 (team 2 of 4)": the step with the team it is on.
export function teamSyncProgressText(p: TeamSyncProgress): string {
  const total = count(p.total);
  let text = `${p.team ?? ""}: ${teamSyncStep(p)}`;
  if (total > 1) text += ` (team ${count(p.index)} of ${total})`;
  return text;
}

// How far the whole run is, from 0 to 1.
export const teamSyncFraction = teamProgressFraction;

export const NOTHING_TO_INDEX = "Nothing to index: no one on that team has a headshot yet.";

// The summary of a check started by a sync (the hourly one, "Sync now", the
// screen's own check); null when it has nothing to say. The index form names
// its one team and always has something to say.
export function teamSyncSummaryLine(payload: unknown, mode: "sync" | "index" = "sync"): SummaryLine | null {
  const summary = (payload ?? {}) as Partial<TeamSyncSummary>;
  if (typeof summary.skipped === "string" && summary.skipped !== "")
    return { text: summary.skipped, kind: "info" };

  const rows = (Array.isArray(summary.teams) ? summary.teams : []) as Partial<TeamSyncRow>[];
  const sum = (key: keyof TeamSyncRow) => rows.reduce((acc, row) => acc + count(row?.[key]), 0);
  const added = sum("added");
  const updated = sum("updated");
  const newPictures = sum("new_pictures");
  const left = sum("left");
  const rejoined = sum("rejoined");
  const noFace = sum("no_face");
  const failed = sum("failed");
  const errors = rows
    .map((row) => row?.error)
    .filter((e): e is string => typeof e === "string" && e !== "");

  const good: string[] = [];
  if (added > 0) good.push(`${plural(added, "person", "people")} indexed`);
  if (updated > 0) good.push(`${updated} updated`);
  if (newPictures > 0) good.push(plural(newPictures, "new headshot", "new headshots"));
  if (rejoined > 0) good.push(`${rejoined} back on a team`);
  if (left > 0) good.push(`${left} moved off a team`);

  const bad: string[] = [];
  if (noFace > 0) bad.push(`${noFace} with no usable face`);
  if (failed > 0) bad.push(`${failed} couldn't be downloaded or indexed`);
  if (errors.length > 0) bad.push(`${plural(errors.length, "team", "teams")} couldn't be checked`);

  if (good.length === 0 && bad.length === 0)
    return mode === "index" ? { text: NOTHING_TO_INDEX, kind: "info" } : null;

  let text = [good.join(", "), bad.join(", ")].filter((side) => side !== "").join(" · ");
  const only = rows.length === 1 ? rows[0]?.team : null;
  if (mode === "index" && typeof only === "string" && only !== "") text = `${only}: ${text}`;
  if (errors.length > 0) text += ` (${errors[0]})`;

  let kind: SummaryKind = "success";
  if (errors.length > 0 || (failed > 0 && added + updated === 0)) kind = "error";
  else if (bad.length > 0) kind = "info";
  return { text, kind };
}
