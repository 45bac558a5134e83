// Asked when a face would become a reference of an athlete who already holds
// the most reference photos allowed.
import { Modal } from "../../services/modal/Modal";

export function ReferenceCapDialog({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal
      title="Reference limit reached"
      onClose={onCancel}
      actions={
        <>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={onConfirm}>
            Add and remove oldest
          </button>
        </>
      }
    >
      <p>
        This athlete already holds the maximum number of reference photos (3). Add this one anyway and automatically
        remove the oldest reference to make room?
      </p>
    </Modal>
  );
}
