// Stands in for the phone pairing panel until it is built.
import { Modal } from "../../services/modal/Modal";

export function PairingPlaceholder({ onClose }: { onClose: () => void }) {
  return (
    <Modal
      title="Pair a Phone"
      onClose={onClose}
      closeOnBackdrop
      actions={
        <button type="button" onClick={onClose}>
          Close
        </button>
      }
    >
      <p data-catalog-pairing-placeholder>The phone pairing panel comes in a later build.</p>
    </Modal>
  );
}
