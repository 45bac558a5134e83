export { TopCandidatesButton } from "./TopCandidates";
export type { FaceCandidates, FaceCandidate, TopCandidatesButtonProps } from "./TopCandidates";
export { SubjectDiagnoseDialog } from "./SubjectDiagnoseDialog";
export { installFaceChecks } from "./install";
