import { setBrowseHooks } from "../browse/browseHooks";
import { CloudSendDialog } from "./CloudSendDialog";

export function installCloudSend(): void {
  setBrowseHooks({ CloudSendDialog });
}
