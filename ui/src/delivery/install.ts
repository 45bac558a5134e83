// Puts the send dialog, the latest-send chip and the watched-folder cards into Browse.
import { setBrowseHooks } from "../screens/browse/browseHooks";
import { FtpSendDialog } from "./FtpSendDialog";
import { LastSendChip } from "./LastSendChip";
import { WatchFolderCards } from "./WatchFolderCards";

export function installDelivery(): void {
  setBrowseHooks({ FtpSendDialog, LastSendChip, WatchFolderCards });
}
