export { JobScreen } from "./JobScreen";
export { ProcessScreen } from "./ProcessScreen";
export { JobWorkspace as JobWorkspaceScreen } from "./workspace/JobWorkspace";
