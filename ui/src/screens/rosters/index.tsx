import { setRosterBindingDialogComponent } from "../../app/notices/RosterBindingHost";
import { loadedOnUse } from "../../app/loadedOnUse";

// The binding dialog holds the whole roster editor: its code loads the first
// time a folder's rosters are opened, not with the page. The rosters screens
// themselves load with their routes (app/routes).
export function installRosterScreens(): void {
  setRosterBindingDialogComponent(
    loadedOnUse(() => import("./binding/RosterBindingDialog").then((m) => m.RosterBindingDialog)),
  );
}
