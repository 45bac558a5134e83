// What the Tagwise panel shows of a folder: its jobs, best first, each with
// the counts of its photos, and the Find faces runs still going.
import type { JobMatchSummary } from "../review/rules";
import type { Job, StatusCounts } from "../jobs/model";

export interface FolderJob {
  job: Job;
  // Either read may fail on its own; the job is still shown.
  summary: JobMatchSummary | null;
  counts: StatusCounts | null;
  // The people assigned to the job; none when the read failed.
  assigned: number | null;
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export async function loadFolderJobs(invoke: Invoke, folder: string): Promise<FolderJob[]> {
  const jobs = await invoke<Job[]>("jobs_for_source_folder", { path: folder });
  return Promise.all(
    (Array.isArray(jobs) ? jobs : []).map(async (job) => {
      const [summary, counts, assigned] = await Promise.all([
        invoke<JobMatchSummary>("processing_job_match_summary", { jobId: job.id }).catch(() => null),
        invoke<StatusCounts>("processing_status_counts", { jobId: job.id }).catch(() => null),
        invoke<unknown[]>("assignments_list_for_job", { jobId: job.id }).then(
          (rows) => (Array.isArray(rows) ? rows.length : null),
          () => null,
        ),
      ]);
      return { job, summary, counts, assigned };
    }),
  );
}

export function photosLine(summary: JobMatchSummary | null): string | null {
  if (!summary) return null;
  if (summary.total_photos === 0) return "No photos in this job yet.";
  const line = `${summary.matched_photos} of ${summary.total_photos} photos matched`;
  return summary.pending_photos > 0 ? `${line} · ${summary.pending_photos} waiting for Find faces` : line;
}

export const reviewRoute = (jobId: number, folder: string) =>
  `/review?job=${jobId}&from=${encodeURIComponent(folder)}`;

export function folderLabel(folder: string): string {
  const parts = folder.split(/[\\/]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? folder;
}

// A run outlives the panel that started it: reopened, the panel shows it
// still going and offers no second one.
const finding = new Set<number>();
const watchers = new Set<() => void>();
let version = 0;
const changed = () => {
  version++;
  for (const w of watchers) w();
};

export const findRuns = {
  running: (jobId: number) => finding.has(jobId),
  start(jobId: number): boolean {
    if (finding.has(jobId)) return false;
    finding.add(jobId);
    changed();
    return true;
  },
  end(jobId: number): void {
    if (finding.delete(jobId)) changed();
  },
  subscribe(watch: () => void): () => void {
    watchers.add(watch);
    return () => watchers.delete(watch);
  },
  version: () => version,
};
