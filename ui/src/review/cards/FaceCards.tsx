// Face cards of one photo: the suggested subject with approve and reject, shared
// by the job workspace and the browse screen's review panel.
import type { Detection } from "../../jobs/workspace/rules";
import { isDecided } from "../../jobs/workspace/rules";

export interface FaceCardsProps {
  faces: readonly Detection[];
  labelOf: (face: Detection) => string;
  hovered: number | null;
  onHover: (id: number | null) => void;
  onApprove: (face: Detection) => void;
  onReject: (face: Detection) => void;
  eligible?: ReadonlyMap<number, boolean>;
  onUseReference?: (face: Detection) => void;
  busy?: boolean;
}

export function FaceCards(props: FaceCardsProps) {
  return (
    <ul className="vyn-face-cards" aria-label="Faces">
      {props.faces.map((face) => {
        const decided = isDecided(face.match_source);
        const confidence =
          face.match_confidence === null || face.match_confidence === undefined
            ? null
            : Math.round(face.match_confidence * 100);
        return (
          <li
            key={face.id}
            className={`vyn-face-card${props.hovered === face.id ? " vyn-hovered" : ""}`}
            data-face={face.id}
            data-source={face.match_source}
            onMouseEnter={() => props.onHover(face.id)}
            onMouseLeave={() => props.onHover(null)}
          >
            <div className="vyn-face-card-name">{props.labelOf(face)}</div>
            <div className="vyn-muted vyn-small">
              {face.match_source}
              {confidence !== null && ` · ${confidence}%`}
            </div>
            <div className="vyn-row">
              <button type="button" className="vyn-approve" disabled={props.busy} onClick={() => props.onApprove(face)}>
                {decided ? "Keep match" : "Approve match"}
              </button>
              <button type="button" className="vyn-reject" disabled={props.busy} onClick={() => props.onReject(face)}>
                {decided ? "Remove tag" : "Reject match"}
              </button>
              {props.onUseReference && props.eligible?.get(face.id) && (
                <button type="button" disabled={props.busy} onClick={() => props.onUseReference?.(face)}>
                  Use as reference
                </button>
              )}
            </div>
          </li>
        );
      })}
    </ul>
  );
}
