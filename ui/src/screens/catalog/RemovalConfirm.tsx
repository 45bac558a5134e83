// Confirms forgetting a drive or removing a folder from the catalog.
import { useState } from "react";
import { invoke } from "../../core/invoke";
import { errorText } from "../../runners/env";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { PHONES_LINE, removalTexts, removalToast } from "./rules";
import type { ForgetVolumeResult, RemovalTarget, RemoveFolderResult } from "./types";

export function RemovalConfirm({
  target,
  onClose,
  onRemoved,
}: {
  target: RemovalTarget;
  onClose: () => void;
  onRemoved: () => void;
}) {
  const { showToast } = useToast();
  const [removing, setRemoving] = useState(false);
  const texts = removalTexts(target);
  const close = () => {
    if (!removing) onClose();
  };
  const remove = async () => {
    setRemoving(true);
    try {
      const answer =
        target.kind === "drive"
          ? await invoke<ForgetVolumeResult>("catalog_forget_volume", { volumeId: target.volume.id })
          : await invoke<RemoveFolderResult>("catalog_remove_folder", {
              volumeId: target.volume.id,
              folder: target.folder,
            });
      showToast(removalToast(target, answer), "success");
      onRemoved();
    } catch (err) {
      showToast(errorText(err), "error");
      setRemoving(false);
    }
  };
  return (
    <Modal
      title={texts.title}
      onClose={close}
      closeOnBackdrop={!removing}
      role="alertdialog"
      actions={
        <>
          <button type="button" disabled={removing} onClick={close}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={removing} onClick={() => void remove()}>
            {removing ? "Removing…" : texts.confirm}
          </button>
        </>
      }
    >
      <p>{texts.body}</p>
      <p>{PHONES_LINE}</p>
    </Modal>
  );
}
