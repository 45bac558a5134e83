// Puts the face checks into the people screens' review slots.
import { setReviewPanels } from "../screens/people/reviewPanels";
import { SubjectDiagnoseDialog } from "./SubjectDiagnoseDialog";

export function installFaceChecks(): void {
  setReviewPanels({ SubjectDiagnoseDialog });
}
