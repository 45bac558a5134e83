// Frame listener for the files a catalogue run had trouble with: the ingest
// toast's "Show Files" opens their list wherever the user is by then.
import { useEffect, useState } from "react";
import { copyText } from "../../core/clipboard";
import { onWindowEvent } from "../../core/windowBus";
import { CATALOG_FILE_ERRORS, type CatalogFileErrors } from "../../runners/catalogRunner";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import "./notices.css";

export function fileErrorsTitle(list: CatalogFileErrors): string {
  const n = list.errors.length;
  return `${n.toLocaleString()} file error${n === 1 ? "" : "s"} · ${list.label}`;
}

export function CatalogFileErrorsHost() {
  const { showToast } = useToast();
  const [list, setList] = useState<CatalogFileErrors | null>(null);
  useEffect(
    () =>
      onWindowEvent<CatalogFileErrors>(CATALOG_FILE_ERRORS, (d) => {
        if (d && Array.isArray(d.errors) && d.errors.length > 0) setList(d);
      }),
    [],
  );
  if (!list) return null;
  const close = () => setList(null);
  const copy = async () => {
    if (await copyText(list.errors.join("\n")))
      showToast("Copied the list of files to the clipboard", "success", { durationMs: 1500, log: false });
    else showToast("Couldn't copy the list of files to the clipboard", "error", { log: false });
  };
  return (
    <Modal
      title={fileErrorsTitle(list)}
      onClose={close}
      actions={
        <>
          <button type="button" onClick={() => void copy()}>
            Copy List
          </button>
          <button type="button" className="vyn-primary" onClick={close}>
            Close
          </button>
        </>
      }
    >
      <p>Each line names a file and what went wrong with it. The rest of the folder is in the catalog.</p>
      <ul className="vyn-file-errors" data-catalog-file-errors>
        {list.errors.map((e, i) => (
          <li key={i}>{e}</li>
        ))}
      </ul>
    </Modal>
  );
}
