export { OrganizationScreen } from "./OrganizationScreen";
export { SubjectsCsvScreen } from "./SubjectsCsvScreen";
export { SubjectsScreen } from "./SubjectsScreen";
export { setReviewPanels } from "./reviewPanels";
