import { setRosterBindingDialogComponent } from "../../app/notices/RosterBindingHost";
import { RosterBindingDialog } from "./binding/RosterBindingDialog";

export { RosterScreen } from "./RosterEditor";
export { RostersScreen } from "./RostersScreen";
// The ingest dialog opens these and selects the roster they report.
export { ImportRosterDialog } from "./ImportRosterDialog";
export { NewRosterDialog } from "./NewRosterDialog";
export { ShotmarkScreen } from "../shotmark/ShotmarkScreen";
// The controls other screens mount: the binding dialog's host opens this one.
export { RosterBindingDialog } from "./binding/RosterBindingDialog";
export { EffectiveRosterBadge } from "./binding/EffectiveRosterBadge";

export function installRosterScreens(): void {
  setRosterBindingDialogComponent(RosterBindingDialog);
}
