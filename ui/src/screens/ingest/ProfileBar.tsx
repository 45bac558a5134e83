// The ingest dialog's profile control: the selector, Save, Save As… and the
// profile manager.
import { useState } from "react";
import { Modal } from "../../services/modal/Modal";
import { checkProfileSaveAs, DEFAULT_PROFILE_NAME, type ProfileList } from "../../ingest/profiles";

const LAST_USED = "\u0000last-used";
const PICKED_UP_TITLE =
  "This is your last-used setup, already remembered. Use Save As… to make it a profile, or pick a profile to edit.";

export interface ProfileBarProps {
  profiles: ProfileList;
  active: string;
  changed: boolean;
  pickedUp: boolean;
  lastUsedFrom: string | null;
  onPick: (name: string) => void;
  onSave: () => void;
  onSaveAs: (name: string) => void;
  onRename: (from: string, to: string) => void;
  onDelete: (name: string) => void;
}

export function ProfileBar(p: ProfileBarProps) {
  const [saveAs, setSaveAs] = useState<{ name: string; error: string | null; confirm: string | null } | null>(null);
  const [manage, setManage] = useState(false);
  const [renaming, setRenaming] = useState<{ from: string; to: string } | null>(null);

  const submitSaveAs = () => {
    if (!saveAs) return;
    const check = checkProfileSaveAs(p.profiles, saveAs.name, saveAs.confirm !== null);
    if (check.kind === "error") setSaveAs({ ...saveAs, error: check.error });
    else if (check.kind === "confirm") setSaveAs({ ...saveAs, error: null, confirm: check.question });
    else {
      setSaveAs(null);
      p.onSaveAs(check.name);
    }
  };

  return (
    <section className="ingest-profile" aria-label="Profile">
      <div className="ingest-row">
        <label>
          Profile{" "}
          <select
            value={p.pickedUp ? LAST_USED : p.active}
            onChange={(e) => e.target.value !== LAST_USED && p.onPick(e.target.value)}
          >
            {p.pickedUp && p.lastUsedFrom && <option value={LAST_USED}>Last used (from {p.lastUsedFrom})</option>}
            {p.profiles.map(([name]) => (
              <option key={name} value={name}>
                {name}
                {name === p.active && p.changed && !p.pickedUp ? " •" : ""}
              </option>
            ))}
          </select>
        </label>
        <button type="button" disabled={!p.changed || p.pickedUp} title={p.pickedUp ? PICKED_UP_TITLE : undefined} onClick={p.onSave}>
          Save
        </button>
        <button type="button" onClick={() => setSaveAs({ name: "", error: null, confirm: null })}>
          Save As…
        </button>
        <button type="button" onClick={() => setManage(true)}>
          Manage…
        </button>
        {p.pickedUp ? (
          <span className="vyn-muted">Picked up where you left off</span>
        ) : (
          p.changed && <span className="vyn-muted">Unsaved changes</span>
        )}
      </div>

      {saveAs && (
        <Modal
          title="Save profile as"
          onClose={() => setSaveAs(null)}
          onEnter={submitSaveAs}
          actions={
            <>
              <button type="button" onClick={() => setSaveAs(null)}>
                Cancel
              </button>
              <button type="button" className="vyn-primary" onClick={submitSaveAs}>
                {saveAs.confirm ? "Overwrite" : "Save"}
              </button>
            </>
          }
        >
          <label className="vyn-field">
            Profile name
            <input autoFocus value={saveAs.name} onChange={(e) => setSaveAs({ name: e.target.value, error: null, confirm: null })} />
          </label>
          {saveAs.error && <p className="ingest-warning">{saveAs.error}</p>}
          {saveAs.confirm && <p className="ingest-warning">{saveAs.confirm}</p>}
        </Modal>
      )}

      {manage && (
        <Modal
          title="Manage profiles"
          onClose={() => setManage(false)}
          actions={
            <button type="button" onClick={() => setManage(false)}>
              Done
            </button>
          }
        >
          <ul className="ingest-profile-list">
            {p.profiles.map(([name]) => (
              <li key={name}>
                {renaming?.from === name ? (
                  <input
                    autoFocus
                    aria-label="New profile name"
                    value={renaming.to}
                    onChange={(e) => setRenaming({ from: name, to: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        e.stopPropagation();
                        setRenaming(null);
                        p.onRename(name, renaming.to);
                      }
                      if (e.key === "Escape") setRenaming(null);
                    }}
                  />
                ) : (
                  <span>{name}</span>
                )}
                {name === p.active && <span className="ingest-badge">Active</span>}
                <button type="button" onClick={() => (renaming?.from === name ? (setRenaming(null), p.onRename(name, renaming.to)) : setRenaming({ from: name, to: name }))}>
                  Rename
                </button>
                <button type="button" onClick={() => p.onDelete(name)}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
          <p className="vyn-muted">
            The {DEFAULT_PROFILE_NAME} profile can't be renamed or deleted. Switching profiles drops unsaved edits to the current one.
          </p>
        </Modal>
      )}
    </section>
  );
}
