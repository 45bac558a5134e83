// "Choose folders in “{label}”": the folders below a root, a few levels deep,
// to catalogue one by one.
import { useEffect, useMemo, useState } from "react";
import { invoke } from "../../../core/invoke";
import { errorText } from "../../../runners/env";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { FolderIcon } from "../../../theme/icons";
import {
  addFoldersLabel,
  allFolders,
  buildFolderTree,
  checkAll,
  checkFolder,
  coveredByParent,
  foldersToIngest,
  initiallyOpen,
  selectAllLabel,
  selectAllOffer,
  uncheckFolder,
  type FolderNode,
  type ScanDirEntry,
} from "./rules";
import "./dialogs.css";

export interface FolderChooserProps {
  root: string;
  label: string;
  onClose: () => void;
}

const SCAN_DEPTH = 5;
const INDENT_PX = 18;

export function FolderChooser({ root, label, onClose }: FolderChooserProps) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const [tree, setTree] = useState<FolderNode[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [lastName, setLastName] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setTree(null);
    setFailed(false);
    setChecked(new Set());
    setLastName(null);
    invoke<ScanDirEntry[]>("catalog_scan_dirs", { root, maxDepth: SCAN_DEPTH }).then(
      (entries) => {
        if (!live) return;
        const built = buildFolderTree(Array.isArray(entries) ? entries : []);
        setTree(built);
        setOpen(initiallyOpen(built));
      },
      (err) => {
        if (!live) return;
        setFailed(true);
        showToast(`Folder scan failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [root, showToast]);

  const folders = useMemo(() => allFolders(tree ?? []), [tree]);
  const offer = lastName === null ? null : selectAllOffer(folders, checked, lastName);

  const toggle = (node: FolderNode, on: boolean) => {
    if (on) {
      setChecked((c) => checkFolder(c, node.path));
      setLastName(node.name);
    } else {
      setChecked((c) => uncheckFolder(c, node.path));
    }
  };

  const confirm = () => {
    const list = foldersToIngest(root, checked);
    onClose();
    catalog.startMany(list);
  };

  const row = (node: FolderNode, level: number) => {
    const inherited = coveredByParent(checked, node.path);
    const isOpen = open.has(node.path);
    return (
      <li key={node.path}>
        <div className="vyn-catalog-tree-row" style={{ paddingLeft: level * INDENT_PX }}>
          {node.children.length > 0 ? (
            <button
              type="button"
              className="vyn-catalog-twisty"
              aria-expanded={isOpen}
              aria-label={isOpen ? `Close ${node.name}` : `Open ${node.name}`}
              onClick={() =>
                setOpen((o) => {
                  const next = new Set(o);
                  if (!next.delete(node.path)) next.add(node.path);
                  return next;
                })
              }
            >
              {isOpen ? "▾" : "▸"}
            </button>
          ) : (
            <span className="vyn-catalog-twisty" />
          )}
          <label title={inherited ? "Included via a selected parent folder" : undefined}>
            <input
              type="checkbox"
              checked={inherited || checked.has(node.path)}
              disabled={inherited}
              onChange={(e) => toggle(node, e.target.checked)}
            />
            <FolderIcon />
            {node.name}
          </label>
        </div>
        {isOpen && node.children.length > 0 && <ul>{node.children.map((c) => row(c, level + 1))}</ul>}
      </li>
    );
  };

  return (
    <Modal
      title={`Choose folders in “${label}”`}
      onClose={onClose}
      className="vyn-catalog-dialog"
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={checked.size === 0} onClick={confirm}>
            {addFoldersLabel(checked.size)}
          </button>
        </>
      }
    >
      <p>
        Check the folders to catalog — each is added with everything inside it. Checking a folder that shares its name
        with others (every game's “Full Edited Photos”) offers a one-click select-all below.
      </p>
      {tree === null && !failed && <p className="vyn-muted">Scanning folders…</p>}
      {tree !== null && tree.length === 0 && (
        <p className="vyn-muted">No subfolders here — use Start Cataloging to add the whole folder.</p>
      )}
      {tree !== null && tree.length > 0 && (
        <ul className="vyn-catalog-tree" data-role="folders">
          {tree.map((n) => row(n, 0))}
        </ul>
      )}
      {offer && (
        <button
          type="button"
          className="vyn-catalog-select-all"
          data-role="select-all"
          onClick={() => setChecked((c) => checkAll(c, offer.paths))}
        >
          {selectAllLabel(offer)}
        </button>
      )}
    </Modal>
  );
}
