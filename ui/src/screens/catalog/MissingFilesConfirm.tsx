// Confirms forgetting the files a check found gone from a drive.
import type { MissingConfirm } from "./rules";
import { RemovingConfirm } from "./RemovingConfirm";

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
  return (
    <RemovingConfirm
      title={confirm.title}
      confirmLabel="Forget Them"
      removing={removing}
      onClose={onClose}
      onConfirm={onForget}
      footnote={confirm.skipped && <p className="vyn-muted">{confirm.skipped}</p>}
    >
      <p>{confirm.body}</p>
    </RemovingConfirm>
  );
}
