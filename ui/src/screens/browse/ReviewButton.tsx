// The toolbar's "Review" for a folder with an identification job: matched of
// total, "Enhanced" for the cloud model; it opens the preview to identify.
import { useEffect, useState } from "react";
import { invoke } from "../../core/bridge";

interface Summary {
  total_photos: number;
  matched_photos: number;
  pending_photos: number;
  aws_enabled: boolean;
}

export function reviewTitle(job: { external_id: string }, s: Summary | null, enhanced: boolean): string {
  const model = " · model: " + (enhanced ? "Tagwise Enhanced" : "Tagwise");
  if (!s) return `Job ${job.external_id}${model}`;
  return (
    `${s.matched_photos} of ${s.total_photos} photos matched${model}` +
    (s.pending_photos > 0 ? ` · ${s.pending_photos} pending` : "")
  );
}

export function ReviewButton({ folder, onOpen }: { folder: string; onOpen: () => void }) {
  const [job, setJob] = useState<{ id: number; external_id: string; aws_enabled?: boolean } | null>(null);
  const [summary, setSummary] = useState<Summary | null>(null);
  useEffect(() => {
    let live = true;
    setJob(null);
    setSummary(null);
    void invoke<{ id: number; external_id: string; aws_enabled?: boolean }[]>("jobs_for_source_folder", {
      path: folder,
    })
      .then(async (jobs) => {
        const first = Array.isArray(jobs) ? jobs[0] : undefined;
        if (!live || !first) return;
        setJob(first);
        const s = await invoke<Summary>("processing_job_match_summary", { jobId: first.id });
        if (live) setSummary(s);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [folder]);
  if (!job) return null;
  const enhanced = Boolean(summary?.aws_enabled ?? job.aws_enabled);
  return (
    <button type="button" data-role="review" title={reviewTitle(job, summary, enhanced)} onClick={onOpen}>
      Review {summary ? `${summary.matched_photos}/${summary.total_photos}` : "—"}
      {enhanced && <span className="photo-badge">Enhanced</span>}
    </button>
  );
}
