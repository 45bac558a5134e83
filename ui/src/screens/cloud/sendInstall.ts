import { loadedOnUse } from "../../app/loadedOnUse";
import { setBrowseHooks } from "../browse/browseHooks";

// The dialog's code loads the first time it opens, not with the page.
export function installCloudSend(): void {
  setBrowseHooks({
    CloudSendDialog: loadedOnUse(() => import("./CloudSendDialog").then((m) => m.CloudSendDialog)),
  });
}
