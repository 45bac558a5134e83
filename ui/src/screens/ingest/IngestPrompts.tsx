// The dialog's other faces: the running copy's progress, and the two
// questions Start may ask (duplicates at the destination, too little space).
import { DISK_FULL_NOTE, type DiskShortage } from "../../ingest/diskCheck";
import { plural } from "../../ingest/listing";
import type { RunProgress } from "../../ingest/runSlot";
import { DUPLICATES_TIP, duplicatesText } from "../../ingest/startChecks";
import { Modal } from "../../services/modal/Modal";

export interface DuplicatesPrompt {
  taken: number;
  files: number;
  go: () => void;
}

export interface DiskPrompt extends DiskShortage {
  go: () => void;
}

export function RunningPrompt({
  progress: p,
  captures,
  onHide,
  onStop,
}: {
  progress: RunProgress | null;
  captures: number;
  onHide: () => void;
  onStop: () => void;
}) {
  const share = p ? (p.phase === "stamp" ? 1 : p.total > 0 ? p.done / p.total : 0) : 0;
  const text = p ? p.text.charAt(0).toUpperCase() + p.text.slice(1) : "Starting…";
  return (
    <Modal
      title={`Ingest from card — ${plural(p?.total ?? captures, "file", "files")}`}
      onClose={onHide}
      className="ingest-dialog"
      actions={
        <>
          <span className="ingest-progress">
            <progress max={1} value={share} /> {text}
          </span>
          {p?.phase !== "stamp" && (
            <button
              type="button"
              disabled={p?.stopping}
              title="Stop after the files being copied now. Photos already copied stay. Ingest again to bring in the rest."
              onClick={onStop}
            >
              {p?.stopping ? "Stopping…" : "Stop"}
            </button>
          )}
          <button type="button" title="Keeps copying in the background — the toast tracks it, Ctrl+G brings this back" onClick={onHide}>
            Hide
          </button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}

export function DuplicatesQuestion({
  prompt,
  move,
  onCancel,
  onGo,
}: {
  prompt: DuplicatesPrompt;
  move: boolean;
  onCancel: () => void;
  onGo: () => void;
}) {
  return (
    <Modal
      title="Duplicates at destination"
      role="alertdialog"
      onClose={onCancel}
      actions={
        <>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={onGo}>
            {move ? "Move" : "Copy"} anyway
          </button>
        </>
      }
    >
      <p>{duplicatesText(prompt.taken, prompt.files, move)}</p>
      <p className="vyn-muted">{DUPLICATES_TIP}</p>
    </Modal>
  );
}

export function DiskQuestion({
  prompt,
  onCancel,
  onElsewhere,
  onGo,
}: {
  prompt: DiskPrompt;
  onCancel: () => void;
  onElsewhere: () => void;
  onGo: () => void;
}) {
  return (
    <Modal
      title="Not enough disk space"
      role="alertdialog"
      onClose={onCancel}
      actions={
        <>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" onClick={onElsewhere}>
            Choose another destination
          </button>
          <button type="button" className="vyn-primary" onClick={onGo}>
            Continue anyway
          </button>
        </>
      }
    >
      <h3>{prompt.headline}</h3>
      <p>{prompt.text}</p>
      <p className="vyn-muted">{DISK_FULL_NOTE}</p>
    </Modal>
  );
}
