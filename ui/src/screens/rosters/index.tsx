import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export { RosterScreen } from "./RosterEditor";
export { RostersScreen } from "./RostersScreen";
// The ingest dialog opens these and selects the roster they report.
export { ImportRosterDialog } from "./ImportRosterDialog";
export { NewRosterDialog } from "./NewRosterDialog";
export const ShotmarkScreen = () => <ScreenPlaceholder name="Shotmark" />;
