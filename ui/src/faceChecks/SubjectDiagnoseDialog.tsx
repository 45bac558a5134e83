// The self-check of one person's references: each enrolled photo is run
// through the engine again and compared with the stored embedding.
import { useEffect, useState } from "react";
import { localFileUrl } from "../core/bridge";
import { invoke } from "../core/invoke";
import { errorText } from "../people/model";
import type { SubjectDiagnoseDialogProps } from "../screens/people/reviewPanels";
import { Modal } from "../services/modal/Modal";
import {
  embeddingCountText,
  fileName,
  fixed2,
  isFilePath,
  needsRenderedThumbnail,
  percent1,
  selfMatchTone,
  selfMatchVerdict,
  statusTone,
} from "./format";
import "./faceChecks.css";

export interface DiagnoseRow {
  embedding_id: number;
  source_image_path: string | null;
  status: string;
  self_match_score: number | null;
  redetect_quality: number | null;
  error_message: string | null;
}

export interface SubjectDiagnosis {
  subject_id: number;
  embedding_count: number;
  avg_self_match: number | null;
  rows: DiagnoseRow[];
}

const INTRO =
  "Re-detects each enrolled photo and compares to the stored embedding. A working pipeline scores at least 0.95 (the same image should produce essentially the same embedding).";

function RowPicture({ path }: { path: string | null }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    if (!isFilePath(path)) return;
    if (!needsRenderedThumbnail(path)) {
      setSrc(localFileUrl(path));
      return;
    }
    invoke<string>("browse_thumbnail", { filePath: path }).then(
      (thumb) => live && !thumb.startsWith("no-thumbnail:") && setSrc(localFileUrl(thumb)),
      () => undefined, // the row keeps its empty picture frame
    );
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <span className="vyn-diagnose-thumb">{src && <img src={src} alt="" loading="lazy" />}</span>
  );
}

export function SubjectDiagnoseDialog({ subject, onClose }: SubjectDiagnoseDialogProps) {
  const [result, setResult] = useState<SubjectDiagnosis | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<SubjectDiagnosis>("processing_diagnose_subject", { subjectId: subject.id }).then(
      (r) => live && setResult(r),
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [subject.id]);

  const avg = result?.avg_self_match ?? null;
  return (
    <Modal
      title={`Diagnose — ${subject.display_name}`}
      onClose={onClose}
      className="vyn-diagnose vyn-wide"
      actions={
        <button type="button" onClick={onClose}>
          Close
        </button>
      }
    >
      <p className="vyn-muted">{INTRO}</p>
      {!result && !error && <p data-testid="diagnose-running">Running diagnostic…</p>}
      {error && <p className="vyn-diagnose-error">Diagnose failed: {error}</p>}
      {result && (
        <>
          <div className="vyn-diagnose-summary">
            <span>Average self-match</span>
            <strong
              data-testid="diagnose-average"
              className={avg === null ? undefined : `vyn-tone-${selfMatchTone(avg)}`}
            >
              {percent1(avg)}
            </strong>
            <span className="vyn-muted">{embeddingCountText(result.embedding_count)}</span>
          </div>
          {avg !== null && (
            <p data-testid="diagnose-verdict" className={`vyn-tone-${selfMatchTone(avg)}`}>
              {selfMatchVerdict(avg)}
            </p>
          )}
          <table className="vyn-diagnose-table">
            <thead>
              <tr>
                <th />
                <th>File</th>
                <th>Status</th>
                <th>Score</th>
                <th>Quality</th>
              </tr>
            </thead>
            <tbody>
              {result.rows.map((row) => (
                <tr key={row.embedding_id}>
                  <td>
                    <RowPicture path={row.source_image_path} />
                  </td>
                  <td title={row.source_image_path ?? undefined}>{fileName(row.source_image_path)}</td>
                  <td>
                    <span className={`vyn-status-badge vyn-badge-${statusTone(row.status)}`}>{row.status}</span>
                    {row.error_message && <div className="vyn-muted vyn-diagnose-message">{row.error_message}</div>}
                  </td>
                  <td>{percent1(row.self_match_score)}</td>
                  <td>{fixed2(row.redetect_quality)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </Modal>
  );
}
