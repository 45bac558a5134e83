// The Process page: one job at a time — add a folder of photos, find and
// match faces, tag photos by hand and write the metadata.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { listenWhileMounted } from "../../core/events";
import { invoke } from "../../core/invoke";
import { openFolderDialog } from "../../core/nativeDialogs";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { gatedTitle, useEngineGate } from "../../engine/engineState";
import { AssignSubjectsDialog } from "../../review/AssignSubjectsDialog";
import { EmbedMetadataControls } from "../../review/EmbedMetadata";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import {
  clickSelection,
  decisionCount,
  detectMessage,
  errorText,
  facesLine,
  fileName,
  fullRunText,
  jobOptionDetail,
  PROCESS_CHIPS,
  progressView,
  scanMessage,
  statusTone,
  STORAGE_SELECTED_JOB,
  tagButtonLabel,
  templatesLine,
  visibleByStatus,
  type DetectAnswer,
  type DetectionProgress,
  type EffectiveTemplates,
  type Job,
  type JobPhoto,
  type Organization,
  type PhotoSubjectRow,
  type ProcessFilter,
  type Progress,
  type ScanAnswer,
  type StatusCounts,
  type Subject,
} from "../../jobs/model";
import { PhotoTile } from "./PhotoTile";
import "./jobs.css";

export interface TagDialogProps {
  photoIds: number[];
  subjects: Subject[];
  // The current tags when exactly one photo is selected, else none.
  initialSubjectIds: number[];
  onClose: () => void;
  // After a save or clear: the page closes the dialog and refreshes.
  onStored: () => void;
}

export interface EmbedControlsProps {
  jobId: number;
  matched: number;
  // After every run: the page reloads the job's photos and counts.
  onFinish: () => void;
}

export function TagDialog(props: TagDialogProps) {
  return (
    <AssignSubjectsDialog
      photoIds={props.photoIds}
      subjects={props.subjects}
      initialSubjectIds={props.initialSubjectIds}
      onClose={props.onClose}
      onSaved={props.onStored}
    />
  );
}

export function EmbedButton(props: EmbedControlsProps) {
  return <EmbedMetadataControls jobId={props.jobId} matchedCount={props.matched} onFinished={props.onFinish} />;
}

function ProgressBar({ progress }: { progress: Progress | null }) {
  const view = progressView(progress);
  if (!view) return null;
  return (
    <div className="vyn-progress" role="status">
      <progress max={100} value={view.percent} />
      <span>{view.counts}</span>
      <span>{view.percent}%</span>
      <span className="vyn-muted">{view.name}</span>
    </div>
  );
}

function JobPicker(props: {
  jobs: Job[];
  organizations: Organization[];
  selected: number | null;
  onPick: (id: number) => void;
}) {
  const [open, setOpen] = useState(false);
  const picker = useRef<HTMLDivElement>(null);
  const job = props.jobs.find((j) => j.id === props.selected);
  // The list closes on Escape or a click anywhere else.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setOpen(false);
    };
    const onDown = (e: MouseEvent) => {
      if (!picker.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onDown);
    };
  }, [open]);
  return (
    <div className="vyn-job-picker" ref={picker}>
      <span id="vyn-process-job-label">Job</span>{" "}
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby="vyn-process-job-label"
        data-job-picker=""
        onClick={() => setOpen((o) => !o)}
      >
        {job ? job.name : "Select a job…"}
      </button>
      {open && (
        <ul className="vyn-job-options" role="listbox" aria-label="Job">
          {props.jobs.map((j) => (
            <li
              key={j.id}
              role="option"
              aria-selected={j.id === props.selected}
              data-job-id={j.id}
              onClick={() => {
                setOpen(false);
                props.onPick(j.id);
              }}
            >
              <span>{j.name}</span>
              <span className="vyn-muted vyn-small">{jobOptionDetail(j, props.organizations)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// A full re-run drops the job's review decisions: it says how many first.
function FullRunDialog(props: { photos: number; decisions: number; onCancel: () => void; onRun: () => void }) {
  return (
    <Modal
      title="Find faces in every photo again?"
      onClose={props.onCancel}
      actions={
        <>
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className={props.decisions > 0 ? "vyn-danger" : "vyn-primary"} onClick={props.onRun}>
            Run again
          </button>
        </>
      }
    >
      <p>{fullRunText(props.photos, props.decisions)}</p>
      <p className="vyn-muted">
        <small>Find faces keeps every decision and looks only at new and changed photos.</small>
      </p>
    </Modal>
  );
}

function rememberedJob(): number | null {
  const text = storageGet(STORAGE_SELECTED_JOB);
  const n = text === null ? NaN : Number(text);
  return Number.isInteger(n) ? n : null;
}

export function ProcessScreen(props: {
  TagDialogComponent?: ComponentType<TagDialogProps>;
  EmbedControls?: ComponentType<EmbedControlsProps>;
}) {
  const { TagDialogComponent = TagDialog, EmbedControls = EmbedButton } = props;
  const { showToast } = useToast();
  const [jobs, setJobs] = useState<Job[]>([]);
  const [organizations, setOrganizations] = useState<Organization[]>([]);
  const [jobId, setJobId] = useState<number | null>(null);
  const [photos, setPhotos] = useState<JobPhoto[]>([]);
  const [counts, setCounts] = useState<StatusCounts | null>(null);
  const [subjects, setSubjects] = useState<Subject[]>([]);
  const [tags, setTags] = useState<Map<number, number[]>>(new Map());
  const [templates, setTemplates] = useState<EffectiveTemplates | null>(null);
  const [filter, setFilter] = useState<ProcessFilter>("all");
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [loading, setLoading] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [finding, setFinding] = useState(false);
  const engine = useEngineGate();
  const [detectProgress, setDetectProgress] = useState<DetectionProgress | null>(null);
  const [tagging, setTagging] = useState(false);
  // The decisions a full re-run would drop, while its question is open.
  const [fullRunDecisions, setFullRunDecisions] = useState<number | null>(null);
  const live = useRef(true);
  const refreshRun = useRef(0);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(
    () => listenWhileMounted<DetectionProgress>("detection-progress", (e) => setDetectProgress(e.payload)),
    [],
  );

  useEffect(() => {
    Promise.all([invoke<Job[]>("jobs_list"), invoke<Organization[]>("organizations_list")]).then(
      ([j, o]) => {
        if (!live.current) return;
        setJobs(j);
        setOrganizations(o);
        const remembered = rememberedJob();
        if (remembered !== null && j.some((x) => x.id === remembered)) setJobId(remembered);
        else if (storageGet(STORAGE_SELECTED_JOB) !== null) storageRemove(STORAGE_SELECTED_JOB);
      },
      (err) => live.current && showToast(`Failed to load: ${errorText(err)}`, "error"),
    );
  }, [showToast]);

  const job = jobs.find((j) => j.id === jobId) ?? null;
  const chosen = job?.id ?? null;
  const orgId = job?.organization_id ?? null;

  const refresh = useCallback(async () => {
    if (chosen === null) return;
    const run = ++refreshRun.current;
    setLoading(true);
    try {
      const [list, c, subs] = await Promise.all([
        invoke<JobPhoto[]>("processing_list_photos", { jobId: chosen }),
        invoke<StatusCounts>("processing_status_counts", { jobId: chosen }),
        invoke<Subject[]>("subjects_list_by_org", { organizationId: orgId }),
      ]);
      const rows = await Promise.all(
        list.map((p) =>
          invoke<PhotoSubjectRow[]>("processing_list_photo_subjects", { photoId: p.id }),
        ),
      );
      if (!live.current || run !== refreshRun.current) return;
      setPhotos(list);
      setCounts(c);
      setSubjects(subs);
      setTags(new Map(list.map((p, i) => [p.id, rows[i].map((r) => r.subject_id)])));
      // Photos that left the job leave the selection too.
      setSelection((sel) => new Set([...sel].filter((id) => list.some((p) => p.id === id))));
    } catch (err) {
      if (live.current) showToast(`Refresh failed: ${errorText(err)}`, "error");
    } finally {
      if (live.current && run === refreshRun.current) setLoading(false);
    }
  }, [chosen, orgId, showToast]);

  useEffect(() => {
    setPhotos([]);
    setCounts(null);
    setTags(new Map());
    setTemplates(null);
    if (chosen === null) return;
    void refresh();
    let current = true;
    invoke<EffectiveTemplates>("templates_effective_for_job", { jobId: chosen }).then(
      (t) => current && live.current && setTemplates(t),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [chosen, refresh]);

  const pickJob = (id: number) => {
    setJobId(id);
    setSelection(new Set());
    storageSet(STORAGE_SELECTED_JOB, String(id));
  };

  const pickFolder = async () => {
    if (!job) {
      showToast("Pick a job first", "error");
      return;
    }
    let folder: string | null;
    try {
      folder = await openFolderDialog({ title: "Pick folder" });
    } catch (err) {
      showToast(`Scan failed: ${errorText(err)}`, "error");
      return;
    }
    if (!folder) return;
    setScanning(true);
    try {
      const a = await invoke<ScanAnswer>("processing_scan_folder", {
        jobId: job.id,
        folder,
        recursive: true,
      });
      showToast(scanMessage(a), "success");
      // The job's "Last folder" comes from the job list.
      invoke<Job[]>("jobs_list").then((j) => live.current && setJobs(j), () => {});
      await refresh();
    } catch (err) {
      showToast(`Scan failed: ${errorText(err)}`, "error");
    } finally {
      if (live.current) setScanning(false);
    }
  };

  // Without full, only new and changed photos are looked at.
  const findFaces = async (full = false) => {
    if (!job) return;
    setDetectProgress(null);
    setFinding(true);
    try {
      const a = await invoke<DetectAnswer>(
        "processing_detect_job",
        full ? { jobId: job.id, full: true } : { jobId: job.id },
      );
      const m = detectMessage(a);
      showToast(m.text, m.tone);
      await refresh();
    } catch (err) {
      showToast(`Find faces failed: ${errorText(err)}`, "error");
    } finally {
      if (live.current) setFinding(false);
    }
  };

  const askFullRun = async () => {
    if (!job) return;
    try {
      const pairs = await invoke<[string, number][]>("processing_review_source_counts", { jobId: job.id });
      if (live.current) setFullRunDecisions(decisionCount(pairs));
    } catch (err) {
      showToast(`Full re-run failed: ${errorText(err)}`, "error");
    }
  };

  const visible = useMemo(() => visibleByStatus(photos, filter), [photos, filter]);
  const visibleIds = useMemo(() => visible.map((p) => p.id), [visible]);
  const selectedIds = [...selection];

  return (
    <section className="vyn-process" data-screen="Process">
      <header>
        <h1>Process</h1>
        <p className="vyn-muted">Tag photos with subjects, then write metadata via ExifTool.</p>
      </header>

      <div className="vyn-card" data-card="job">
        <JobPicker jobs={jobs} organizations={organizations} selected={jobId} onPick={pickJob} />
        <div className="vyn-row">
          <button type="button" disabled={!job || scanning} onClick={() => void pickFolder()}>
            {scanning ? "Scanning…" : "Pick folder…"}
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={!job || finding || photos.length === 0 || engine.blocked}
            title={gatedTitle(engine)}
            aria-busy={finding}
            onClick={() => void findFaces()}
          >
            Find faces ({photos.length})
          </button>
          <button
            type="button"
            disabled={!job || finding || photos.length === 0}
            onClick={() => void askFullRun()}
          >
            Full re-run…
          </button>
        </div>
        {job?.source_folder && <p className="vyn-muted vyn-small">Last folder: {job.source_folder}</p>}
        {templates && <p className="vyn-muted vyn-small">{templatesLine(templates)}</p>}
      </div>

      {counts && job && (
        <div className="vyn-card" data-card="counts">
          <div className="vyn-row-split">
            <div className="vyn-chips">
              {PROCESS_CHIPS.map((c) => (
                <button
                  key={c.filter}
                  type="button"
                  className="vyn-chip"
                  aria-pressed={filter === c.filter}
                  data-chip={c.filter}
                  onClick={() => setFilter(c.filter)}
                >
                  {c.label} <strong>{counts[c.count] ?? 0}</strong>
                </button>
              ))}
            </div>
            <div className="vyn-row">
              <button
                type="button"
                disabled={selection.size === 0 || subjects.length === 0}
                onClick={() => setTagging(true)}
              >
                {tagButtonLabel(selection.size)}
              </button>
              <EmbedControls jobId={job.id} matched={counts.matched ?? 0} onFinish={() => void refresh()} />
            </div>
          </div>
          {finding && (
            <>
              <ProgressBar progress={detectProgress} />
              {detectProgress && progressView(detectProgress) && (
                <p className="vyn-small">{facesLine(detectProgress)}</p>
              )}
            </>
          )}
        </div>
      )}

      {selection.size > 0 && (
        <div className="vyn-selection-bar">
          <span>
            {selection.size} of {visible.length} selected
          </span>
          <button type="button" onClick={() => setSelection(new Set(visibleIds))}>
            Select all visible
          </button>
          <button type="button" onClick={() => setSelection(new Set())}>
            Clear selection
          </button>
        </div>
      )}

      {loading ? (
        <p>Loading…</p>
      ) : photos.length === 0 ? (
        <p className="vyn-muted">No photos yet. Pick a job and then a folder to scan.</p>
      ) : (
        <div className="vyn-photo-grid">
          {visible.map((p) => {
            const n = tags.get(p.id)?.length ?? 0;
            return (
              <PhotoTile
                key={p.id}
                photoId={p.id}
                path={p.file_path}
                title={fileName(p.file_path)}
                selected={selection.has(p.id)}
                onClick={(e) => setSelection((sel) => clickSelection(sel, visibleIds, p.id, e.shiftKey))}
              >
                <span className="vyn-photo-name">{fileName(p.file_path)}</span>
                <span>
                  <span className={`vyn-status vyn-status-${statusTone(p.status)}`} data-status={p.status}>
                    {p.status}
                  </span>
                  {n > 0 && <span className="vyn-small"> {n} subj</span>}
                </span>
              </PhotoTile>
            );
          })}
        </div>
      )}

      {tagging && (
        <TagDialogComponent
          photoIds={selectedIds}
          subjects={subjects}
          initialSubjectIds={selectedIds.length === 1 ? (tags.get(selectedIds[0]) ?? []) : []}
          onClose={() => setTagging(false)}
          onStored={() => {
            setTagging(false);
            void refresh();
          }}
        />
      )}
      {fullRunDecisions !== null && (
        <FullRunDialog
          photos={photos.length}
          decisions={fullRunDecisions}
          onCancel={() => setFullRunDecisions(null)}
          onRun={() => {
            setFullRunDecisions(null);
            void findFaces(true);
          }}
        />
      )}
    </section>
  );
}
