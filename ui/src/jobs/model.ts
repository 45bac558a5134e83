// Records of the job and processing commands, and the pure rules of the
// Process page: selection, filters, and the texts that carry counts.
import type { Job, Organization, Subject } from "../people/model";

export type { Job, Organization, Subject };

export interface JobRecord extends Job {
  notes: string | null;
  stamp_templates: string | null;
  aws_enabled: boolean;
}

export interface JobPhoto {
  id: number;
  job_id: number;
  file_path: string;
  status: string;
  error_message?: string | null;
}

export interface StatusCounts {
  total: number;
  pending: number;
  matched: number;
  embedded: number;
  unmatched: number;
  error: number;
  skipped: number;
}

export interface PhotoSubjectRow {
  photo_id: number;
  subject_id: number;
  source: string;
}

export interface Progress {
  total: number;
  completed: number;
  current_path?: string | null;
}

export interface DetectionProgress extends Progress {
  current_faces?: number;
  current_auto_approved?: number;
  current_review?: number;
}

export interface ScanAnswer {
  total_seen: number;
  inserted: number;
  already_present: number;
  skipped_unsupported: number;
  // Of the unsupported files, the XMP sidecars.
  skipped_sidecars?: number;
}

export interface DetectAnswer {
  // Photos the run looked at: a run keeps unchanged photos as they are.
  total_photos?: number;
  faces_total: number;
  processed: number;
  auto_approved: number;
  review: number;
  unmatched: number;
  errored: number;
  // Faces of kept photos matched again against the job's people, by their new decision.
  rematched?: number;
  rematched_auto_approved?: number;
  rematched_review?: number;
  rematched_unmatched?: number;
  // The people the run could name: those with a reference photo.
  people?: number;
  // Review decisions on photos found again: kept on the same faces, or dropped.
  decisions_kept?: number;
  decisions_dropped?: number;
}

export interface EffectiveTemplates {
  source: string;
  set: { fields: { enabled: boolean }[] };
}

export const STORAGE_SELECTED_JOB = "vyn-local.process.selected-job";

export const KNOWN_STATUSES = ["pending", "matched", "embedded", "unmatched", "error", "skipped"];

// The class of a status badge; any other status is drawn like pending.
export function statusTone(status: string): string {
  return KNOWN_STATUSES.includes(status) ? status : "pending";
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function fileName(path: string | null | undefined): string {
  if (!path) return "";
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

const s = (n: number) => (n === 1 ? "" : "s");

// --- Process page -------------------------------------------------------------

export type ProcessFilter = "all" | "pending" | "matched" | "embedded" | "unmatched" | "error";

// Scanned photos that name nobody have a chip of their own, so the chips add
// up to the total.
export const PROCESS_CHIPS: { label: string; filter: ProcessFilter; count: keyof StatusCounts }[] =
  [
    { label: "Total", filter: "all", count: "total" },
    { label: "Pending", filter: "pending", count: "pending" },
    { label: "Matched", filter: "matched", count: "matched" },
    { label: "Embedded", filter: "embedded", count: "embedded" },
    { label: "Unmatched", filter: "unmatched", count: "unmatched" },
    { label: "Errored", filter: "error", count: "error" },
  ];

export function jobOptionDetail(job: Job, organizations: readonly Organization[]): string {
  const org = organizations.find((o) => o.id === job.organization_id);
  return `${org ? org.name : "—"} · ${job.external_id}`;
}

export function templatesLine(effective: EffectiveTemplates): string {
  const from =
    effective.source === "job"
      ? "this job's override"
      : effective.source === "organization"
        ? "organization override"
        : "app default";
  const n = effective.set.fields.filter((f) => f.enabled).length;
  return `Templates resolving from: ${from} · ${n} field(s) enabled`;
}

export function visibleByStatus<P extends { status: string }>(
  photos: readonly P[],
  filter: string,
): P[] {
  return filter === "all" ? [...photos] : photos.filter((p) => p.status === filter);
}

// A click toggles one tile; a shift-click with something selected adds every
// visible tile between it and the first visible selected one.
export function clickSelection(
  selection: ReadonlySet<number>,
  visibleIds: readonly number[],
  clicked: number,
  shift: boolean,
): Set<number> {
  const next = new Set(selection);
  if (shift && selection.size > 0) {
    const anchor = visibleIds.findIndex((id) => selection.has(id));
    const at = visibleIds.indexOf(clicked);
    if (anchor >= 0 && at >= 0) {
      const [from, to] = anchor < at ? [anchor, at] : [at, anchor];
      for (let i = from; i <= to; i++) next.add(visibleIds[i]);
      return next;
    }
  }
  if (next.has(clicked)) next.delete(clicked);
  else next.add(clicked);
  return next;
}

export const tagButtonLabel = (n: number) => `Tag ${n} photo${s(n)}…`;

// Sidecars among the unsupported files are named: they belong to their photos.
export function scanMessage(a: ScanAnswer): string {
  const sidecars = a.skipped_sidecars ?? 0;
  const what = sidecars > 0 ? ` (${sidecars} XMP sidecar${s(sidecars)})` : "";
  return `Scanned ${a.total_seen} files: ${a.inserted} new, ${a.already_present} already known, ${a.skipped_unsupported} unsupported${what}.`;
}

export const NOTHING_TO_DETECT = "No new or changed photos: every photo keeps its faces and decisions.";

// The faces split into auto-matched, in review and unmatched, which add up to
// the faces found; the run's review count also holds the jersey-number
// suggestions, which are no faces and are named apart.
export const NOBODY_TO_NAME =
  "Nobody in this job has a reference photo, so no face was named: assign the team on the job page " +
  "(Settings → “+ Assign by category…”), then press Find faces again.";

export const NOBODY_ASSIGNED =
  "Nobody is assigned to this job yet: Find faces finds the faces but names no one until the team is " +
  "assigned on the job page.";

export const rematchText = (a: DetectAnswer) =>
  `Matched ${a.rematched ?? 0} kept face(s) again against the job's people: ` +
  `${a.rematched_auto_approved ?? 0} auto-matched · ${a.rematched_review ?? 0} in review · ` +
  `${a.rematched_unmatched ?? 0} unmatched.`;

export interface DecisionsAtRisk {
  photos: number;
  decisions: number;
}

export const atRiskText = (r: DecisionsAtRisk) =>
  `${r.photos} photo(s) changed since their faces were found, with ${r.decisions} review decision(s): ` +
  "Find faces looks at them again, and a decision stays only on a face found again at the same place.";

export const droppedText = (n: number) =>
  `${n} review decision(s) dropped: their faces were not found again in the changed photo(s).`;

// tone is the toast's: a run that named nobody, or dropped decisions, is no
// success however well it went.
export function detectMessage(a: DetectAnswer): { text: string; error: boolean; tone: "success" | "info" | "error" } {
  const rematched = a.rematched ?? 0;
  const dropped = a.decisions_dropped ?? 0;
  const nobody = a.people === 0;
  const sentences: string[] = [];
  if (a.total_photos !== 0) {
    const reviewFaces = Math.max(0, a.faces_total - a.auto_approved - a.unmatched);
    const suggestions = Math.max(0, a.review - reviewFaces);
    const parts = [
      `Detected ${a.faces_total} face(s) across ${a.processed} photo(s).`,
      `${a.auto_approved} auto-matched`,
      `${reviewFaces} in review`,
      `${a.unmatched} unmatched`,
    ];
    if (suggestions > 0) parts.push(`${suggestions} jersey-number suggestion(s)`);
    if (a.errored > 0) parts.push(`${a.errored} errored`);
    sentences.push(parts.join(" · "));
  }
  if (a.total_photos === 0 && rematched === 0) sentences.push(NOTHING_TO_DETECT);
  if (rematched > 0) sentences.push(rematchText(a));
  if (dropped > 0) sentences.push(droppedText(dropped));
  if (nobody) sentences.push(NOBODY_TO_NAME);
  // The counts end without a stop of their own; a sentence after them needs one.
  if (a.total_photos !== 0 && sentences.length > 1) sentences[0] += ".";
  const error = a.errored > 0;
  const tone = error ? "error" : nobody || dropped > 0 ? "info" : "success";
  return { text: sentences.join(" "), error, tone };
}

// Review decisions a full re-run drops, from the job's faces per source.
export const DECIDED_SOURCES = ["confirmed", "reassigned", "rejected"];

export function decisionCount(sourceCounts: readonly (readonly [string, number])[]): number {
  return sourceCounts.reduce((n, [source, count]) => (DECIDED_SOURCES.includes(source) ? n + count : n), 0);
}

export const fullRunText = (photos: number, decisions: number) =>
  `A full re-run finds faces in all ${photos} photo(s) again and drops ${decisions} review decision(s): ` +
  "the faces you confirmed, reassigned or rejected.";

export interface ProgressView {
  counts: string;
  percent: number;
  name: string;
}

export function progressView(p: Progress | null): ProgressView | null {
  if (!p || !(p.total > 0)) return null;
  const percent = Math.min(100, Math.round((p.completed / p.total) * 100));
  return { counts: `${p.completed} / ${p.total}`, percent, name: fileName(p.current_path) };
}

export function facesLine(p: DetectionProgress): string {
  return [
    `Faces: ${p.current_faces ?? 0}`,
    `auto ${p.current_auto_approved ?? 0}`,
    `review ${p.current_review ?? 0}`,
  ].join(" · ");
}

