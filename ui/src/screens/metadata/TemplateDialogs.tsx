// The template dialogs of the editor: "Save template as", "Manage templates"
// and the Replace/Merge question of an XMP load.
import { useState } from "react";
import { Modal } from "../../services/modal/Modal";
import { checkSaveAs, DEFAULT_NAME, isLocked, quoted, type Templates } from "../../metadata/templates";

export function SaveAsDialog(props: { templates: Templates; onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const save = () => {
    const check = checkSaveAs(props.templates, name, confirming === name.trim());
    if (check.kind === "error") setError(check.error);
    else if (check.kind === "confirm") {
      setConfirming(name.trim());
      setError(`Overwrite ${quoted(name.trim())}?`);
    } else props.onSave(check.name);
  };
  const overwrite = confirming !== null && confirming === name.trim();
  return (
    <Modal
      title="Save template as"
      onClose={props.onClose}
      onEnter={save}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={save}>
            {overwrite ? "Overwrite" : "Save"}
          </button>
        </>
      }
    >
      <label>
        Template name{" "}
        <input
          autoFocus
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
        />
      </label>
      {error && <p className="vyn-error">{error}</p>}
    </Modal>
  );
}

export interface ManageProps {
  templates: Templates;
  active: string;
  onRename: (from: string, to: string) => Promise<string | null>;
  onDelete: (names: string[]) => Promise<void>;
  onShare: (name: string) => Promise<void>;
  onClose: () => void;
}

export function ManageTemplatesDialog(props: ManageProps) {
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [renaming, setRenaming] = useState<{ name: string; text: string; error: string | null } | null>(null);
  const names = Object.keys(props.templates);

  const toggle = (n: string, on: boolean) => {
    const next = new Set(checked);
    if (on) next.add(n);
    else next.delete(n);
    setChecked(next);
    setConfirmDelete(false);
  };

  const commitRename = async () => {
    if (!renaming) return;
    const error = await props.onRename(renaming.name, renaming.text);
    if (error) setRenaming({ ...renaming, error });
    else setRenaming(null);
  };

  return (
    <Modal
      title="Manage templates"
      // Escape reaches the dialog first: while a name is edited it only ends the edit.
      onClose={() => (renaming ? setRenaming(null) : props.onClose())}
      actions={
        <>
          {checked.size > 0 && (
            <button
              type="button"
              className="vyn-danger"
              title={confirmDelete ? "Click again to delete — this can't be undone" : undefined}
              onClick={() => {
                if (!confirmDelete) setConfirmDelete(true);
                else {
                  void props.onDelete([...checked]);
                  setChecked(new Set());
                  setConfirmDelete(false);
                }
              }}
            >
              {confirmDelete ? `Confirm delete ${checked.size}` : `Delete selected (${checked.size})`}
            </button>
          )}
          <button type="button" className="vyn-primary" onClick={props.onClose}>
            Done
          </button>
        </>
      }
    >
      <ul className="vyn-meta-templates">
        {names.map((n) => {
          const t = props.templates[n]!;
          const locked = isLocked(t);
          const fixed = n === DEFAULT_NAME;
          return (
            <li key={n} data-template={n}>
              {fixed ? (
                <span className="vyn-meta-nobox" />
              ) : (
                <input type="checkbox" aria-label={`Select ${n}`} checked={checked.has(n)} onChange={(e) => toggle(n, e.target.checked)} />
              )}
              {renaming?.name === n ? (
                <span>
                  <input
                    autoFocus
                    aria-label="New name"
                    value={renaming.text}
                    onChange={(e) => setRenaming({ ...renaming, text: e.target.value, error: null })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        e.stopPropagation();
                        void commitRename();
                      }
                    }}
                  />
                  {renaming.error && <span className="vyn-error">{renaming.error}</span>}
                </span>
              ) : (
                <span style={{ fontWeight: n === props.active ? "bold" : undefined }}>{n}</span>
              )}
              {n === props.active && <span className="vyn-badge">Active</span>}
              {t.team && <span className="vyn-badge">{locked ? "Team · locked" : "Team"}</span>}
              <button
                type="button"
                title={
                  t.team
                    ? "Push the saved template to the team again as a new version"
                    : "Send the saved template to every machine on your team"
                }
                onClick={() => void props.onShare(n)}
              >
                {t.team ? "Update team" : "Share"}
              </button>
              <button type="button" disabled={fixed || locked} onClick={() => setRenaming({ name: n, text: n, error: null })}>
                Rename
              </button>
              <button type="button" disabled={fixed || locked} onClick={() => void props.onDelete([n])}>
                Delete
              </button>
            </li>
          );
        })}
      </ul>
      <p className="vyn-muted vyn-small">
        Check several and use Delete selected to clear a season of per-assignment stationery. Renaming carries the name into
        the ingest profiles that use it. The Default template can't be renamed or deleted.
      </p>
    </Modal>
  );
}

export function LoadXmpDialog(props: { fileName: string; onChoose: (how: "replace" | "merge") => void; onClose: () => void }) {
  return (
    <Modal
      title={`Load ${props.fileName}`}
      onClose={props.onClose}
      onEnter={() => props.onChoose("replace")}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" onClick={() => props.onChoose("merge")}>
            Merge
          </button>
          <button type="button" className="vyn-primary" onClick={() => props.onChoose("replace")}>
            Replace
          </button>
        </>
      }
    >
      <p>
        The fields already have values. <b>Replace</b> clears them first, so nothing from the last job carries over.{" "}
        <b>Merge</b> keeps any field the file doesn’t fill.
      </p>
      <p className="vyn-muted vyn-small">Nothing is saved as a template. Use Save As… to keep it.</p>
    </Modal>
  );
}
