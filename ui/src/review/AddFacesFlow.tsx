// Enrolment of chosen files as a subject's references: one command call per
// file, then the question about poor faces, then the summary toast.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../core/invoke";
import type { AddFacesFlowProps } from "../screens/people/reviewPanels";
import { PreviewImage } from "./PreviewImage";
import { Modal } from "../services/modal/Modal";
import { useToast } from "../services/toast/ToastProvider";
import {
  addEnrollAnswer,
  emptyTotals,
  enrollSummary,
  poorReferenceTexts,
  type EnrollFolderResult,
  type EnrollOutcome,
  type EnrollTotals,
} from "./rules";

const POOR_SHOWN = 6;

// The calls run one after another; a failed call counts as one errored file.
export async function enrollFiles(subjectId: number, files: readonly string[], allowPoor: boolean): Promise<EnrollTotals> {
  let totals = emptyTotals();
  for (const path of files) {
    let answer: EnrollFolderResult | null = null;
    try {
      answer = await invoke<EnrollFolderResult>("processing_enroll_subject_from_folder", {
        subjectId,
        folder: path,
        recursive: false,
        allowPoor,
      });
    } catch (err) {
      console.error(`enroll ${path} failed:`, err);
    }
    totals = addEnrollAnswer(totals, answer);
  }
  return totals;
}

const outcomeOf = (first: EnrollTotals, more: Partial<EnrollOutcome> = {}): EnrollOutcome => ({
  added: first.added,
  poorAdded: 0,
  poorDeclined: 0,
  duplicates: first.duplicates,
  noFace: first.noFace,
  gated: first.gated,
  skipped: first.skipped,
  errored: first.errored,
  ...more,
});

export function AddFacesFlow({ subject, files, onStart, onDone }: AddFacesFlowProps) {
  const { showToast } = useToast();
  const [first, setFirst] = useState<EnrollTotals | null>(null);
  const [adding, setAdding] = useState(false);
  const started = useRef(false);
  const finished = useRef(false);

  const finish = (outcome: EnrollOutcome) => {
    if (finished.current) return;
    finished.current = true;
    const summary = enrollSummary(outcome);
    showToast(summary.text, summary.type);
    onDone();
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    onStart();
    void enrollFiles(subject.id, files, false).then((totals) => {
      if (totals.poorPaths.length > 0) setFirst(totals);
      else finish(outcomeOf(totals));
    });
    // Runs once for the files it was given.
  }, []);

  if (!first) return null;
  const poor = first.poorPaths;
  const texts = poorReferenceTexts(subject.display_name, poor.length, first.added);

  const addAnyway = async () => {
    setAdding(true);
    const second = await enrollFiles(subject.id, poor, true);
    finish(outcomeOf(first, { poorAdded: second.added, errored: first.errored + second.errored }));
  };
  const decline = () => finish(outcomeOf(first, { poorDeclined: poor.length }));

  return (
    <Modal
      title={texts.title}
      onClose={decline}
      className="vyn-poor-dialog"
      actions={
        <>
          <button type="button" disabled={adding} onClick={() => void addAnyway()}>
            Add anyway
          </button>
          <button type="button" className="vyn-primary" disabled={adding} onClick={decline}>
            Don’t add
          </button>
        </>
      }
    >
      <div className="vyn-poor-grid">
        {poor.slice(0, POOR_SHOWN).map((p) => (
          <figure key={p}>
            <PreviewImage path={p} />
            <figcaption>{p.split("/").pop()}</figcaption>
          </figure>
        ))}
        {poor.length > POOR_SHOWN && <span>+{poor.length - POOR_SHOWN} more</span>}
      </div>
      <p>{texts.look}</p>
      <p>{texts.risk}</p>
      <p>
        <small className="vyn-muted">{texts.note}</small>
      </p>
    </Modal>
  );
}
