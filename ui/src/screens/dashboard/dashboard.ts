// What the dashboard derives from its five answers.
import type { Job } from "../../people/model";

export const SITE_URL = "https://lumora.example";
export const SITE_HOST = new URL(SITE_URL).host;
export const RECENT_CARDS = 4;

// The setting `browse_recent`: a JSON array of paths; anything else is ignored.
export function parseRecent(value: unknown): string[] {
  if (typeof value !== "string") return [];
  try {
    const list: unknown = JSON.parse(value);
    if (!Array.isArray(list)) return [];
    return list.filter((p): p is string => typeof p === "string" && p !== "");
  } catch {
    return [];
  }
}

// The first job of the list (latest shoot) for each trimmed source folder.
export function jobsByFolder(jobs: readonly Job[]): Map<string, Job> {
  const map = new Map<string, Job>();
  for (const job of jobs) {
    const folder = (job.source_folder ?? "").trim();
    if (folder !== "" && !map.has(folder)) map.set(folder, job);
  }
  return map;
}

export function folderName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export type BadgeTone = "muted" | "success" | "warning" | "accent";

export function statusBadge(job: Job | undefined): { text: string; tone: BadgeTone } {
  if (!job) return { text: "Not run yet", tone: "muted" };
  switch (job.status) {
    case "complete":
      return { text: "Delivered", tone: "success" };
    case "processing":
      return { text: "Processing", tone: "warning" };
    case "active":
      return { text: "Active", tone: "accent" };
    default:
      return { text: job.status, tone: "muted" };
  }
}

export interface DashboardData {
  organizations: number;
  jobs: Job[];
  subjects: number;
  // Faces whose match waits for a decision, over all jobs: what Review lists as
  // "Needs review".
  pendingReview: number;
  recent: string[];
}

// From the faces per source of every job; a photo without faces, or one not
// yet scanned, waits for no review.
export function facesAwaitingReview(sourceCounts: readonly (readonly [string, number])[]): number {
  return sourceCounts.reduce((n, [source, count]) => (source === "auto" ? n + count : n), 0);
}

export function recentCards(data: DashboardData): { path: string; job: Job | undefined }[] {
  const byFolder = jobsByFolder(data.jobs);
  return data.recent.slice(0, RECENT_CARDS).map((path) => ({ path, job: byFolder.get(path) }));
}

export function recentWithoutJob(data: DashboardData): number {
  const byFolder = jobsByFolder(data.jobs);
  return data.recent.filter((p) => !byFolder.has(p)).length;
}

// The folder the "Process" tile opens: the most recent one without a job.
export function firstWithoutJob(data: DashboardData): string | null {
  const byFolder = jobsByFolder(data.jobs);
  return data.recent.find((p) => !byFolder.has(p)) ?? null;
}
