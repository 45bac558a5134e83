// The match-review panels the people screens embed. Until the review screens
// install theirs, each slot shows a labelled stand-in that does nothing.
import type { ComponentType } from "react";
import { Modal } from "../../services/modal/Modal";
import type { Subject } from "../../people/model";

export interface SubjectReferencePanelProps {
  subject: Subject;
  // Told whenever the panel changed the person's references or main photo.
  onChanged: () => void;
}

export interface SubjectDiagnoseDialogProps {
  subject: Subject;
  onClose: () => void;
}

export interface AddFacesFlowProps {
  subject: Subject;
  files: string[];
  // The flow reports its start and its "enroll-progress"; the screen shows it on the card.
  onStart: () => void;
  onDone: () => void;
}

const LATER = "Arrives with match review — not available in this build yet.";

function ReferencePanelPlaceholder(_: SubjectReferencePanelProps) {
  return (
    <section className="vyn-review-placeholder" data-placeholder="SubjectReferencePanel">
      <h4>Faces &amp; references</h4>
      <p className="vyn-muted">{LATER}</p>
    </section>
  );
}

function DiagnosePlaceholder({ onClose }: SubjectDiagnoseDialogProps) {
  return (
    <Modal title="Diagnose" onClose={onClose}>
      <p className="vyn-muted" data-placeholder="SubjectDiagnoseDialog">
        {LATER}
      </p>
    </Modal>
  );
}

function AddFacesPlaceholder({ onDone }: AddFacesFlowProps) {
  return (
    <Modal
      title="Add faces"
      onClose={onDone}
      actions={
        <button type="button" onClick={onDone}>
          Close
        </button>
      }
    >
      <p className="vyn-muted" data-placeholder="AddFacesFlow">
        {LATER}
      </p>
    </Modal>
  );
}

export interface ReviewPanels {
  SubjectReferencePanel: ComponentType<SubjectReferencePanelProps>;
  SubjectDiagnoseDialog: ComponentType<SubjectDiagnoseDialogProps>;
  AddFacesFlow: ComponentType<AddFacesFlowProps>;
}

const placeholders: ReviewPanels = {
  SubjectReferencePanel: ReferencePanelPlaceholder,
  SubjectDiagnoseDialog: DiagnosePlaceholder,
  AddFacesFlow: AddFacesPlaceholder,
};

let panels: ReviewPanels = placeholders;

// Each installer sets its own slots and keeps the others' (null resets all).
export function setReviewPanels(next: Partial<ReviewPanels> | null): void {
  panels = next ? { ...panels, ...next } : placeholders;
}

export function reviewPanels(): ReviewPanels {
  return panels;
}
