// The Process page's stamping controls: the "Embed metadata (N)" button, its
// confirmation and the run's progress bar.
import { useEffect, useState } from "react";
import { invoke } from "../core/invoke";
import { errorText } from "../people/model";
import { listenWhileMounted } from "../core/events";
import { Modal } from "../services/modal/Modal";
import { useToast } from "../services/toast/ToastProvider";
import { embedNotice, progressPercent, type EmbedResult, type ProcessingProgress } from "./rules";
import "./review.css";


export interface EmbedMetadataControlsProps {
  // The job whose photos are stamped; null disables the button.
  jobId: number | null;
  // Photos of the job in the matched state.
  matchedCount: number;
  // Called after every run, to reload the job's photos and counts.
  onFinished: () => void;
}

export function useEmbedJob(jobId: number | null, onFinished: () => void) {
  const { showToast } = useToast();
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ProcessingProgress | null>(null);

  useEffect(
    () => listenWhileMounted<ProcessingProgress>("processing-progress", ({ payload }) => setProgress(payload)),
    [],
  );

  const run = async () => {
    if (jobId === null) return;
    setRunning(true);
    setProgress(null);
    try {
      const result = await invoke<EmbedResult>("processing_embed_job", { jobId });
      const notice = embedNotice(result);
      showToast(notice.text, notice.type);
      onFinished();
    } catch (err) {
      showToast(`Embed failed: ${errorText(err)}`, "error");
    } finally {
      setRunning(false);
    }
  };
  return { running, progress, run };
}

export function EmbedProgressBar({ progress }: { progress: ProcessingProgress }) {
  const pct = progressPercent(progress);
  const name = progress.current_path.split("/").pop() ?? "";
  return (
    <div className="vyn-embed-progress" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
      <div className="vyn-embed-progress-track">
        <div className="vyn-embed-progress-fill" style={{ width: `${pct}%` }} />
      </div>
      <span>
        {progress.completed} / {progress.total}
      </span>{" "}
      <span>{pct}%</span> <span className="vyn-muted">{name}</span>
    </div>
  );
}

export function EmbedConfirmDialog(props: { count: number; onCancel: () => void; onEmbed: () => void }) {
  return (
    <Modal
      title="Embed metadata?"
      onClose={props.onCancel}
      onEnter={props.onEmbed}
      actions={
        <>
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={props.onEmbed}>
            Embed now
          </button>
        </>
      }
    >
      <p>
        ExifTool will write metadata into every photo currently in the <b>matched</b> state ({props.count} photos). RAW
        files get an <code>.xmp</code> sidecar instead of being modified.
      </p>
      <p className="vyn-muted">
        <small>
          Backups are not created — make sure you have your usual workflow safety net in place before running.
        </small>
      </p>
    </Modal>
  );
}

export function EmbedMetadataControls({ jobId, matchedCount, onFinished }: EmbedMetadataControlsProps) {
  const { running, progress, run } = useEmbedJob(jobId, onFinished);
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button
        type="button"
        className={running ? "vyn-primary vyn-busy" : "vyn-primary"}
        disabled={matchedCount === 0 || jobId === null || running}
        aria-busy={running}
        onClick={() => setAsking(true)}
      >
        Embed metadata ({matchedCount})
      </button>
      {running && progress && <EmbedProgressBar progress={progress} />}
      {asking && (
        <EmbedConfirmDialog
          count={matchedCount}
          onCancel={() => setAsking(false)}
          onEmbed={() => {
            setAsking(false);
            void run();
          }}
        />
      )}
    </>
  );
}
