// The side panel beside the photo: its faces with their suggested subjects,
// the people tagged without a face, and the rejections that can be undone.
import { localFileUrl } from "../../../core/bridge";
import type { PhotoSubjectRow, Subject } from "../../../jobs/model";
import { emptyFacesText, faceLabel, type Detection } from "../../../jobs/workspace/rules";
import { FaceCards } from "../../../review/cards/FaceCards";
import { RejectedList, type RejectedSubject } from "../../../review/cards/RejectedList";

export function FacesPanel(props: {
  shown: readonly Detection[];
  photoDets: readonly Detection[];
  manual: readonly PhotoSubjectRow[];
  rejected: readonly RejectedSubject[];
  subjectById: ReadonlyMap<number, Subject>;
  hovered: number | null;
  onHover: (id: number | null) => void;
  onApprove: (face: Detection) => void;
  onReject: (face: Detection) => void;
  eligible?: ReadonlyMap<number, boolean>;
  onUseReference?: (face: Detection) => void;
  onRemoveManual: (subjectId: number) => void;
  onUndo: (subjectId: number) => void;
}) {
  const { shown, manual } = props;
  return (
    <aside className="vyn-workspace-faces">
      {shown.length === 0 && manual.length === 0 && <p className="vyn-muted">{emptyFacesText(props.photoDets)}</p>}
      <FaceCards
        faces={shown}
        labelOf={faceLabel}
        hovered={props.hovered}
        onHover={props.onHover}
        onApprove={props.onApprove}
        onReject={props.onReject}
        eligible={props.eligible}
        onUseReference={props.onUseReference}
      />
      {manual.length > 0 && (
        <ul className="vyn-manual-tags">
          {manual.map((r) => {
            const s = props.subjectById.get(r.subject_id);
            return (
              <li key={r.subject_id} className="vyn-face-card" data-manual={r.subject_id}>
                {s?.thumbnail_path && <img className="vyn-manual-thumb" src={localFileUrl(s.thumbnail_path)} alt="" />}
                <div className="vyn-face-card-name">{s?.display_name ?? `Subject #${r.subject_id}`}</div>
                <div className="vyn-muted vyn-small">{s?.external_id}</div>
                <button type="button" onClick={() => props.onRemoveManual(r.subject_id)}>
                  Remove tag
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <RejectedList rejected={props.rejected} onUndo={props.onUndo} />
    </aside>
  );
}
