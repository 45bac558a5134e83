// The grid's dialogs: saving a search, exporting and removing the chosen photos.
import { useState } from "react";
import { invoke } from "../../../../core/invoke";
import { openFolderDialog } from "../../../../core/nativeDialogs";
import { errorText } from "../../../../runners/env";
import { Modal } from "../../../../services/modal/Modal";
import { formatCount, pluralS } from "../../../catalog/format";
import type { ShowToast } from "../fullRes";
import { readSavedSearches, withSavedSearch, writeSavedSearches } from "../savedSearches";
import type { CatalogScope } from "../types";
import { exportToast, preferredSource, removedToast, type ExportResult } from "./rules";

export function SaveSearchDialog({ text, toast, onClose }: { text: string; toast: ShowToast; onClose: () => void }) {
  const [name, setName] = useState(text);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "" || saving) return;
    setSaving(true);
    try {
      // Read again: the sidebar may have renamed or removed entries meanwhile.
      const list = await readSavedSearches();
      await writeSavedSearches(withSavedSearch(list, { name: trimmed, text: text.trim() }));
      toast(`Saved search “${trimmed}”`, "success");
      onClose();
    } catch (err) {
      toast(errorText(err), "error");
      setSaving(false);
    }
  };
  return (
    <Modal
      title="Save search"
      onClose={onClose}
      onEnter={() => void save()}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={saving || name.trim() === ""} onClick={() => void save()}>
            {saving ? "Saving…" : "Save Search"}
          </button>
        </>
      }
    >
      <p>
        Shows under Saved searches in the sidebar’s Catalog view and runs the same filename / person / keyword
        filter.
      </p>
      <input
        className="catalog-save-search-name"
        placeholder="Name"
        value={name}
        autoFocus
        onChange={(e) => setName(e.target.value)}
      />
    </Modal>
  );
}

export function ExportDialog({
  ids,
  scope,
  toast,
  onDone,
  onClose,
}: {
  ids: number[];
  scope: CatalogScope;
  toast: ShowToast;
  onDone: () => void;
  onClose: () => void;
}) {
  const [running, setRunning] = useState(false);
  const n = ids.length;
  const run = async (kind: "preview" | "original") => {
    if (running) return;
    let destDir: string | null;
    try {
      destDir = await openFolderDialog({ title: "Export to folder" });
    } catch (err) {
      toast(`Export failed: ${errorText(err)}`, "error");
      return;
    }
    if (!destDir) return;
    setRunning(true);
    try {
      const result = await invoke<ExportResult>("catalog_export_assets", {
        assetIds: ids,
        destDir,
        kind,
        ...preferredSource(scope),
      });
      toast(...exportToast(result, kind));
      onDone();
    } catch (err) {
      toast(`Export failed: ${errorText(err)}`, "error");
      setRunning(false);
    }
  };
  return (
    <Modal
      title={`Export ${formatCount(n)} photo${pluralS(n)}`}
      onClose={running ? () => {} : onClose}
      actions={
        <button type="button" disabled={running} onClick={onClose}>
          {running ? "Exporting…" : "Cancel"}
        </button>
      }
    >
      <p>You'll pick a destination folder next. Your source files are only read, never changed.</p>
      <div className="catalog-export-choices">
        <button type="button" disabled={running} onClick={() => void run("preview")}>
          <strong>Export HD Previews</strong>
          <span>
            Client-ready JPEGs from the catalog — works with every drive unplugged. Named &lt;filename&gt;_preview.jpg.
          </span>
        </button>
        <button type="button" disabled={running} onClick={() => void run("original")}>
          <strong>Export Originals</strong>
          <span>
            Full-res files, original names (RAW + JPEG both copy). Only photos on connected drives — offline ones are
            counted and skipped.
          </span>
        </button>
      </div>
    </Modal>
  );
}

export function RemoveDialog({
  ids,
  toast,
  onDone,
  onClose,
}: {
  ids: number[];
  toast: ShowToast;
  onDone: () => void;
  onClose: () => void;
}) {
  const [running, setRunning] = useState(false);
  const n = ids.length;
  const remove = async () => {
    if (running) return;
    setRunning(true);
    try {
      const r = await invoke<{ assets_removed: number }>("catalog_remove_assets", { assetIds: ids });
      toast(removedToast(r?.assets_removed ?? 0), "success");
      onDone();
    } catch (err) {
      toast(errorText(err), "error");
      setRunning(false);
    }
  };
  return (
    <Modal
      title={`Remove ${formatCount(n)} photo${pluralS(n)} from the catalog?`}
      role="alertdialog"
      onClose={running ? () => {} : onClose}
      actions={
        <>
          <button type="button" disabled={running} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="danger" disabled={running} onClick={() => void remove()}>
            {running ? "Removing…" : "Remove from Catalog"}
          </button>
        </>
      }
    >
      <p>
        This forgets the photos and deletes their cached previews. The original files on your drives are never
        touched, and re-cataloging the folder brings them back. Paired phones update on their next sync.
      </p>
    </Modal>
  );
}
