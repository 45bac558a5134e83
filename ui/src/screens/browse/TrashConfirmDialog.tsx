// "Move to Trash?": the photos, their sidecars and the protected ones, then
// the run in chunks with its progress and notice.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../core/bridge";
import { fileNameOf, RAW_EXTENSIONS, splitName } from "../../photos/scannedFile";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { runTrash, TRASH_CHUNK, trashNotice } from "./transfer";
import { LockIcon } from "../../theme/icons";

export interface TrashConfirmProps {
  photoCount: number;
  paths: string[];
  protectedPaths: string[];
  skipConfirmation: boolean;
  // Told before the run so the grid drops the cards at once.
  onLeaving: (paths: string[]) => void;
  // The source paths that went to the trash.
  onDone: (trashed: string[]) => void;
  onClose: () => void;
}

const PROGRESS_ID = "vyn-trash-progress";
const s = (n: number) => (n === 1 ? "" : "s");
const extOf = (p: string) => splitName(fileNameOf(p)).extension.toLowerCase();

export function TrashConfirmDialog(props: TrashConfirmProps) {
  const { showToast, dismissToast } = useToast();
  const [sidecars, setSidecars] = useState<string[] | null>(null);
  const [running, setRunning] = useState(false);
  const started = useRef(false);
  const locked = new Set(props.protectedPaths);

  const run = async () => {
    if (started.current) return;
    started.current = true;
    setRunning(true);
    props.onLeaving(props.paths);
    props.onClose();
    const begun = Date.now();
    const n = props.photoCount;
    const result = await runTrash(props.paths, invoke, (done, total) => {
      if (props.paths.length > TRASH_CHUNK && Date.now() - begun >= 1500)
        showToast(`Moving ${n} photo${s(n)} to Trash — ${done} of ${total} files…`, "info", {
          id: PROGRESS_ID,
          durationMs: 600_000,
          progress: true,
        });
    });
    dismissToast(PROGRESS_ID);
    const notice = trashNotice(n, result);
    showToast(notice.text, notice.type);
    props.onDone(result.trashed);
  };

  useEffect(() => {
    let live = true;
    void invoke<string[]>("files_trash_sidecars", { paths: props.paths }).then(
      (list) => live && setSidecars(Array.isArray(list) ? list : []),
      () => live && setSidecars([]),
    );
    if (props.skipConfirmation && props.protectedPaths.length === 0) void run();
    return () => {
      live = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  if (props.skipConfirmation && props.protectedPaths.length === 0) return null;

  const n = props.photoCount;
  const files = [...props.paths, ...(sidecars ?? [])];
  const k = props.protectedPaths.length;
  const it = k === 1 ? "it" : "them";
  const anyRaw = props.paths.some((p) => RAW_EXTENSIONS.has(extOf(p)));
  const sidecarSet = new Set(sidecars ?? []);
  return (
    <Modal
      title="Move to Trash?"
      onClose={props.onClose}
      onEnter={() => void run()}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="vyn-danger"
            disabled={running || props.paths.length === 0}
            onClick={() => void run()}
          >
            Move {n} to Trash
          </button>
        </>
      }
    >
      <p>
        Moving {n} photo{s(n)} ({files.length} file{s(files.length)}) to the system Trash.
      </p>
      {k > 0 && (
        <div className="vyn-warning" data-role="protected-warning">
          <strong>
            {k} protected file{s(k)} in this batch
          </strong>
          <p>
            {k === 1 ? "This file was" : "These files were"} marked in-camera (the Protect / key
            button) or tagged in Photo Mechanic — usually your keepers. Confirming unlocks {it} and
            moves {it} to the Trash with the rest.
          </p>
        </div>
      )}
      <ul className="trash-files">
        {files.slice(0, 10).map((p) => {
          const ext = extOf(p);
          const badge = sidecarSet.has(p) ? "XMP" : ext ? ext.toUpperCase() : "?";
          const tone = sidecarSet.has(p) ? "grey" : RAW_EXTENSIONS.has(ext) ? "accent" : "green";
          return (
            <li key={p}>
              <span className={"trash-badge " + tone}>{badge}</span> {fileNameOf(p)}
              {locked.has(p) && (
                <>
                  {" "}
                  <LockIcon />
                </>
              )}
            </li>
          );
        })}
      </ul>
      {files.length > 10 && (
        <p>
          +{files.length - 10} more file{s(files.length - 10)}
        </p>
      )}
      {sidecars === null && anyRaw && (
        <p className="vyn-muted">Colocated .xmp sidecars travel along with their RAW.</p>
      )}
      <p className="vyn-muted">You can recover anything from the file manager until the Trash is emptied.</p>
    </Modal>
  );
}
