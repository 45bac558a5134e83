// The Tagwise panel beside the Browse grid: the way from the open folder into
// its jobs. It lists the folder's jobs with their counts, makes a new job for
// the folder, and starts Find faces, Review, the workspace and Embed metadata.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { listenWhileMounted } from "../core/events";
import { invoke } from "../core/invoke";
import { gatedTitle, useEngineGate, type EngineGate } from "../engine/engineState";
import { EmbedMetadataControls } from "../review/EmbedMetadata";
import type { TagwisePanelProps } from "../screens/browse/browseHooks";
import { JobEditDialog } from "../screens/jobs/JobEditDialog";
import { Modal } from "../services/modal/Modal";
import {
  atRiskText,
  detectMessage,
  errorText,
  facesLine,
  NOBODY_ASSIGNED,
  progressView,
  scanMessage,
  type DecisionsAtRisk,
  type DetectAnswer,
  type DetectionProgress,
  type Job,
  type Organization,
  type ScanAnswer,
} from "../jobs/model";
import { useToast } from "../services/toast/ToastProvider";
import { findRuns, folderLabel, loadFolderJobs, photosLine, reviewRoute, type FolderJob } from "./panel";
import "./tagwise.css";

function RunProgress({ progress }: { progress: DetectionProgress | null }) {
  const view = progressView(progress);
  if (!progress || !view) return null;
  return (
    <div className="vyn-progress tagwise-progress" role="status">
      <progress max={100} value={view.percent} />
      <span>{view.counts}</span>
      <span>{view.percent}%</span>
      <span className="vyn-muted">{view.name}</span>
      <span className="vyn-small">{facesLine(progress)}</span>
    </div>
  );
}

function JobCard(props: {
  entry: FolderJob;
  folder: string;
  running: boolean;
  progress: DetectionProgress | null;
  engine: EngineGate;
  onFindFaces: (job: Job) => void;
  onChanged: () => void;
}) {
  const { job, summary, counts } = props.entry;
  const navigate = useNavigate();
  const line = photosLine(summary);
  return (
    <article className="tagwise-job" data-job-id={job.id}>
      <button
        type="button"
        className="tagwise-job-name"
        title="Open the job page: its people, settings and photos"
        onClick={() => navigate(`/jobs/${job.id}`)}
      >
        {job.name}
      </button>
      <span className="vyn-muted vyn-small">
        <span className="vyn-mono">{job.external_id}</span> · {job.status}
      </span>
      {line && <span className="tagwise-counts">{line}</span>}
      {props.entry.assigned === 0 && (
        <p className="vyn-warning vyn-small" data-testid="nobody-assigned">
          {NOBODY_ASSIGNED}
        </p>
      )}
      <div className="tagwise-actions">
        <button
          type="button"
          className="vyn-primary"
          disabled={props.running || props.engine.blocked}
          aria-busy={props.running}
          title={gatedTitle(
            props.engine,
            "Add the folder's new photos to the job, then find and match the faces in them",
          )}
          onClick={() => props.onFindFaces(job)}
        >
          {props.running ? "Finding faces…" : "Find faces"}
        </button>
        <button type="button" onClick={() => navigate(reviewRoute(job.id, props.folder))}>
          Review
        </button>
        <button
          type="button"
          onClick={() => navigate(`/jobs/${job.id}/workspace`, { state: { origin: "browse" } })}
        >
          Open workspace
        </button>
        <EmbedMetadataControls jobId={job.id} matchedCount={counts?.matched ?? 0} onFinished={props.onChanged} />
      </div>
      {props.running && <RunProgress progress={props.progress} />}
    </article>
  );
}

export function TagwisePanel({ folder, recursive, onClose }: TagwisePanelProps) {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [jobs, setJobs] = useState<FolderJob[] | null>(null);
  const [organizations, setOrganizations] = useState<Organization[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const [creating, setCreating] = useState(false);
  const [progress, setProgress] = useState<DetectionProgress | null>(null);
  // A run that starts or ends, here or in a panel closed since, reloads the counts.
  const runs = useSyncExternalStore(findRuns.subscribe, findRuns.version);
  const reload = useCallback(() => setVersion((v) => v + 1), []);
  const engine = useEngineGate();

  // Another folder starts from nothing; a reload of the same one keeps the
  // cards until the fresh counts arrive.
  useEffect(() => setJobs(null), [folder]);
  useEffect(() => {
    let live = true;
    Promise.all([loadFolderJobs(invoke, folder), invoke<Organization[]>("organizations_list")]).then(
      ([list, orgs]) => {
        if (!live) return;
        setJobs(list);
        setOrganizations(Array.isArray(orgs) ? orgs : []);
        setFailure(null);
      },
      (err) => live && setFailure(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [folder, version, runs]);

  useEffect(
    () => listenWhileMounted<DetectionProgress>("detection-progress", ({ payload }) => setProgress(payload)),
    [],
  );

  // A run that would look again at photos with review decisions asks first.
  const [atRisk, setAtRisk] = useState<{ job: Job; risk: DecisionsAtRisk } | null>(null);

  const findFaces = async (job: Job, asked = false) => {
    if (!findRuns.start(job.id)) return;
    setProgress(null);
    try {
      // Photos added to the folder since the job was made join it first.
      try {
        await invoke<ScanAnswer>("processing_scan_folder", { jobId: job.id, folder, recursive });
      } catch (err) {
        showToast(`Scan failed: ${errorText(err)}`, "error");
        return;
      }
      if (!asked) {
        const risk = await invoke<DecisionsAtRisk>("processing_detect_decisions_at_risk", { jobId: job.id }).catch(
          () => null,
        );
        if (risk && risk.decisions > 0) {
          setAtRisk({ job, risk });
          return;
        }
      }
      try {
        const answer = await invoke<DetectAnswer>("processing_detect_job", { jobId: job.id });
        const m = detectMessage(answer);
        showToast(m.text, m.tone);
      } catch (err) {
        showToast(`Find faces failed: ${errorText(err)}`, "error");
      }
    } finally {
      findRuns.end(job.id);
    }
  };

  // The new job takes the folder's photos at once, so its counts mean something.
  const fill = async (job: Job) => {
    try {
      const answer = await invoke<ScanAnswer>("processing_scan_folder", { jobId: job.id, folder, recursive });
      showToast(scanMessage(answer), "success");
    } catch (err) {
      showToast(`Scan failed: ${errorText(err)}`, "error");
    }
    reload();
  };

  const noOrganization = jobs !== null && organizations.length === 0;
  return (
    <aside className="tagwise-panel" aria-label="Tagwise" data-testid="tagwise-panel">
      <header className="tagwise-head">
        <div className="tagwise-title">
          <h4>Tagwise</h4>
          <span className="vyn-muted vyn-small tagwise-folder" title={folder}>
            {folderLabel(folder)}
          </span>
        </div>
        <button type="button" aria-label="Close Tagwise" title="Close Tagwise" onClick={onClose}>
          ×
        </button>
      </header>
      {failure !== null ? (
        <p className="vyn-danger-text">Failed to load: {failure}</p>
      ) : jobs === null ? (
        <p className="vyn-muted">Loading…</p>
      ) : (
        <>
          {jobs.length === 0 && <p className="vyn-muted">No Tagwise job for this folder yet.</p>}
          {jobs.map((entry) => (
            <JobCard
              key={entry.job.id}
              entry={entry}
              folder={folder}
              running={findRuns.running(entry.job.id)}
              progress={progress}
              engine={engine}
              onFindFaces={(job) => void findFaces(job)}
              onChanged={reload}
            />
          ))}
          {noOrganization && (
            <p className="vyn-muted">
              A job belongs to an organization: add one and its people first.{" "}
              <button type="button" onClick={() => navigate("/subjects")}>
                Tagwise People
              </button>
            </p>
          )}
          <button
            type="button"
            className={jobs.length === 0 ? "vyn-primary" : undefined}
            disabled={noOrganization}
            title="Make a job for the photos of this folder"
            onClick={() => setCreating(true)}
          >
            New job
          </button>
        </>
      )}
      {atRisk && (
        <Modal
          title="Find faces in changed photos?"
          onClose={() => setAtRisk(null)}
          actions={
            <>
              <button type="button" onClick={() => setAtRisk(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="vyn-primary"
                onClick={() => {
                  const { job } = atRisk;
                  setAtRisk(null);
                  void findFaces(job, true);
                }}
              >
                Find faces
              </button>
            </>
          }
        >
          <p>{atRiskText(atRisk.risk)}</p>
        </Modal>
      )}
      {creating && (
        <JobEditDialog
          job={null}
          organizations={organizations}
          organizationId={organizations.length === 1 ? organizations[0].id : null}
          sourceFolder={folder}
          onClose={() => setCreating(false)}
          onSaved={(job) => void fill(job)}
        />
      )}
    </aside>
  );
}
