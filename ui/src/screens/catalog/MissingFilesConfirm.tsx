// Confirms forgetting the files a check found gone from a drive.
import { Modal } from "../../services/modal/Modal";
import { PHONES_LINE, type MissingConfirm } from "./rules";

export function MissingFilesConfirm({
  confirm,
  removing,
  onClose,
  onForget,
}: {
  confirm: MissingConfirm;
  removing: boolean;
  onClose: () => void;
  onForget: () => void;
}) {
  const close = () => {
    if (!removing) onClose();
  };
  return (
    <Modal
      title={confirm.title}
      onClose={close}
      closeOnBackdrop={!removing}
      role="alertdialog"
      actions={
        <>
          <button type="button" disabled={removing} onClick={close}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={removing} onClick={onForget}>
            {removing ? "Removing…" : "Forget Them"}
          </button>
        </>
      }
    >
      <p>{confirm.body}</p>
      <p>{PHONES_LINE}</p>
      {confirm.skipped && <p className="vyn-muted">{confirm.skipped}</p>}
    </Modal>
  );
}
