import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const JobScreen = () => <ScreenPlaceholder name="Job" />;
export const JobWorkspaceScreen = () => (
  <ScreenPlaceholder name="Job workspace" />
);
export const ProcessScreen = () => <ScreenPlaceholder name="Process" />;
