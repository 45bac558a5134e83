export { InspectDetectionButton } from "./InspectDetection";
export type { DetectionInspection, InspectCandidate, InspectDetectionButtonProps } from "./InspectDetection";
export { SubjectDiagnoseDialog } from "./SubjectDiagnoseDialog";
export { installFaceChecks } from "./install";
