// Puts the face checks into the people screens' review slots and the review
// photo dialog's "Top 10…" slot.
import { setReviewPanels } from "../screens/people/reviewPanels";
import { setTopCandidates } from "../screens/review/topCandidates";
import { TopCandidatesButton } from "./TopCandidates";
import { SubjectDiagnoseDialog } from "./SubjectDiagnoseDialog";

export function installFaceChecks(): void {
  setReviewPanels({ SubjectDiagnoseDialog });
  setTopCandidates(TopCandidatesButton);
}
