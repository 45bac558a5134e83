// "Save profile as" and "Manage profiles" of the pattern rename dialog.
import { useState } from "react";
import { Modal } from "../services/modal/Modal";
import { DEFAULT_NAME, type Profiles } from "./renameModel";

export function SaveProfileAsDialog(props: {
  profiles: Profiles;
  active: string;
  onClose: () => void;
  onSave: (name: string) => void;
}) {
  const [name, setName] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  // The name whose overwrite was asked; a second press with it confirms.
  const [asked, setAsked] = useState<string | null>(null);

  const confirm = () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      setMessage("Name is required");
      return;
    }
    if (trimmed !== props.active && trimmed in props.profiles && asked !== trimmed) {
      setAsked(trimmed);
      setMessage(`Overwrite "${trimmed}"?`);
      return;
    }
    props.onSave(trimmed);
  };

  const overwriting = asked !== null && asked === name.trim();
  return (
    <Modal
      title="Save profile as"
      onClose={props.onClose}
      onEnter={confirm}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={confirm}>
            {overwriting ? "Overwrite" : "Save"}
          </button>
        </>
      }
    >
      <label>
        Profile name
        <input
          autoFocus
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setMessage(null);
            setAsked(null);
          }}
        />
      </label>
      {message && (
        <p className={overwriting ? "naming-warning" : "naming-error"} role="alert">
          {message}
        </p>
      )}
    </Modal>
  );
}

export function ManageProfilesDialog(props: {
  profiles: Profiles;
  active: string;
  onClose: () => void;
  // The new list and active name; activeDeleted when the active one went.
  onChange: (profiles: Profiles, active: string, activeDeleted: boolean) => void;
}) {
  const { profiles, active } = props;
  const [editing, setEditing] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [message, setMessage] = useState<string | null>(null);

  const finishRename = (from: string) => {
    const to = text.trim();
    if (to === "" || to === from) {
      setEditing(null);
      return;
    }
    if (to in profiles) {
      setMessage(`Profile "${to}" already exists`);
      return;
    }
    // Rebuilt in the same order, the renamed entry keeping its place.
    const next: Profiles = {};
    for (const [n, p] of Object.entries(profiles)) next[n === from ? to : n] = p;
    setEditing(null);
    setMessage(null);
    props.onChange(next, from === active ? to : active, false);
  };

  const remove = (name: string) => {
    if (name === DEFAULT_NAME) {
      setMessage("Can't delete the Default profile");
      return;
    }
    const next = { ...profiles };
    delete next[name];
    setMessage(null);
    props.onChange(next, name === active ? DEFAULT_NAME : active, name === active);
  };

  return (
    <Modal
      title="Manage profiles"
      // Escape while a name is edited cancels that edit only.
      onClose={() => (editing !== null ? setEditing(null) : props.onClose())}
      actions={
        <button type="button" onClick={props.onClose}>
          Done
        </button>
      }
    >
      <ul className="naming-profiles">
        {Object.keys(profiles).map((name) => (
          <li key={name}>
            {editing === name ? (
              <input
                autoFocus
                aria-label="Profile name"
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    finishRename(name);
                  }
                }}
              />
            ) : (
              <span>{name}</span>
            )}
            {name === active && <span className="naming-badge">Active</span>}
            <button
              type="button"
              onClick={() => {
                if (name === DEFAULT_NAME) {
                  setMessage("Can't rename the Default profile");
                  return;
                }
                setMessage(null);
                setText(name);
                setEditing(name);
              }}
            >
              Rename
            </button>
            <button type="button" onClick={() => remove(name)}>
              Delete
            </button>
          </li>
        ))}
      </ul>
      {message && (
        <p className="naming-error" role="alert">
          {message}
        </p>
      )}
      <p className="vyn-muted">
        To change a profile’s pattern or numbering, pick it in the Profile list, make the
        change, then press Save. The Default profile can’t be renamed or deleted. Switching
        profiles drops unsaved edits to the current one.
      </p>
    </Modal>
  );
}
