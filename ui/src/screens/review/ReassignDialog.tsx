// Reassigning one face to a subject picked from every organization.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { FaceCrop } from "../../review/FaceCrop";
import { folderAndFile, filterByNameOrId, percent, TORSO_MARGINS, type PickableSubject, type ReviewFace } from "../../review/rules";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { errorText } from "../../people/model";

export function ReassignDialog(props: {
  face: ReviewFace;
  onClose: () => void;
  onReassigned: () => void;
  // Runs just before the reassignment, while the face is still as it was.
  beforeReassign?: (subject: PickableSubject) => Promise<void>;
}) {
  const { face } = props;
  const { showToast } = useToast();
  const [subjects, setSubjects] = useState<PickableSubject[]>([]);
  const [filter, setFilter] = useState("");
  const [picked, setPicked] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const filterRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    filterRef.current?.focus();
    let live = true;
    (async () => {
      const orgs = await invoke<{ id: number }[]>("organizations_list");
      const lists = await Promise.all(
        orgs.map((o) => invoke<PickableSubject[]>("subjects_list_by_org", { organizationId: o.id })),
      );
      return lists.flat();
    })().then(
      (all) => live && setSubjects(all),
      (err) => live && showToast(`Subjects load failed: ${errorText(err)}`, "error"),
    );
    return () => {
      live = false;
    };
  }, [showToast]);

  const shown = filterByNameOrId(subjects, filter);

  const reassign = async () => {
    if (picked === null) {
      showToast("Pick a subject first", "error");
      return;
    }
    setBusy(true);
    try {
      const subject = subjects.find((s) => s.id === picked);
      if (subject && props.beforeReassign) await props.beforeReassign(subject);
      await invoke("processing_reassign_face", { detectionId: face.id, subjectId: picked });
      props.onClose();
      props.onReassigned();
    } catch (err) {
      showToast(`Reassign failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title={`Reassign — ${folderAndFile(face.photo_path).file}`}
      onClose={props.onClose}
      className="vyn-reassign-dialog"
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="button"
            className={busy ? "vyn-primary vyn-busy" : "vyn-primary"}
            disabled={picked === null || busy}
            aria-busy={busy}
            onClick={() => void reassign()}
          >
            Reassign
          </button>
        </>
      }
    >
      <div className="vyn-reassign-body">
        <div>
          <FaceCrop
            path={face.photo_path}
            box={{ x: face.bbox_x, y: face.bbox_y, w: face.bbox_w, h: face.bbox_h }}
            margins={TORSO_MARGINS}
            width={280}
            height={420}
          />
          {face.matched_subject_name && (
            <p>
              Currently matched: {face.matched_subject_name}
              {face.match_confidence !== null ? ` @ ${percent(face.match_confidence)}` : ""}
            </p>
          )}
        </div>
        <div className="vyn-reassign-pick">
          <input
            ref={filterRef}
            type="search"
            aria-label="Filter subjects"
            placeholder="Filter subjects…"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          <label>
            Subject
            <select
              size={10}
              aria-label="Subject"
              value={picked === null ? "" : String(picked)}
              onChange={(e) => setPicked(e.target.value === "" ? null : Number(e.target.value))}
            >
              <option value="" disabled>
                Pick a subject…
              </option>
              {shown.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.display_name} — {s.external_id}
                </option>
              ))}
            </select>
          </label>
          <small className="vyn-muted">{shown.length} matching</small>
        </div>
      </div>
    </Modal>
  );
}
