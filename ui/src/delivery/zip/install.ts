import { setBrowseHooks } from "../../screens/browse/browseHooks";
import { ZipExportDialog } from "./ZipExportDialog";
import { zipExportsRunning } from "./zipExport";

export function installZipExport(): void {
  setBrowseHooks({ ZipExportDialog, zipBusy: zipExportsRunning });
}
