// The Cloud screen's dialogs: new gallery, gallery settings, new folder, the
// typed delete confirmation and the question before an upload stops.
import { useState } from "react";
import type { CloudFolder, CloudGallery } from "../../cloud/types";
import { stopQuestion, type UploadRunRecord } from "../../cloud/uploadRun";
import { Modal } from "../../services/modal/Modal";
import { confirmsDelete, deleteBody, type DeleteTarget } from "./browser";
import { folderName } from "./galleryTree";

// Folders as indented options, parents before their children.
function folderOptions(folders: CloudFolder[]): { id: string; label: string }[] {
  const ids = new Set(folders.map((f) => f.folder_id));
  const out: { id: string; label: string }[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    const here = folders
      .filter((f) => (f.parent_folder_id && ids.has(f.parent_folder_id) ? f.parent_folder_id : null) === parent)
      .sort((a, b) => folderName(a).localeCompare(folderName(b), undefined, { sensitivity: "accent" }));
    for (const f of here) {
      if (seen.has(f.folder_id)) continue;
      seen.add(f.folder_id);
      out.push({ id: f.folder_id, label: `${"\u00a0\u00a0".repeat(depth)}${folderName(f)}` });
      walk(f.folder_id, depth + 1);
    }
  };
  walk(null, 0);
  // Folders that are each other's parents reach no top: the first of each loop stands there.
  for (const f of [...folders].sort((a, b) => folderName(a).localeCompare(folderName(b), undefined, { sensitivity: "accent" })))
    if (!seen.has(f.folder_id)) {
      seen.add(f.folder_id);
      out.push({ id: f.folder_id, label: folderName(f) });
      walk(f.folder_id, 1);
    }
  return out;
}

const TOP = "";

export interface NewGalleryInput {
  title: string;
  event_date: string | null;
  folder_id: string | null;
}

export function NewGalleryDialog(props: {
  folders: CloudFolder[];
  initialFolder: string | null | undefined;
  allowed: (folderId: string | null) => boolean;
  onCreate: (input: NewGalleryInput) => Promise<boolean>;
  onClose: () => void;
  onError: (text: string) => void;
}) {
  const [title, setTitle] = useState("");
  const [date, setDate] = useState("");
  const [folder, setFolder] = useState(props.initialFolder ?? TOP);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    if (busy) return;
    if (title.trim() === "") {
      props.onError("Give the gallery a title.");
      return;
    }
    setBusy(true);
    const ok = await props.onCreate({ title: title.trim(), event_date: date || null, folder_id: folder || null });
    setBusy(false);
    if (ok) props.onClose();
  };
  const hint = "You don't have create access here";
  return (
    <Modal
      title="New cloud gallery"
      onClose={props.onClose}
      onEnter={() => void create()}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={busy} onClick={() => void create()}>
            Create
          </button>
        </>
      }
    >
      <label className="vyn-cloud-field">
        Title
        <input name="title" value={title} autoFocus onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="vyn-cloud-field">
        Event date (optional)
        <input name="event_date" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
      </label>
      <label className="vyn-cloud-field">
        Folder
        <select name="folder" value={folder} onChange={(e) => setFolder(e.target.value)}>
          <option value={TOP} disabled={!props.allowed(null)} title={props.allowed(null) ? undefined : hint}>
            Top level (no folder)
          </option>
          {folderOptions(props.folders).map((o) => (
            <option key={o.id} value={o.id} disabled={!props.allowed(o.id)} title={props.allowed(o.id) ? undefined : hint}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
    </Modal>
  );
}

export interface GallerySettingsInput {
  title: string;
  event_date: string | null;
  visibility: "public" | "private";
  downloads_enabled: boolean;
  folder_id: string | null;
  set_folder: boolean;
}

export function GallerySettingsDialog(props: {
  gallery: CloudGallery;
  folders: CloudFolder[];
  onSave: (input: GallerySettingsInput) => Promise<boolean>;
  onDelete: () => void;
  // While a transfer runs the delete would be refused: it waits as the other transfer buttons do.
  deleteLocked: boolean;
  onClose: () => void;
  onError: (text: string) => void;
}) {
  const g = props.gallery;
  const [title, setTitle] = useState(g.gallery_title ?? "");
  const [date, setDate] = useState((g.event_date ?? "").slice(0, 10));
  const [folder, setFolder] = useState(g.folder_id ?? TOP);
  const [visibility, setVisibility] = useState<"public" | "private">(g.visibility === "public" ? "public" : "private");
  const [downloads, setDownloads] = useState(g.downloads_enabled === true);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    if (busy) return;
    if (title.trim() === "") {
      props.onError("Gallery title can't be empty.");
      return;
    }
    setBusy(true);
    const ok = await props.onSave({
      title: title.trim(),
      event_date: date || null,
      visibility,
      downloads_enabled: downloads,
      folder_id: folder || null,
      set_folder: (folder || null) !== (g.folder_id || null),
    });
    setBusy(false);
    if (ok) props.onClose();
  };
  return (
    <Modal
      title="Gallery settings"
      onClose={props.onClose}
      onEnter={() => void save()}
      actions={
        <>
          <button type="button" className="vyn-danger" disabled={props.deleteLocked} onClick={props.onDelete}>
            Delete gallery…
          </button>
          <span className="vyn-spacer" />
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={busy} onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <label className="vyn-cloud-field">
        Title
        <input name="title" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="vyn-cloud-field">
        Event date
        <input name="event_date" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
      </label>
      <label className="vyn-cloud-field">
        Folder
        <select name="folder" value={folder} onChange={(e) => setFolder(e.target.value)}>
          <option value={TOP}>Top level (no folder)</option>
          {folderOptions(props.folders).map((o) => (
            <option key={o.id} value={o.id}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <label className="vyn-cloud-field">
        Visibility
        <select
          name="visibility"
          value={visibility}
          onChange={(e) => setVisibility(e.target.value === "public" ? "public" : "private")}
        >
          <option value="private">Private</option>
          <option value="public">Public</option>
        </select>
      </label>
      <label className="vyn-cloud-check">
        <input type="checkbox" checked={downloads} onChange={(e) => setDownloads(e.target.checked)} />
        Allow visitors to download photos
      </label>
    </Modal>
  );
}

export function NewFolderDialog(props: {
  folders: CloudFolder[];
  onCreate: (name: string, parent: string | null) => Promise<boolean>;
  onClose: () => void;
  onError: (text: string) => void;
}) {
  const [name, setName] = useState("");
  const [parent, setParent] = useState(TOP);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    if (busy) return;
    if (name.trim() === "") {
      props.onError("Give the folder a name.");
      return;
    }
    setBusy(true);
    const ok = await props.onCreate(name.trim(), parent || null);
    setBusy(false);
    if (ok) props.onClose();
  };
  return (
    <Modal
      title="New folder"
      onClose={props.onClose}
      onEnter={() => void create()}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={busy} onClick={() => void create()}>
            Create
          </button>
        </>
      }
    >
      <label className="vyn-cloud-field">
        Folder name
        <input name="folder_name" value={name} autoFocus onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="vyn-cloud-field">
        Create inside
        <select name="parent" value={parent} onChange={(e) => setParent(e.target.value)}>
          <option value={TOP}>Top level</option>
          {folderOptions(props.folders).map((o) => (
            <option key={o.id} value={o.id}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
    </Modal>
  );
}

export function ConfirmDeleteDialog(props: { target: DeleteTarget; onDelete: () => void; onClose: () => void }) {
  const [typed, setTyped] = useState("");
  const ok = confirmsDelete(typed);
  const go = () => {
    if (!ok) return;
    props.onClose();
    props.onDelete();
  };
  return (
    <Modal
      title="Confirm delete"
      role="alertdialog"
      onClose={props.onClose}
      onEnter={go}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-danger" disabled={!ok} onClick={go}>
            Delete
          </button>
        </>
      }
    >
      <p>{deleteBody(props.target)}</p>
      <label className="vyn-cloud-field">
        Type Delete to confirm
        <input name="confirm" value={typed} autoFocus onChange={(e) => setTyped(e.target.value)} />
      </label>
    </Modal>
  );
}

export function StopUploadDialog(props: { run: UploadRunRecord; onStop: () => void; onClose: () => void }) {
  const [first, second] = stopQuestion(props.run);
  return (
    <Modal
      title="Stop sending?"
      role="alertdialog"
      onClose={props.onClose}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Keep sending
          </button>
          <button
            type="button"
            className="vyn-danger"
            onClick={() => {
              props.onClose();
              props.onStop();
            }}
          >
            Stop sending
          </button>
        </>
      }
    >
      <p>{first}</p>
      <p>{second}</p>
    </Modal>
  );
}
