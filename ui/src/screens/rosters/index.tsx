import { lazy, Suspense } from "react";
import {
  setRosterBindingDialogComponent,
  type RosterBindingDialogProps,
} from "../../app/notices/RosterBindingHost";

// The binding dialog holds the whole roster editor: its code loads the first
// time a folder's rosters are opened, not with the page. The rosters screens
// themselves load with their routes (app/routes).
const LoadedBindingDialog = lazy(() =>
  import("./binding/RosterBindingDialog").then((m) => ({ default: m.RosterBindingDialog })),
);

function RosterBindingDialog(props: RosterBindingDialogProps) {
  return (
    <Suspense fallback={null}>
      <LoadedBindingDialog {...props} />
    </Suspense>
  );
}

export function installRosterScreens(): void {
  setRosterBindingDialogComponent(RosterBindingDialog);
}
