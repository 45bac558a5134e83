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
  const n = list.unpreviewed.length + list.uncatalogued.length;
  return `${n.toLocaleString()} file error${n === 1 ? "" : "s"} · ${list.label}`;
}

// The core's entry is "path: why", and the why of a decoder or a read names the
// path again ("decode /card/a.jpg: …"): the line says the path once, then "it"
// ("decode it: …"). The path is the longest head before a ": " that the rest
// repeats, since a folder's name may hold ": " itself.
export function fileErrorLine(entry: string): string {
  let path = "";
  for (let at = entry.indexOf(": "); at > 0; at = entry.indexOf(": ", at + 1)) {
    if (entry.slice(at + 2).includes(entry.slice(0, at))) path = entry.slice(0, at);
  }
  if (!path) return entry;
  return `${path}: ${entry.slice(path.length + 2).split(path).join("it")}`;
}

const listed = (d: CatalogFileErrors | null): d is CatalogFileErrors =>
  !!d &&
  Array.isArray(d.unpreviewed) &&
  Array.isArray(d.uncatalogued) &&
  d.unpreviewed.length + d.uncatalogued.length > 0;

export function CatalogFileErrorsHost() {
  const { showToast } = useToast();
  const [list, setList] = useState<CatalogFileErrors | null>(null);
  useEffect(
    () =>
      onWindowEvent<CatalogFileErrors>(CATALOG_FILE_ERRORS, (d) => {
        if (listed(d)) setList(d);
      }),
    [],
  );
  if (!list) return null;
  const close = () => setList(null);
  const copy = async () => {
    if (await copyText([...list.unpreviewed, ...list.uncatalogued].map(fileErrorLine).join("\n")))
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
      {section("In the catalog, without a preview", "unpreviewed", list.unpreviewed)}
      {section("Not in the catalog", "uncatalogued", list.uncatalogued)}
    </Modal>
  );
}

function section(heading: string, kind: string, errors: string[]) {
  if (errors.length === 0) return null;
  return (
    <>
      <h4 className="vyn-file-errors-heading">{heading}</h4>
      <ul className="vyn-file-errors" data-catalog-file-errors={kind}>
        {errors.map((e, i) => (
          <li key={i}>{fileErrorLine(e)}</li>
        ))}
      </ul>
    </>
  );
}
