// The frame of the screen's removal questions: while the removal runs nothing
// closes the question and both buttons wait.
import type { ReactNode } from "react";
import { Modal } from "../../services/modal/Modal";
import { PHONES_LINE } from "./rules";

export function RemovingConfirm({
  title,
  confirmLabel,
  removing,
  onClose,
  onConfirm,
  children,
  footnote,
}: {
  title: string;
  confirmLabel: string;
  removing: boolean;
  onClose: () => void;
  onConfirm: () => void;
  children?: ReactNode;
  /** A line after the one about paired phones. */
  footnote?: ReactNode;
}) {
  const close = () => {
    if (!removing) onClose();
  };
  return (
    <Modal
      title={title}
      onClose={close}
      closeOnBackdrop={!removing}
      role="alertdialog"
      actions={
        <>
          <button type="button" disabled={removing} onClick={close}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={removing} onClick={onConfirm}>
            {removing ? "Removing…" : confirmLabel}
          </button>
        </>
      }
    >
      {children}
      <p>{PHONES_LINE}</p>
      {footnote}
    </Modal>
  );
}
