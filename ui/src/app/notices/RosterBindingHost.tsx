import { useEffect, useState, type ComponentType } from "react";
import { onWindowEvent } from "../../core/windowBus";
import { Modal } from "../../services/modal/Modal";

export interface RosterBindingDialogProps {
  folder: string;
  onClose: () => void;
}

// Stands in for the roster binding dialog until the rosters screens install theirs.
function RosterBindingPlaceholder({ folder, onClose }: RosterBindingDialogProps) {
  return (
    <Modal title="Rosters" onClose={onClose}>
      <p>{folder}</p>
    </Modal>
  );
}

let RosterBindingDialog: ComponentType<RosterBindingDialogProps> =
  RosterBindingPlaceholder;

export function setRosterBindingDialogComponent(
  component: ComponentType<RosterBindingDialogProps> | null,
): void {
  RosterBindingDialog = component ?? RosterBindingPlaceholder;
}

export function RosterBindingHost() {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(
    () =>
      onWindowEvent<unknown>("vyn:bind-rosters-open", (d) => {
        if (typeof d === "string" && d) setFolder(d);
      }),
    [],
  );
  if (!folder) return null;
  return (
    <RosterBindingDialog folder={folder} onClose={() => setFolder(null)} />
  );
}
