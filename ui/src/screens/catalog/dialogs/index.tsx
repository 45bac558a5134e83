// The catalog screen's dialogs. Each one loads what it shows when it opens and
// starts its long work through the catalog task runner.
export { CatalogueDialog, type CatalogueDialogProps } from "./CatalogueDialog";
export { FolderChooser, type FolderChooserProps } from "./FolderChooser";
export { PreviewDialog } from "./PreviewDialog";
export { StorageDialog } from "./StorageDialog";
export { PendingEditsDialog } from "./PendingEditsDialog";

export interface CloseOnlyProps {
  onClose: () => void;
}
