// The Reports screen's rules: which rows show, the summary, the CSV rows and
// the suggested file name.

export interface SubjectPhotoCount {
  subject_id: number;
  external_id: string;
  display_name: string;
  team_or_group: string | null;
  jersey_number: string | null;
  is_staff: boolean;
  photo_count: number;
  job_count: number;
  last_seen: string | null;
}

export const STORAGE_HIDE_ZERO = "vyn-local.reports.hide-zero";
export const STORAGE_INCLUDE_STAFF = "vyn-local.reports.include-staff";

export const CSV_HEADER = ["Person ID", "Name", "Jersey #", "Team / Group", "Staff", "Photos", "Jobs", "Last seen"];

// The answer's order is kept.
export function shownRows(rows: readonly SubjectPhotoCount[], hideZero: boolean, includeStaff: boolean) {
  return rows.filter((r) => (includeStaff || !r.is_staff) && (!hideZero || r.photo_count > 0));
}

const s = (n: number) => (n === 1 ? "" : "s");

export function summaryText(rows: readonly SubjectPhotoCount[]): string {
  const photos = rows.reduce((sum, r) => sum + r.photo_count, 0);
  const people = rows.filter((r) => r.photo_count > 0).length;
  return `${people} people · ${photos.toLocaleString()} photo${s(photos)} (showing ${rows.length} row${s(rows.length)})`;
}

export function csvRows(rows: readonly SubjectPhotoCount[]): string[][] {
  return rows.map((r) => [
    r.external_id,
    r.display_name,
    r.jersey_number ?? "",
    r.team_or_group ?? "",
    r.is_staff ? "yes" : "",
    String(r.photo_count),
    String(r.job_count),
    r.last_seen ?? "",
  ]);
}

const two = (n: number) => String(n).padStart(2, "0");

export function csvFileName(organization: string | undefined, today: Date): string {
  const slug =
    (organization ?? "report")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "report";
  const date = `${today.getFullYear()}-${two(today.getMonth() + 1)}-${two(today.getDate())}`;
  return `${slug}-photos-per-person-${date}.csv`;
}

export const exportedText = (n: number) => `Exported ${n} row${s(n)}`;
