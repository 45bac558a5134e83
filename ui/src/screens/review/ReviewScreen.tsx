// Reviewing the faces identification matched: confirm, reject, reassign or
// promote them one by one, or confirm and reject many at once.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { invoke } from "../../core/invoke";
import { FaceCrop } from "../../review/FaceCrop";
import {
  backLabel,
  badgeLabel,
  CARD_MARGINS,
  confirmTooltip,
  ENGINE_CHIPS,
  folderAndFile,
  gridView,
  hiddenToggle,
  iptcAgrees,
  jobChoiceFrom,
  jobIdOf,
  nameShown,
  noiseFloorFrom,
  smallFractionFrom,
  percent,
  SOURCE_CHIPS,
  sourceTone,
  summaryLines,
  toggleSource,
  DEFAULT_NOISE_FLOOR,
  type Engine,
  type JobMatchSummary,
  type ReviewFace,
} from "../../review/rules";
import { ReferenceCapDialog } from "../../review/cards/ReferenceCapDialog";
import { noteDecision, useDecisionUndo, type DecisionStep } from "../../review/decisionUndo";
import { useToast } from "../../services/toast/ToastProvider";
import { errorText, type Job } from "../../people/model";
import { PhotoDialog } from "./PhotoDialog";
import { ReassignDialog } from "./ReassignDialog";
import "../../review/review.css";

const AT_CAP = "AT_REFERENCE_CAP";

export function ReviewScreen() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [jobChoice, setJobChoice] = useState(() => jobChoiceFrom(params.get("job")));
  const from = params.get("from");
  const [sources, setSources] = useState<string[]>(["auto"]);
  const [engine, setEngine] = useState<Engine>(null);
  const [floor, setFloor] = useState(DEFAULT_NOISE_FLOOR);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [faces, setFaces] = useState<ReviewFace[]>([]);
  const [counts, setCounts] = useState<Map<string, number>>(new Map());
  const [summary, setSummary] = useState<JobMatchSummary | null>(null);
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [loading, setLoading] = useState(false);
  const [reassigning, setReassigning] = useState<ReviewFace | null>(null);
  const [photoOf, setPhotoOf] = useState<ReviewFace | null>(null);
  const [atCap, setAtCap] = useState<ReviewFace | null>(null);
  const [showHidden, setShowHidden] = useState(false);
  const [smallFraction, setSmallFraction] = useState(0);
  const generation = useRef(0);
  const reassignStep = useRef<DecisionStep | null>(null);

  useEffect(() => {
    invoke<string | null>("settings_get", { key: "candidate_noise_floor" }).then(
      (text) => setFloor(noiseFloorFrom(text)),
      () => undefined,
    );
    invoke<string | null>("settings_get", { key: "min_bbox_pct_of_largest" }).then(
      (text) => setSmallFraction(smallFractionFrom(text)),
      () => undefined,
    );
    invoke<Job[]>("jobs_list").then(
      (list) => setJobs(list),
      (err) => showToast(`Load jobs failed: ${errorText(err)}`, "error"),
    );
  }, [showToast]);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setSelection(new Set());
    const jobId = jobIdOf(jobChoice);
    const [queue, sourceCounts, match] = await Promise.allSettled([
      invoke<ReviewFace[]>("processing_list_review_queue", { jobId, sources, engine }),
      invoke<[string, number][]>("processing_review_source_counts", { jobId }),
      invoke<JobMatchSummary>("processing_job_match_summary", { jobId }),
    ]);
    // A later refresh owns the screen.
    if (mine !== generation.current) return;
    if (queue.status === "fulfilled") setFaces(queue.value ?? []);
    if (sourceCounts.status === "fulfilled") setCounts(new Map(sourceCounts.value ?? []));
    if (match.status === "fulfilled") setSummary(match.value);
    const failed = [queue, sourceCounts, match].find((r) => r.status === "rejected");
    if (failed) showToast(`Refresh failed: ${errorText((failed as PromiseRejectedResult).reason)}`, "error");
    setLoading(false);
  }, [jobChoice, sources, engine, showToast]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const view = useMemo(
    () => gridView(faces, floor, loading, showHidden, smallFraction),
    [faces, floor, loading, showHidden, smallFraction],
  );
  const toggleLabel = loading ? null : hiddenToggle(view, floor, showHidden);
  const lines = summaryLines(summary);
  const history = useDecisionUndo({ invoke, toast: showToast, onUndone: refresh });

  // The state before a decision, for Ctrl+Z; a decision whose state cannot be read still goes ahead.
  const note = (what: string, noted: readonly ReviewFace[]) => noteDecision(invoke, what, noted).catch(() => null);
  const nameOf = (face: ReviewFace) => face.matched_subject_name ?? "a face";

  const decide = async (face: ReviewFace, command: string, failText: string, what: string) => {
    const step = await note(what, [face]);
    try {
      await invoke(command, { detectionId: face.id });
      if (step) history.push(step);
      void refresh();
    } catch (err) {
      showToast(`${failText}: ${errorText(err)}`, "error");
    }
  };

  const bulk = async (command: string, done: string, failText: string, kind: "success" | "info", verb: string) => {
    const ids = [...selection];
    const what = `${verb} ${ids.length} ${ids.length === 1 ? "face" : "faces"}`;
    const step = await note(what, faces.filter((f) => selection.has(f.id)));
    try {
      await Promise.all(ids.map((id) => invoke(command, { detectionId: id })));
      showToast(`${done} ${ids.length}`, kind);
      if (step) history.push(step);
      void refresh();
    } catch (err) {
      // Some may have gone through: those can be taken back too.
      if (step) history.push(step);
      showToast(`${failText}: ${errorText(err)}`, "error");
    }
  };

  const promote = async (face: ReviewFace, autoEvict: boolean) => {
    try {
      const id = await invoke<number>("processing_promote_face_as_reference", { detectionId: face.id, autoEvict });
      showToast(
        autoEvict
          ? `Replaced the oldest reference (embedding #${id})`
          : `Promoted as alternate reference (embedding #${id})`,
        "success",
      );
    } catch (err) {
      const text = errorText(err);
      if (!autoEvict && text.includes(AT_CAP)) setAtCap(face);
      else showToast(`Promote failed: ${text}`, "error");
    }
  };

  const toggleSelected = (id: number) =>
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <section className="vyn-review-screen" data-screen="Review">
      <header className="vyn-review-header">
        <button type="button" onClick={() => navigate(-1)}>
          {backLabel(from)}
        </button>
        <div>
          <h1>Review</h1>
          <p className="vyn-muted">
            Inspect face matches before embedding. Use the chips to switch between the review band, auto-approved, or
            other sources.
          </p>
        </div>
        <label className="vyn-review-job">
          Job
          <select aria-label="Job" value={jobChoice} onChange={(e) => setJobChoice(e.target.value)}>
            <option value="all">All jobs</option>
            {jobs.map((j) => (
              <option key={j.id} value={String(j.id)}>
                {j.name} — {j.external_id}
              </option>
            ))}
          </select>
        </label>
      </header>

      {lines && summary && (
        <div className="vyn-review-summary" data-summary-card>
          <p>{lines.matched}</p>
          {lines.unmatched && <p>{lines.unmatched}</p>}
          {lines.pending && <p>{lines.pending}</p>}
          {lines.comparison && (
            <div className="vyn-review-ab">
              <h4>A/B comparison</h4>
              <p>{lines.comparison.auraface}</p>
              <p>{lines.comparison.aws}</p>
              {lines.comparison.gain && <p>{lines.comparison.gain}</p>}
            </div>
          )}
        </div>
      )}

      {summary?.aws_enabled && (
        <div className="vyn-review-chips" data-engine-chips>
          <h4>Engine</h4>
          {ENGINE_CHIPS.map((c) => (
            <button
              key={c.label}
              type="button"
              className={engine === c.value ? "vyn-chip vyn-chip-on" : "vyn-chip"}
              aria-pressed={engine === c.value}
              onClick={() => setEngine(c.value)}
            >
              {c.label}
            </button>
          ))}
        </div>
      )}

      <div className="vyn-review-chips" data-source-chips>
        {SOURCE_CHIPS.map((c) => (
          <button
            key={c.value}
            type="button"
            className={sources.includes(c.value) ? "vyn-chip vyn-chip-on" : "vyn-chip"}
            aria-pressed={sources.includes(c.value)}
            title={c.tooltip}
            data-source={c.value}
            onClick={() => setSources((s) => toggleSource(s, c.value))}
          >
            <span className="vyn-chip-count">{counts.get(c.value) ?? 0}</span> {c.label}
          </button>
        ))}
      </div>

      {selection.size > 0 && (
        <div className="vyn-review-selection">
          <span>{selection.size} selected</span>
          <button
            type="button"
            onClick={() =>
              void bulk("processing_confirm_face", "Confirmed", "Bulk confirm failed", "success", "confirming")
            }
          >
            Confirm {selection.size}
          </button>
          <button
            type="button"
            className="vyn-danger"
            onClick={() => void bulk("processing_reject_face", "Rejected", "Bulk reject failed", "info", "rejecting")}
          >
            Reject {selection.size}
          </button>
        </div>
      )}

      {loading && <p className="vyn-muted">Loading…</p>}
      {view.empty && <p className="vyn-muted vyn-review-empty">{view.empty}</p>}
      {toggleLabel && (
        <p className="vyn-review-hidden">
          <button type="button" className="vyn-link" aria-pressed={showHidden} onClick={() => setShowHidden((v) => !v)}>
            {toggleLabel}
          </button>
        </p>
      )}
      <div className="vyn-review-grid">
        {view.cards.map((f) => (
          <FaceCard
            key={f.id}
            face={f}
            floor={floor}
            selected={selection.has(f.id)}
            onToggle={() => toggleSelected(f.id)}
            onConfirm={() => void decide(f, "processing_confirm_face", "Confirm failed", `confirming ${nameOf(f)}`)}
            onReject={() => void decide(f, "processing_reject_face", "Reject failed", `rejecting ${nameOf(f)}`)}
            onReassign={() => setReassigning(f)}
            onPromote={() => void promote(f, false)}
            onOpenPhoto={() => setPhotoOf(f)}
          />
        ))}
      </div>

      {reassigning && (
        <ReassignDialog
          face={reassigning}
          onClose={() => setReassigning(null)}
          beforeReassign={async (subject) => {
            reassignStep.current = await note(`giving a face to ${subject.display_name}`, [reassigning]);
          }}
          onReassigned={() => {
            if (reassignStep.current) history.push(reassignStep.current);
            reassignStep.current = null;
            void refresh();
          }}
        />
      )}
      {photoOf && <PhotoDialog face={photoOf} onClose={() => setPhotoOf(null)} />}
      {atCap && (
        <ReferenceCapDialog
          onCancel={() => setAtCap(null)}
          onConfirm={() => {
            const face = atCap;
            setAtCap(null);
            void promote(face, true);
          }}
        />
      )}
    </section>
  );
}

interface FaceCardProps {
  face: ReviewFace;
  floor: number;
  selected: boolean;
  onToggle: () => void;
  onConfirm: () => void;
  onReject: () => void;
  onReassign: () => void;
  onPromote: () => void;
  onOpenPhoto: () => void;
}

function FaceCard(p: FaceCardProps) {
  const { face } = p;
  const shown = nameShown(face, p.floor);
  const { folder, file } = folderAndFile(face.photo_path);
  const confirmed = face.match_source === "confirmed" || face.match_source === "auto_approved";
  const rejected = face.match_source === "rejected";
  return (
    <article className={p.selected ? "vyn-face-card vyn-selected" : "vyn-face-card"} data-face={face.id}>
      <FaceCrop
        path={face.photo_path}
        box={{ x: face.bbox_x, y: face.bbox_y, w: face.bbox_w, h: face.bbox_h }}
        margins={CARD_MARGINS}
        width={200}
        height={200}
        onClick={p.onToggle}
      />
      <div className="vyn-face-card-line">
        <span className={`vyn-badge vyn-tone-${sourceTone(face.match_source)}`}>{badgeLabel(face.match_source)}</span>
        <span className="vyn-face-score">{percent(face.match_confidence)}</span>
      </div>
      {face.iptc_persons && (
        <span
          className={`vyn-badge ${iptcAgrees(face) ? "vyn-tone-accent" : "vyn-tone-warning"}`}
          title="XMP:PersonInImage (ground truth)"
        >
          IPTC: {face.iptc_persons}
        </span>
      )}
      {shown ? (
        <div className="vyn-face-name">
          <strong>{face.matched_subject_name}</strong>
          <br />
          <small className="vyn-muted">{face.matched_subject_external_id}</small>
        </div>
      ) : (
        <div className="vyn-face-name">
          <i>no candidate (noise)</i>
        </div>
      )}
      <button type="button" className="vyn-link vyn-face-file" title={face.photo_path} onClick={p.onOpenPhoto}>
        {folder} · {file}
      </button>
      <div className="vyn-face-actions">
        <button
          type="button"
          aria-label="Confirm"
          className={confirmed ? "vyn-on" : undefined}
          disabled={!shown}
          title={confirmTooltip(face, shown)}
          onClick={p.onConfirm}
        >
          ✓
        </button>
        <button
          type="button"
          aria-label={shown ? "Reassign" : "Assign a person"}
          title={shown ? "Reassign" : "Assign a person by hand"}
          onClick={p.onReassign}
        >
          ↔
        </button>
        <button
          type="button"
          aria-label="Reject"
          className={rejected ? "vyn-on" : undefined}
          title={rejected ? "Already rejected — click to re-reject" : "Reject"}
          onClick={p.onReject}
        >
          ✗
        </button>
        <button
          type="button"
          aria-label="Promote"
          disabled={!shown}
          title="Promote this face as an alternate reference embedding for the matched subject (multi-view enrollment)"
          onClick={p.onPromote}
        >
          ↑
        </button>
      </div>
    </article>
  );
}
