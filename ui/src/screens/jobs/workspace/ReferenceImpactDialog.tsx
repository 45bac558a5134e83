// The references-v2 shadow comparison of one job: how often the old and new
// aggregations agree, and where they differ most.
import { Modal } from "../../../services/modal/Modal";
import { fileName } from "../../../jobs/model";

export interface ReferenceReport {
  faces_scored: number;
  agree: number;
  subject_changed: number;
  old_only: number;
  new_only: number;
  reference_subjects: {
    subject_id?: number;
    display_name: string;
    headshots: number;
    alternates: number;
    old_wins: number;
    new_wins: number;
  }[];
  disagreements: {
    photo_path: string;
    old_subject_name?: string | null;
    old_source?: string | null;
    old_score?: number | null;
    new_subject_name?: string | null;
    new_source?: string | null;
    new_score?: number | null;
  }[];
}

export function agreementText(r: Pick<ReferenceReport, "agree" | "faces_scored">): string {
  if (r.faces_scored === 0) return "—";
  return `${((r.agree / r.faces_scored) * 100).toFixed(1)}%`;
}

const score = (v: number | null | undefined) => (v === null || v === undefined ? "—" : v.toFixed(3));
const side = (name: string | null | undefined, source: string | null | undefined) =>
  source === "unmatched" || !name ? "—" : name;

export function ReferenceImpactDialog(props: { jobId: number; report: ReferenceReport; onClose: () => void }) {
  const r = props.report;
  return (
    <Modal title={`Reference impact — job #${props.jobId}`} onClose={props.onClose}>
      {r.faces_scored === 0 && (
        <p className="vyn-muted">
          No shadow rows for this job yet. Run Find faces with the labs flag active, then reopen this report.
        </p>
      )}
      <dl className="vyn-figures">
        <dt>Faces scored both ways</dt>
        <dd>{r.faces_scored}</dd>
        <dt>
          Agreement ({r.agree} of {r.faces_scored})
        </dt>
        <dd>{agreementText(r)}</dd>
        <dt>Subject changed (poach signal)</dt>
        <dd>{r.subject_changed}</dd>
      </dl>
      <p className="vyn-small">
        {r.old_only} matched under old MAX only (prototype dropped them) · {r.new_only} matched under new prototype only
        (MAX missed them)
      </p>
      {r.reference_subjects.length > 0 && (
        <>
          <h4>Subjects with reference photos — wins per aggregation (this job)</h4>
          <table>
            <thead>
              <tr>
                <th>Subject</th>
                <th>Headshots</th>
                <th>References</th>
                <th>Old wins</th>
                <th>New wins</th>
              </tr>
            </thead>
            <tbody>
              {r.reference_subjects.map((s, i) => (
                <tr key={i}>
                  <td>{s.display_name}</td>
                  <td>{s.headshots}</td>
                  <td>{s.alternates}</td>
                  <td>{s.old_wins}</td>
                  <td className={s.new_wins < s.old_wins ? "vyn-accent" : s.new_wins > s.old_wins ? "vyn-warning" : undefined}>
                    {s.new_wins}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      {r.disagreements.length > 0 && (
        <>
          <h4>Disagreements — {r.disagreements.length} shown, largest gap first</h4>
          <table>
            <thead>
              <tr>
                <th>Photo</th>
                <th>Old (MAX)</th>
                <th>Score</th>
                <th>New (prototype)</th>
                <th>Score</th>
              </tr>
            </thead>
            <tbody>
              {r.disagreements.map((d, i) => (
                <tr key={i}>
                  <td title={d.photo_path}>{fileName(d.photo_path)}</td>
                  <td>{side(d.old_subject_name, d.old_source)}</td>
                  <td>{score(d.old_score)}</td>
                  <td>{side(d.new_subject_name, d.new_source)}</td>
                  <td>{score(d.new_score)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </Modal>
  );
}
