import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export { JobScreen } from "./JobScreen";
export { ProcessScreen } from "./ProcessScreen";
export const JobWorkspaceScreen = () => <ScreenPlaceholder name="Job workspace" />;
