// "Top 10…" on a face row: the subjects the face's embedding alone scores
// best against, with the original pick marked.
import { useState } from "react";
import { invoke } from "../core/invoke";
import { errorText } from "../people/model";
import { useToast } from "../services/toast/ToastProvider";
import { percent1 } from "./format";
import "./faceChecks.css";

export interface FaceCandidate {
  rank: number;
  subject_id: number;
  subject_external_id: string;
  subject_display_name: string;
  embedding_id: number;
  score: number | null;
  is_staff: boolean;
  is_original_match: boolean;
}

export interface FaceCandidates {
  detection_id: number;
  original_match_subject_id: number | null;
  original_match_score: number | null;
  candidates: FaceCandidate[];
}

export interface TopCandidatesButtonProps {
  // The face_detections row whose candidates are scored.
  detectionId: number;
}

const NOTE =
  "if the actual person isn't in this list, the model genuinely can't see them. If they're at rank 3 with a similar score to #1, the difference is noise — not a real match either way.";

export function TopCandidatesButton({ detectionId }: TopCandidatesButtonProps) {
  const { showToast } = useToast();
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<FaceCandidates | null>(null);

  const run = async () => {
    setRunning(true);
    try {
      setResult(await invoke<FaceCandidates>("processing_inspect_detection", { detectionId, topK: 10 }));
    } catch (err) {
      showToast(`Inspect failed: ${errorText(err)}`, "error");
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="vyn-inspect">
      <button type="button" disabled={running} onClick={() => void run()}>
        Top 10…
      </button>
      {running && <p className="vyn-muted">Scoring against full roster…</p>}
      {result && !running && (
        <div className="vyn-inspect-result">
          <table className="vyn-inspect-table">
            {/* The note runs on from the heading, so it starts in lower case. */}
            <caption>
              <span className="vyn-inspect-heading">Top 10 candidates for detection #{result.detection_id}</span>
              {" — "}
              <span className="vyn-muted vyn-inspect-note">{NOTE}</span>
            </caption>
            <thead>
              <tr>
                <th>Rank</th>
                <th>Subject</th>
                <th>Person ID</th>
                <th>Score</th>
              </tr>
            </thead>
            <tbody>
              {result.candidates.map((c) => (
                <tr key={c.subject_id} className={c.is_original_match ? "vyn-inspect-original" : undefined}>
                  <td>{c.rank}</td>
                  <td>
                    {c.subject_display_name}
                    {c.is_original_match && <span className="vyn-inspect-tag">original pick</span>}
                  </td>
                  <td>{c.subject_external_id}</td>
                  <td>{percent1(c.score)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
