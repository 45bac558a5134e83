// One job: who it is for, its photo counts per state, and its photos; the
// way into the workspace and the job's own dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { invoke } from "../../core/invoke";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { EffectiveTemplatesLine } from "../../templates/EffectiveTemplatesLine";
import { TemplateSetEditor } from "../../templates/TemplateSetEditor";
import { AssignByCategoryDialog } from "./AssignByCategoryDialog";
import { AssignmentDialog } from "./AssignmentDialog";
import { JobEditDialog } from "./JobEditDialog";
import {
  assignmentsLine,
  chipCount,
  DELETE_INTRO,
  DELETE_LIST,
  DELETE_OUTRO,
  emptyViewHint,
  JOB_CHIPS,
  manualMarks,
  visibleJobPhotos,
  workspaceIndex,
  type AssignmentRow,
  type ManualMarks,
} from "../../jobs/jobPage";
import {
  errorText,
  fileName,
  statusTone,
  type JobPhoto,
  type JobRecord,
  type Organization,
  type PhotoSubjectRow,
  type StatusCounts,
  type Subject,
} from "../../jobs/model";
import { PhotoTile } from "./PhotoTile";
import "./jobs.css";

interface Loaded {
  job: JobRecord;
  organization: Organization | null;
  subjects: Subject[];
  organizations: Organization[];
  assignments: AssignmentRow[];
  photos: JobPhoto[];
  counts: StatusCounts | null;
}

type Dialog =
  | { kind: "settings" }
  | { kind: "edit" }
  | { kind: "delete" }
  | { kind: "assignment"; editing: AssignmentRow | null }
  | { kind: "byCategory" };

export function JobScreen() {
  const params = useParams();
  const id = Number(params.id);
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [data, setData] = useState<Loaded | null>(null);
  const [templatesSaved, setTemplatesSaved] = useState(0);
  const [status, setStatus] = useState("all");
  const [approvedOn, setApprovedOn] = useState(false);
  const [addedOn, setAddedOn] = useState(false);
  const [marks, setMarks] = useState<Map<number, ManualMarks> | null>(null);
  const [computing, setComputing] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [deleting, setDeleting] = useState(false);
  const live = useRef(true);
  const loadRun = useRef(0);
  const currentPhotos = useRef<JobPhoto[] | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const run = ++loadRun.current;
    try {
      const job = await invoke<JobRecord | null>("jobs_get", { id });
      if (!live.current || run !== loadRun.current) return;
      if (!job) {
        showToast("Job not found", "error");
        navigate("/browse");
        return;
      }
      const [organization, subjects, organizations, assignments, photos, counts] =
        await Promise.all([
          invoke<Organization | null>("organizations_get", { id: job.organization_id }),
          invoke<Subject[]>("subjects_list_by_org", { organizationId: job.organization_id }),
          invoke<Organization[]>("organizations_list"),
          invoke<AssignmentRow[]>("assignments_list_for_job", { jobId: id }),
          invoke<JobPhoto[]>("processing_list_photos", { jobId: id }),
          invoke<StatusCounts>("processing_status_counts", { jobId: id }),
        ]);
      if (!live.current || run !== loadRun.current) return;
      currentPhotos.current = photos;
      setData({ job, organization, subjects, organizations, assignments, photos, counts });
      setMarks(null);
    } catch (err) {
      if (live.current) showToast(`Failed to load: ${errorText(err)}`, "error");
    }
  }, [id, navigate, showToast]);

  useEffect(() => {
    setData(null);
    void load();
  }, [load]);

  const photos = data?.photos;
  // The manual marks: computed once a manual toggle is on, kept until the next load.
  useEffect(() => {
    if (!(approvedOn || addedOn) || marks !== null || computing || !photos || photos.length === 0)
      return;
    setComputing(true);
    const list = photos;
    void Promise.all(
      list.map(async (p) => {
        const [faces, subjects] = await Promise.all([
          invoke<{ match_source: string | null }[]>("processing_list_face_detections", {
            photoId: p.id,
          }).catch(() => null),
          invoke<PhotoSubjectRow[]>("processing_list_photo_subjects", { photoId: p.id }).catch(
            () => null,
          ),
        ]);
        // A photo whose reads fail counts as neither.
        const marked = faces && subjects ? manualMarks(faces, subjects) : manualMarks(null, null);
        return [p.id, marked] as const;
      }),
    ).then((pairs) => {
      if (!live.current) return;
      // Marks of photos a newer load replaced are thrown away.
      if (currentPhotos.current === list) setMarks(new Map(pairs));
      setComputing(false);
    });
  }, [approvedOn, addedOn, marks, computing, photos]);

  const visible = useMemo(
    () =>
      data
        ? visibleJobPhotos(data.photos, { status, approved: approvedOn, added: addedOn }, marks)
        : [],
    [data, status, approvedOn, addedOn, marks],
  );

  if (!data) return <section className="vyn-job-page">Loading…</section>;
  const { job, organization, subjects, assignments, counts } = data;
  const orgName = organization?.name ?? "";

  const openWorkspace = (photoIndex?: number) =>
    navigate(`/jobs/${job.id}/workspace`, {
      state: photoIndex === undefined ? { origin: "jobs" } : { origin: "jobs", photoIndex },
    });

  const remove = async () => {
    setDeleting(true);
    try {
      await invoke("jobs_delete", { id: job.id });
      showToast("Job deleted", "success");
      navigate("/browse");
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    } finally {
      if (live.current) setDeleting(false);
    }
  };

  return (
    <section className="vyn-job-page" data-screen="Job">
      <header>
        <Link to="/browse">← Browse</Link>
        <h1>{job.name}</h1>
        <p className="vyn-muted">
          <span className="vyn-mono">{job.external_id}</span>
          {" · "}
          <Link to={`/organizations/${job.organization_id}`}>{orgName}</Link>
          {job.shoot_date ? ` · ${job.shoot_date}` : ""}
          {" · "}
          {job.status}
        </p>
        <div className="vyn-row">
          <button type="button" className="vyn-primary" onClick={() => openWorkspace()}>
            Open Workspace →
          </button>
          <button type="button" onClick={() => setDialog({ kind: "settings" })}>
            Settings
          </button>
          <button type="button" onClick={() => setDialog({ kind: "edit" })}>
            Edit Job
          </button>
          <button type="button" className="vyn-danger" onClick={() => setDialog({ kind: "delete" })}>
            Delete Job
          </button>
        </div>
      </header>

      <div className="vyn-chips" data-bar="filters">
        {JOB_CHIPS.map((c) => (
          <button
            key={c}
            type="button"
            className="vyn-chip"
            aria-pressed={status === c}
            data-chip={c}
            onClick={() => setStatus(c)}
          >
            <strong>{chipCount(counts, c)}</strong> {c}
          </button>
        ))}
        <label className="vyn-check">
          <input
            type="checkbox"
            checked={approvedOn}
            disabled={computing}
            onChange={(e) => setApprovedOn(e.target.checked)}
          />
          Manually approved
        </label>
        <label className="vyn-check">
          <input
            type="checkbox"
            checked={addedOn}
            disabled={computing}
            onChange={(e) => setAddedOn(e.target.checked)}
          />
          Manually added
        </label>
        {computing && <span className="vyn-muted">computing…</span>}
      </div>

      {visible.length === 0 ? (
        <p className="vyn-muted" data-empty="">
          No photos in this view. {emptyViewHint(data.photos.length > 0)}
        </p>
      ) : (
        <div className="vyn-photo-grid">
          {visible.map((p) => {
            const m = marks?.get(p.id);
            return (
              <PhotoTile
                key={p.id}
                photoId={p.id}
                path={p.file_path}
                title={fileName(p.file_path)}
                onClick={() => openWorkspace(workspaceIndex(data.photos, visible, p))}
              >
                <span>
                  <span className={`vyn-status vyn-status-${statusTone(p.status)}`} data-status={p.status}>
                    {p.status}
                  </span>
                  {m?.approved && <span title="Manually approved"> ✓</span>}
                  {m?.added && <span title="Manually added"> +</span>}
                </span>
              </PhotoTile>
            );
          })}
        </div>
      )}

      {dialog?.kind === "settings" && (
        <Modal
          title={`Settings — ${job.name}`}
          onClose={() => setDialog(null)}
          actions={
            <button type="button" onClick={() => setDialog(null)}>
              Close
            </button>
          }
        >
          <section>
            <h3>Assignments</h3>
            <div className="vyn-row-split">
              <p>{assignmentsLine(assignments.length, subjects.length)}</p>
              <div className="vyn-row">
                <button
                  type="button"
                  disabled={subjects.length === 0}
                  onClick={() => setDialog({ kind: "byCategory" })}
                >
                  + Assign by category…
                </button>
                <button
                  type="button"
                  disabled={subjects.length === 0}
                  onClick={() => setDialog({ kind: "assignment", editing: null })}
                >
                  + New Assignment
                </button>
              </div>
            </div>
            {subjects.length === 0 ? (
              <p className="vyn-muted">
                No subjects in {orgName} yet. <Link to="/subjects">Add some</Link> before creating
                assignments.
              </p>
            ) : assignments.length === 0 ? (
              <p className="vyn-muted">
                No assignments yet. Click "+ New Assignment" to map a subject to a Person-Event ID.
              </p>
            ) : (
              <table className="vyn-csv-table">
                <thead>
                  <tr>
                    <th>Subject</th>
                    <th>Person ID</th>
                    <th>Person-Event ID</th>
                    <th>Secondary</th>
                  </tr>
                </thead>
                <tbody>
                  {assignments.map((a) => (
                    <tr
                      key={a.id}
                      className="vyn-clickable"
                      onClick={() => setDialog({ kind: "assignment", editing: a })}
                    >
                      <td>{a.subject_display_name}</td>
                      <td className="vyn-mono">{a.subject_external_id}</td>
                      <td className="vyn-mono">{a.stamp_value}</td>
                      <td className="vyn-mono">{a.secondary_code ?? ""}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </section>
          <EffectiveTemplatesLine
            jobId={job.id}
            organizationName={orgName}
            refresh={templatesSaved}
          />
          <TemplateSetEditor
            scope={{ kind: "job", id: job.id }}
            onChanged={() => {
              setTemplatesSaved((n) => n + 1);
              void load();
            }}
          />
        </Modal>
      )}

      {dialog?.kind === "edit" && (
        <JobEditDialog
          job={job}
          organizations={data.organizations}
          onClose={() => setDialog(null)}
          onSaved={() => void load()}
        />
      )}

      {dialog?.kind === "assignment" && (
        <AssignmentDialog
          jobId={job.id}
          subjects={subjects}
          assignments={assignments}
          editing={dialog.editing}
          onClose={() => setDialog({ kind: "settings" })}
          onSaved={() => {
            setDialog({ kind: "settings" });
            void load();
          }}
        />
      )}

      {dialog?.kind === "byCategory" && (
        <AssignByCategoryDialog
          jobId={job.id}
          organizationId={job.organization_id}
          assignments={assignments}
          onClose={() => setDialog({ kind: "settings" })}
          onAssigned={() => void load()}
        />
      )}

      {dialog?.kind === "delete" && (
        <Modal
          title={`Delete ${job.name}?`}
          role="alertdialog"
          onClose={() => setDialog(null)}
          actions={
            <>
              <button type="button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="vyn-danger"
                disabled={deleting}
                onClick={() => void remove()}
              >
                Delete job + all data
              </button>
            </>
          }
        >
          <p>{DELETE_INTRO}</p>
          <ul>
            {DELETE_LIST(assignments.length).map((t) => (
              <li key={t}>{t}</li>
            ))}
          </ul>
          <p>{DELETE_OUTRO}</p>
        </Modal>
      )}
    </section>
  );
}
