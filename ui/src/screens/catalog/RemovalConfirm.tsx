// Confirms forgetting a drive or removing a folder from the catalog.
import { useState } from "react";
import { invoke } from "../../core/invoke";
import { errorText } from "../../runners/env";
import { useToast } from "../../services/toast/ToastProvider";
import { removalTexts, removalToast } from "./rules";
import { RemovingConfirm } from "./RemovingConfirm";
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
    <RemovingConfirm
      title={texts.title}
      confirmLabel={texts.confirm}
      removing={removing}
      onClose={onClose}
      onConfirm={() => void remove()}
    >
      <p>{texts.body}</p>
    </RemovingConfirm>
  );
}
