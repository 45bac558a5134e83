// The in-place name field of a card: Enter renames, Escape leaves it.
import "../naming/naming.css";
import { useState } from "react";
import { invoke as coreInvoke } from "../core/invoke";
import type { ScannedFile } from "../photos/scannedFile";
import { splitName } from "../photos/scannedFile";
import { useToast } from "../services/toast/ToastProvider";
import { renameCaptureInline, type Capture } from "./inlineRename";

export function InlineRenameEditor(props: {
  capture: Capture;
  edited: ScannedFile;
  onClose: () => void;
  // Old path to new path, for the screen to replace in its lists.
  onRenamed: (map: Map<string, string>) => void;
}) {
  const { showToast } = useToast();
  const [text, setText] = useState(() => splitName(props.edited.file_name).stem);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const commit = async () => {
    if (busy) return;
    setBusy(true);
    const outcome = await renameCaptureInline(
      coreInvoke,
      props.capture,
      props.edited,
      text,
    );
    setBusy(false);
    if (outcome.kind === "message") {
      setMessage(outcome.message);
      return;
    }
    props.onClose();
    if (outcome.kind === "renamed") {
      props.onRenamed(outcome.map);
      showToast(outcome.notice.message, outcome.notice.type);
    }
  };

  return (
    <div className="naming-inline-rename" onClick={(e) => e.stopPropagation()}>
      <input
        autoFocus
        aria-label="New name"
        value={text}
        disabled={busy}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => {
          setText(e.target.value);
          setMessage(null);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            void commit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            props.onClose();
          }
        }}
      />
      {message && (
        <p className="naming-error" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
