// One assignment of a job: a subject and its Person-Event ID.
import { useState } from "react";
import { invoke } from "../../core/invoke";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { assignmentProblem, trimOrNull, unassignedSubjects, type AssignmentRow } from "../../jobs/jobPage";
import { errorText, type Subject } from "../../jobs/model";

export function AssignmentDialog(props: {
  jobId: number;
  subjects: Subject[];
  assignments: AssignmentRow[];
  editing: AssignmentRow | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { editing } = props;
  const { showToast } = useToast();
  const [subjectId, setSubjectId] = useState<number | null>(editing?.subject_id ?? null);
  const [stampValue, setStampValue] = useState(editing?.stamp_value ?? "");
  const [secondary, setSecondary] = useState(editing?.secondary_code ?? "");
  const [busy, setBusy] = useState(false);
  const free = unassignedSubjects(props.subjects, props.assignments);

  const save = async () => {
    const problem = assignmentProblem(subjectId, stampValue);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setBusy(true);
    try {
      if (editing) {
        await invoke("assignments_update", {
          payload: {
            id: editing.id,
            stamp_value: stampValue.trim(),
            secondary_code: trimOrNull(secondary),
          },
        });
        showToast("Assignment updated", "success");
      } else {
        await invoke("assignments_create", {
          payload: {
            job_id: props.jobId,
            subject_id: subjectId,
            stamp_value: stampValue.trim(),
            secondary_code: trimOrNull(secondary),
          },
        });
        showToast("Assignment created", "success");
      }
      props.onSaved();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!editing) return;
    setBusy(true);
    try {
      await invoke("assignments_delete", { id: editing.id });
      showToast("Assignment deleted", "success");
      props.onSaved();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title={editing ? `Edit assignment — ${editing.subject_display_name}` : "New Assignment"}
      onClose={props.onClose}
      onEnter={() => void save()}
      actions={
        <>
          {editing && (
            <button type="button" className="vyn-danger" disabled={busy} onClick={() => void remove()}>
              Delete
            </button>
          )}
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={busy} onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      {editing ? (
        <p>
          {editing.subject_display_name} ({editing.subject_external_id})
        </p>
      ) : (
        <label className="vyn-field">
          Subject *
          <select
            value={subjectId ?? ""}
            onChange={(e) => setSubjectId(e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">{free.length === 0 ? "All subjects assigned" : "Pick a subject…"}</option>
            {free.map((s) => (
              <option key={s.id} value={s.id}>
                {s.display_name} — {s.external_id}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="vyn-field">
        Person-Event ID *
        <input value={stampValue} onChange={(e) => setStampValue(e.target.value)} />
        <span className="vyn-muted vyn-small">Written to EXIF via the {"{event_id}"} token.</span>
      </label>
      <label className="vyn-field">
        Secondary Code
        <input value={secondary} onChange={(e) => setSecondary(e.target.value)} />
        <span className="vyn-muted vyn-small">
          Optional, for example a sales platform's access code. Available as {"{secondary_code}"}.
        </span>
      </label>
    </Modal>
  );
}
