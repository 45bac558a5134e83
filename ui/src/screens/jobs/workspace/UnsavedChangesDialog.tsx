// Leaving with panel edits not yet in the file: stay, drop them, or save first.
import { Modal } from "../../../services/modal/Modal";

export function UnsavedChangesDialog(props: { onStay: () => void; onDiscard: () => void; onSaveAndClose: () => void }) {
  return (
    <Modal
      title="Unsaved changes"
      onClose={props.onStay}
      actions={
        <>
          <button type="button" onClick={props.onStay}>
            Cancel
          </button>
          <button type="button" onClick={props.onDiscard}>
            Discard
          </button>
          <button type="button" className="vyn-primary" onClick={props.onSaveAndClose}>
            Save and close
          </button>
        </>
      }
    >
      <p>This photo has edits that haven't been written to the file yet.</p>
    </Modal>
  );
}
