import { setBrowseHooks } from "../../screens/browse/browseHooks";
import { ZipExportDialog } from "./ZipExportDialog";

export function installZipExport(): void {
  setBrowseHooks({ ZipExportDialog });
}
