// Editing a job, or creating one when no job is given ("New Job").
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import {
  bulkItems,
  bulkMessage,
  JOB_STATUSES,
  jobCreatePayload,
  jobFormOf,
  jobFormProblem,
  jobUpdatePayload,
  numberingOf,
  proposeRows,
  type BulkAnswer,
  type JobForm,
} from "../../jobs/jobPage";
import { errorText, type JobRecord, type Organization, type Subject } from "../../jobs/model";
import { loadFolderTeams, type TeamChoice } from "../../tagwise/folderTeam";

// The team's people become the new job's, each with their Person ID.
async function assignTeam(jobId: number, team: TeamChoice): Promise<BulkAnswer> {
  const subjects =
    team.subcategoryId !== null
      ? await invoke<Subject[]>("subjects_list_by_subcategory", { subcategoryId: team.subcategoryId })
      : await invoke<Subject[]>("subjects_list_by_category", { categoryId: team.categoryId });
  const rows = proposeRows(subjects, true, numberingOf("", [], 4));
  return invoke<BulkAnswer>("assignments_create_bulk", { jobId, items: bulkItems(jobId, rows) });
}

export function assignedMessage(team: TeamChoice, a: BulkAnswer): { text: string; error: boolean } {
  const m = bulkMessage(a);
  return { text: m.text.replace(/^Created \d+/, `Assigned ${a.created} of ${team.label}`), error: m.error };
}

export function JobEditDialog(props: {
  job: JobRecord | null;
  organizations: Organization[];
  // Preselected organization of a new job.
  organizationId?: number | null;
  // The folder a new job is made for, recorded as its source.
  sourceFolder?: string | null;
  onClose: () => void;
  onSaved: (job: JobRecord) => void;
}) {
  const { job } = props;
  const { showToast } = useToast();
  const [form, setForm] = useState<JobForm>(() => jobFormOf(job, props.organizationId ?? null));
  const [saving, setSaving] = useState(false);
  // A new job of a folder is offered the folder's team to assign at once.
  const offerTeam = job === null && !!props.sourceFolder;
  const [teams, setTeams] = useState<TeamChoice[]>([]);
  const [teamKey, setTeamKey] = useState("");
  useEffect(() => {
    setTeams([]);
    setTeamKey("");
    if (!offerTeam || form.organization_id === null) return;
    let live = true;
    loadFolderTeams(invoke, form.organization_id, props.sourceFolder ?? "").then(
      (t) => {
        if (!live) return;
        setTeams(t.teams);
        setTeamKey(t.preselected ?? "");
      },
      () => live && setTeams([]),
    );
    return () => {
      live = false;
    };
  }, [offerTeam, form.organization_id, props.sourceFolder]);
  const initial = jobFormOf(job, props.organizationId ?? null);
  const dirty = JSON.stringify(form) !== JSON.stringify(initial);
  const set = (patch: Partial<JobForm>) => setForm((f) => ({ ...f, ...patch }));

  const save = async (): Promise<boolean> => {
    const problem = jobFormProblem(form);
    if (problem) {
      showToast(problem, "error");
      return false;
    }
    setSaving(true);
    try {
      const saved = job
        ? await invoke<JobRecord>("jobs_update", { payload: jobUpdatePayload(job, form) })
        : await invoke<JobRecord>("jobs_create", { payload: jobCreatePayload(form, props.sourceFolder ?? null) });
      showToast(job ? "Job updated" : "Job created", "success");
      const team = teams.find((t) => t.key === teamKey);
      if (!job && team) {
        try {
          const m = assignedMessage(team, await assignTeam(saved.id, team));
          showToast(m.text, m.error ? "error" : "success");
        } catch (err) {
          showToast(`Assigning ${team.label} failed: ${errorText(err)}`, "error");
        }
      }
      props.onSaved(saved);
      return true;
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
      return false;
    } finally {
      setSaving(false);
    }
  };
  const saveAndClose = () => void save().then((ok) => ok && props.onClose());

  return (
    <Modal
      title={job ? `Edit ${job.name}` : "New Job"}
      onClose={props.onClose}
      dirty={dirty}
      onEnter={saveAndClose}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={saving} onClick={saveAndClose}>
            {saving ? "Saving…" : "Save"}
          </button>
        </>
      }
    >
      <label className="vyn-field">
        Job ID *
        <input value={form.external_id} onChange={(e) => set({ external_id: e.target.value })} />
        <span className="vyn-muted vyn-small">Photographer-supplied identifier.</span>
      </label>
      <label className="vyn-field">
        Name *
        <input value={form.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <label className="vyn-field">
        Organization *
        {/* A job keeps its organization: the job update carries none. */}
        <select
          value={form.organization_id ?? ""}
          disabled={job !== null}
          onChange={(e) =>
            set({ organization_id: e.target.value === "" ? null : Number(e.target.value) })
          }
        >
          <option value="">Select organization…</option>
          {props.organizations.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
            </option>
          ))}
        </select>
      </label>
      {offerTeam && teams.length > 0 && (
        <label className="vyn-field">
          Assign team
          <select value={teamKey} onChange={(e) => setTeamKey(e.target.value)}>
            <option value="">Nobody for now</option>
            {teams.map((t) => (
              <option key={t.key} value={t.key}>
                {t.label}
              </option>
            ))}
          </select>
          <span className="vyn-muted vyn-small">Find faces names only the job's people.</span>
        </label>
      )}
      <label className="vyn-field">
        Event Date
        <input
          type="date"
          value={form.shoot_date}
          onChange={(e) => set({ shoot_date: e.target.value })}
        />
      </label>
      {job && (
        <label className="vyn-field">
          Status
          <select value={form.status} onChange={(e) => set({ status: e.target.value })}>
            {[...new Set([...JOB_STATUSES, form.status])].map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="vyn-field">
        Notes
        <textarea value={form.notes} onChange={(e) => set({ notes: e.target.value })} />
      </label>
    </Modal>
  );
}
