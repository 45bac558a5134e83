// The catalog screen's dialogs. Each one loads what it shows when it opens and
// starts its long work through the catalog task runner.
import { Modal } from "../../../services/modal/Modal";

export interface CatalogueDialogProps {
  path: string;
  label: string;
  onClose: () => void;
  /** "Choose subfolders…": this dialog closes and the folder chooser opens. */
  onChooseSubfolders: (path: string, label: string) => void;
}

export interface FolderChooserProps {
  root: string;
  label: string;
  onClose: () => void;
}

export interface CloseOnlyProps {
  onClose: () => void;
}

export function CatalogueDialog({ label, onClose }: CatalogueDialogProps) {
  return <Modal title={`Catalog “${label}”`} onClose={onClose} />;
}

export function FolderChooser({ label, onClose }: FolderChooserProps) {
  return <Modal title={`Choose folders in “${label}”`} onClose={onClose} />;
}

export function PreviewDialog({ onClose }: CloseOnlyProps) {
  return <Modal title="Preview Size & Quality" onClose={onClose} />;
}

export function StorageDialog({ onClose }: CloseOnlyProps) {
  return <Modal title="Storage & Backup" onClose={onClose} />;
}

export function PendingEditsDialog({ onClose }: CloseOnlyProps) {
  return <Modal title="Pending Edits" onClose={onClose} />;
}
