// Page start: the match-review panels take the people screens' slots.
import { setReviewPanels } from "../screens/people/reviewPanels";
import { AddFacesFlow } from "./AddFacesFlow";
import { ReferencePanel } from "./ReferencePanel";

export function installReviewPanels(): void {
  setReviewPanels({ SubjectReferencePanel: ReferencePanel, AddFacesFlow });
}
