// The pure rules of the job page and its dialogs: filters and manual marks,
// the texts that carry counts, and the payloads built from what was typed.
import { nextNumberAfterPrefix, paddedNumber } from "../core/prefixNumber";
import type { JobPhoto, JobRecord, StatusCounts, Subject } from "./model";

export interface AssignmentRow {
  id: number;
  job_id: number;
  subject_id: number;
  stamp_value: string;
  secondary_code: string | null;
  subject_external_id: string;
  subject_display_name: string;
}

export const JOB_CHIPS = ["all", "pending", "matched", "embedded", "unmatched", "error", "skipped"];

export function chipCount(counts: StatusCounts | null, chip: string): number {
  if (!counts) return 0;
  const key = chip === "all" ? "total" : chip;
  return (counts as unknown as Record<string, number | undefined>)[key] ?? 0;
}

export interface ManualMarks {
  approved: boolean;
  added: boolean;
}

export interface JobFilter {
  status: string;
  approved: boolean;
  added: boolean;
}

export function visibleJobPhotos(
  photos: readonly JobPhoto[],
  filter: JobFilter,
  marks: ReadonlyMap<number, ManualMarks> | null,
): JobPhoto[] {
  return photos.filter((p) => {
    if (filter.status !== "all" && p.status !== filter.status) return false;
    const m = marks?.get(p.id);
    if (filter.approved && !m?.approved) return false;
    if (filter.added && !m?.added) return false;
    return true;
  });
}

// A photo's reads that fail leave it unmarked.
export function manualMarks(
  faces: readonly { match_source: string | null }[] | null,
  subjects: readonly { source: string | null }[] | null,
): ManualMarks {
  return {
    approved: (faces ?? []).some((f) => f.match_source === "confirmed"),
    added: (subjects ?? []).some((s) => s.source === "manual"),
  };
}

export function workspaceIndex(
  all: readonly JobPhoto[],
  visible: readonly JobPhoto[],
  photo: JobPhoto,
): number {
  const i = all.findIndex((p) => p.id === photo.id);
  return i >= 0 ? i : visible.findIndex((p) => p.id === photo.id);
}

export function emptyViewHint(jobHasPhotos: boolean): string {
  return jobHasPhotos ? "Try a different filter." : "Add a folder to the job via the Workspace.";
}

const word = (n: number, one: string, many: string) => (n === 1 ? one : many);

export const assignmentsLine = (assigned: number, subjects: number) =>
  `${assigned} of ${subjects} ${word(subjects, "subject", "subjects")} assigned.`;


// --- Assignment dialog ----------------------------------------------------------

export function unassignedSubjects(
  subjects: readonly Subject[],
  assignments: readonly AssignmentRow[],
): Subject[] {
  const taken = new Set(assignments.map((a) => a.subject_id));
  return subjects.filter((s) => !taken.has(s.id));
}

export function assignmentProblem(subjectId: number | null, stampValue: string): string | null {
  if (subjectId === null) return "Select a subject";
  if (stampValue.trim() === "") return "Person-Event ID is required";
  return null;
}

export const trimOrNull = (text: string | null | undefined): string | null => {
  const t = (text ?? "").trim();
  return t === "" ? null : t;
};

// --- Job dialog -------------------------------------------------------------------

export const JOB_STATUSES = ["draft", "active", "processing", "complete", "archived"];

export interface JobForm {
  external_id: string;
  name: string;
  organization_id: number | null;
  shoot_date: string;
  status: string;
  notes: string;
}

export function jobFormOf(job: JobRecord | null, organizationId: number | null): JobForm {
  return {
    external_id: job?.external_id ?? "",
    name: job?.name ?? "",
    organization_id: job?.organization_id ?? organizationId,
    shoot_date: job?.shoot_date ?? "",
    status: job?.status ?? "draft",
    notes: job?.notes ?? "",
  };
}

export function jobFormProblem(form: JobForm): string | null {
  if (form.external_id.trim() === "") return "Job ID is required";
  if (form.name.trim() === "") return "Name is required";
  if (form.organization_id === null) return "Organization is required";
  return null;
}

export function jobUpdatePayload(job: JobRecord, form: JobForm) {
  return {
    id: job.id,
    external_id: form.external_id.trim(),
    name: form.name.trim(),
    shoot_date: trimOrNull(form.shoot_date),
    status: form.status,
    // Sent back as loaded: an absent value would clear them.
    source_folder: job.source_folder,
    notes: trimOrNull(form.notes),
    stamp_templates: job.stamp_templates,
    aws_enabled: job.aws_enabled,
  };
}

// A job made for a folder (from Browse) records it as its source.
export function jobCreatePayload(form: JobForm, sourceFolder: string | null = null) {
  return {
    external_id: form.external_id.trim(),
    name: form.name.trim(),
    organization_id: form.organization_id,
    shoot_date: trimOrNull(form.shoot_date),
    source_folder: sourceFolder,
    notes: trimOrNull(form.notes),
  };
}

// --- Assign by category --------------------------------------------------------------

export interface BulkRow {
  subject: Subject;
  stampValue: string;
  secondaryCode: string;
}

export const subjectsCount = (n: number) => `${n} ${word(n, "subject", "subjects")}`;

export interface Numbering {
  prefix: string;
  next: bigint;
  padding: number;
}

export function numberingOf(prefix: string, existing: readonly string[], padding: number): Numbering {
  return { prefix, next: nextNumberAfterPrefix(prefix, existing), padding };
}

export function firstIdLine(n: Numbering): string {
  let line = `First ID will be ${n.prefix}${paddedNumber(n.next, n.padding)}`;
  if (n.next > 1n) line += ` (${n.next - 1n} existing IDs with this prefix)`;
  return line;
}

export function proposeRows(
  subjects: readonly Subject[],
  ownIds: boolean,
  numbering: Numbering,
): BulkRow[] {
  return subjects.map((subject, i) => ({
    subject,
    stampValue: ownIds
      ? subject.external_id
      : numbering.prefix + paddedNumber(numbering.next + BigInt(i), numbering.padding),
    secondaryCode: "",
  }));
}

export function bulkProblem(rows: readonly BulkRow[]): string | null {
  if (rows.length === 0) return "Nothing to assign";
  const seen = new Set<string>();
  for (const r of rows) {
    const id = r.stampValue.trim();
    if (id === "") return `${r.subject.display_name}: Person-Event ID is required`;
    const key = id.toLowerCase();
    if (seen.has(key)) return `Duplicate Person-Event ID in batch: ${id}`;
    seen.add(key);
  }
  return null;
}

export function bulkItems(jobId: number, rows: readonly BulkRow[]) {
  return rows.map((r) => ({
    job_id: jobId,
    subject_id: r.subject.id,
    stamp_value: r.stampValue.trim(),
    secondary_code: trimOrNull(r.secondaryCode),
  }));
}

export interface BulkAnswer {
  created: number;
  skipped_duplicate: number;
  errored: number;
}

export function bulkMessage(a: BulkAnswer): { text: string; error: boolean } {
  let text = `Created ${a.created}`;
  if (a.skipped_duplicate > 0) text += ` · ${a.skipped_duplicate} already assigned`;
  if (a.errored > 0) text += ` · ${a.errored} errored`;
  return { text, error: a.errored > 0 };
}

export const readyLine = (n: number) =>
  `${subjectsCount(n)} ready to assign. Edit Person-Event ID and Secondary Code per row before clicking Assign.`;

export const DELETE_LIST = (assignments: number) => [
  `All job assignments (${assignments})`,
  "The photo log (every scanned photo's processing status)",
  'All face detections from "Find faces" runs',
  "The per-job template override, if any",
];
export const DELETE_INTRO = "This permanently removes this job and everything attached to it:";
export const DELETE_OUTRO =
  "Photos on disk are not touched. Subjects + their enrolled embeddings stay too — only this job's record is removed.";
