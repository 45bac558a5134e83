// What "Who is this?" decides without the screen: the roster it asks about,
// the button's face in each state, and the prediction rows it shows.
import type { EngineGate } from "../../engine/engineState";
import { gatedTitle } from "../../engine/engineState";

// processing_match_photo's answer, as far as the loupe reads it.
export interface MatchCandidate {
  face_index: number;
  quality: number;
  ocr_number: string | null;
  matched_subject_id: number | null;
  match_confidence: number | null;
  match_source: string;
  cascade_band: string;
  already_tagged: boolean;
  rejected: boolean;
}

export interface MatchPhotoResult {
  file_path: string;
  faces_detected: number;
  faces_scored: number;
  roster_size: number;
  candidates: MatchCandidate[];
}

// The folder's roster: the people assigned to the folder's job.
export interface Roster {
  subjectIds: number[];
  names: ReadonlyMap<number, string>;
}

export type WhoState =
  | { status: "idle" }
  | { status: "matching" }
  | { status: "done"; result: MatchPhotoResult }
  | { status: "failed"; error: string };

export const WHO_TITLE = "Ask Tagwise to predict who is in this photo. Nothing is written until you confirm a name.";
export const AGAIN_TITLE =
  "Match this photo against the folder's roster again — the prediction beside the photo is replaced.";
export const NO_ROSTER =
  "No one to match against: make a Tagwise job for this folder and assign its people first.";

export function whoButton(
  state: WhoState,
  gate: EngineGate,
  roster: Roster | null | undefined,
): { label: string; title: string | undefined; disabled: boolean } {
  if (state.status === "matching") return { label: "Matching…", title: WHO_TITLE, disabled: true };
  const again = state.status === "done";
  const label = again ? "Run again" : "Who is this?";
  if (gate.blocked) return { label, title: gatedTitle(gate), disabled: true };
  // Still reading the roster: the button waits for it.
  if (roster === undefined) return { label, title: again ? AGAIN_TITLE : WHO_TITLE, disabled: true };
  if (roster === null || roster.subjectIds.length === 0) return { label, title: NO_ROSTER, disabled: true };
  return { label, title: again ? AGAIN_TITLE : WHO_TITLE, disabled: false };
}

export interface PredictionRow {
  key: string;
  // "Face 1", or the jersey number read for a jersey-only suggestion.
  where: string;
  subjectId: number | null;
  name: string | null;
  // "87%", "jersey only", or null when no one matched.
  confidence: string | null;
  tagged: boolean;
  rejected: boolean;
}

const SOURCE_SHOWN = new Set(["auto_approved", "auto", "rejected", "ocr_only"]);

export function predictionRows(result: MatchPhotoResult, names: ReadonlyMap<number, string>): PredictionRow[] {
  let face = 0;
  return result.candidates.map((c) => {
    const jerseyOnly = c.match_source === "ocr_only";
    if (!jerseyOnly) face++;
    const id = SOURCE_SHOWN.has(c.match_source) ? c.matched_subject_id : null;
    const confidence = jerseyOnly
      ? "jersey only"
      : id !== null && c.match_confidence !== null && Number.isFinite(c.match_confidence)
        ? `${Math.round(c.match_confidence * 100)}%`
        : null;
    return {
      key: `${c.face_index}-${c.matched_subject_id ?? "none"}`,
      where: jerseyOnly ? `Jersey #${c.ocr_number ?? "?"}` : `Face ${face}`,
      subjectId: id,
      name: id === null ? null : (names.get(id) ?? `Subject #${id}`),
      confidence,
      tagged: c.already_tagged,
      rejected: c.rejected,
    };
  });
}

// The line above the rows: what was found, or why nothing is shown.
export function predictionSummary(result: MatchPhotoResult, rows: readonly PredictionRow[]): string {
  if (result.faces_detected === 0 && rows.length === 0) return "No faces found in this photo.";
  const faces = result.faces_detected === 1 ? "1 face" : `${result.faces_detected} faces`;
  const people = result.roster_size === 1 ? "1 person" : `${result.roster_size} people`;
  if (!rows.some((r) => r.subjectId !== null))
    return `${faces} found — nobody on the roster of ${people} matched.`;
  return `${faces} found, matched against ${people}.`;
}

// The people tags of a photo, as the loupe lists them beside the prediction.
export interface PeopleTag {
  id: number;
  tag_kind: string;
  subject_id: number | null;
  roster_code: string | null;
}

export function taggedPeople(
  tags: readonly PeopleTag[],
  names: ReadonlyMap<number, string>,
): { key: number; name: string; how: string }[] {
  const out: { key: number; name: string; how: string }[] = [];
  for (const t of tags) {
    if (t.tag_kind === "tagwise_subject" && t.subject_id !== null)
      out.push({ key: t.id, name: names.get(t.subject_id) ?? `Subject #${t.subject_id}`, how: "Tagwise" });
    else if (t.tag_kind === "csv_roster" && t.roster_code)
      out.push({ key: t.id, name: t.roster_code, how: "Roster code" });
  }
  return out;
}
