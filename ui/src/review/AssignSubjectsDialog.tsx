// The Process page's "Assign subject(s)" dialog: sets the subjects of the
// selected photos by hand, replacing what they had.
import { useState } from "react";
import { invoke } from "../core/invoke";
import { errorText } from "../people/model";
import { Modal } from "../services/modal/Modal";
import { useToast } from "../services/toast/ToastProvider";
import { assignedText, assignTitle, filterByNameIdOrTeam, toggleTicked, type PickableSubject } from "./rules";
import "./review.css";


export interface AssignSubjectsDialogProps {
  photoIds: number[];
  // The job's organization's subjects.
  subjects: PickableSubject[];
  // The photo's current subject ids when exactly one photo is selected.
  initialSubjectIds?: number[];
  onClose: () => void;
  // Called after a successful save or clear, to refresh the Process page.
  onSaved: () => void;
}

export function AssignSubjectsDialog(props: AssignSubjectsDialogProps) {
  const { photoIds, subjects, onClose, onSaved } = props;
  const { showToast } = useToast();
  const [filter, setFilter] = useState("");
  const [ticked, setTicked] = useState<number[]>(() => (photoIds.length === 1 ? [...(props.initialSubjectIds ?? [])] : []));
  const [busy, setBusy] = useState(false);
  const shown = filterByNameIdOrTeam(subjects, filter);

  const send = (subjectIds: number[]) =>
    photoIds.length === 1
      ? invoke("processing_set_photo_subjects", { photoId: photoIds[0], subjectIds })
      : invoke("processing_set_photo_subjects_bulk", { photoIds, subjectIds });

  const act = async (subjectIds: number[], done: string, failed: string) => {
    setBusy(true);
    try {
      await send(subjectIds);
      showToast(done, "success");
      onClose();
      onSaved();
    } catch (err) {
      showToast(`${failed}: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title={assignTitle(photoIds.length)}
      onClose={onClose}
      className="vyn-assign-dialog"
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={() => void act([], "Subjects cleared", "Clear failed")}
          >
            Clear all
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={busy}
            onClick={() => void act(ticked, assignedText(ticked.length, photoIds.length), "Save failed")}
          >
            Save ({ticked.length})
          </button>
        </>
      }
    >
      <input
        type="search"
        aria-label="Filter subjects"
        placeholder="Filter by name, Person ID, team…"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      <ul className="vyn-assign-list">
        {shown.map((s) => (
          <li key={s.id}>
            <label>
              <input
                type="checkbox"
                checked={ticked.includes(s.id)}
                onChange={() => setTicked((t) => toggleTicked(t, s.id))}
              />
              <span>
                <span className="vyn-assign-name">{s.display_name}</span>
                <br />
                <small className="vyn-muted">
                  {s.external_id}
                  {s.team_or_group ? ` · ${s.team_or_group}` : ""}
                </small>
              </span>
            </label>
          </li>
        ))}
      </ul>
      {shown.length === 0 && (
        <p className="vyn-muted">
          No subjects {subjects.length > 0 && filter.trim() !== "" ? "match the filter." : "in this organization."}
        </p>
      )}
    </Modal>
  );
}
