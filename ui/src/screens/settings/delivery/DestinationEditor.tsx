// The editor of one FTP destination, new or existing.
import { useState } from "react";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { invoke } from "../../../core/invoke";
import { Modal } from "../../../services/modal/Modal";
import {
  checkForm,
  type DestinationForm,
  emptyForm,
  formFromRow,
  formToInput,
  type FtpDestination,
  hasSeqToken,
  REMOTE_PATH_TOKENS,
  RENAME_TOKENS,
  switchTransport,
  type Transport,
  type WatermarkPresetRef,
} from "./destinations";
import { errorText } from "./cardParts";

export interface DestinationEditorProps {
  row: FtpDestination | null;
  presets: WatermarkPresetRef[];
  onClose: () => void;
  // After a save; note is a problem to show although the destination was saved.
  onSaved: (note: string | null) => void;
}

export function DestinationEditor({ row, presets, onClose, onSaved }: DestinationEditorProps) {
  const [initial] = useState<DestinationForm>(() => (row ? formFromRow(row) : emptyForm()));
  const [form, setForm] = useState<DestinationForm>(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const set = (patch: Partial<DestinationForm>) => setForm((f) => ({ ...f, ...patch }));
  const dirty = JSON.stringify(form) !== JSON.stringify(initial);

  const pickFolder = async (title: string, apply: (path: string) => void) => {
    try {
      const picked = await openFolderDialog({ title });
      if (picked) apply(picked);
    } catch (err) {
      setProblem(errorText(err));
    }
  };

  const save = async () => {
    const bad = checkForm(form);
    if (bad) {
      setProblem(bad);
      return;
    }
    setSaving(true);
    setProblem(null);
    const input = formToInput(form, row ? row.sort_index : 0);
    try {
      if (!row) {
        const id = await invoke<number>("ftp_destinations_create", { input });
        if (form.password !== "") {
          try {
            await invoke("ftp_destinations_set_password", { id, password: form.password });
          } catch (err) {
            onSaved(`Destination added, but saving the password failed: ${errorText(err)}`);
            return;
          }
        }
      } else {
        await invoke("ftp_destinations_update", { input: { id: row.id, ...input } });
        if (form.password !== "")
          await invoke("ftp_destinations_set_password", { id: row.id, password: form.password });
      }
      onSaved(null);
    } catch (err) {
      setProblem(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  const transports: Transport[] = ["ftp", "ftps", "sftp"];
  return (
    <Modal
      title={row ? `Edit ${row.name}` : "New FTP destination"}
      onClose={onClose}
      dirty={dirty}
      onSave={save}
      onEnter={() => void save()}
      className="vyn-destination-editor"
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={saving} onClick={() => void save()}>
            {row ? "Save" : "Add destination"}
          </button>
        </>
      }
    >
      {problem && (
        <p className="vyn-error-box" role="alert">
          {problem}
        </p>
      )}
      <label className="vyn-field">
        Name
        <input value={form.name} autoFocus onChange={(e) => set({ name: e.target.value })} />
      </label>
      <div className="vyn-row" role="group" aria-label="Transport">
        {transports.map((t) => (
          <button
            key={t}
            type="button"
            aria-pressed={form.transport === t}
            onClick={() => setForm((f) => switchTransport(f, t))}
          >
            {t.toUpperCase()}
          </button>
        ))}
      </div>
      <div className="vyn-row">
        <label className="vyn-field">
          Host
          <input value={form.host} onChange={(e) => set({ host: e.target.value })} />
        </label>
        <label className="vyn-field">
          Port
          <input value={form.port} inputMode="numeric" onChange={(e) => set({ port: e.target.value })} />
        </label>
      </div>
      <div className="vyn-row">
        <label className="vyn-field">
          User name
          <input value={form.username} onChange={(e) => set({ username: e.target.value })} />
        </label>
        <label className="vyn-field">
          Password
          <input
            type="password"
            value={form.password}
            placeholder={row?.password_present ? "Leave blank to keep the saved one" : ""}
            autoComplete="new-password"
            onChange={(e) => set({ password: e.target.value })}
          />
        </label>
      </div>
      <label className="vyn-field">
        Remote folder
        <input value={form.remote_path} onChange={(e) => set({ remote_path: e.target.value })} />
      </label>
      <div className="vyn-row vyn-tokens">
        {REMOTE_PATH_TOKENS.map((t) => (
          <button key={t} type="button" onClick={() => set({ remote_path: form.remote_path + t })}>
            {t}
          </button>
        ))}
      </div>
      <label className="vyn-field">
        Rename pattern (empty keeps each file's name)
        <input
          value={form.filename_pattern}
          onChange={(e) => set({ filename_pattern: e.target.value })}
        />
      </label>
      <div className="vyn-row vyn-tokens">
        {RENAME_TOKENS.map((t) => (
          <button
            key={t}
            type="button"
            onClick={() => set({ filename_pattern: form.filename_pattern + t })}
          >
            {t}
          </button>
        ))}
      </div>
      {hasSeqToken(form.filename_pattern) && (
        <div className="vyn-row" data-section="sequence">
          <label className="vyn-field">
            Start number
            <input
              value={form.filename_seq_start}
              inputMode="numeric"
              onChange={(e) => set({ filename_seq_start: e.target.value })}
            />
          </label>
          <label>
            <input
              type="checkbox"
              checked={form.seq_continue}
              onChange={(e) => set({ seq_continue: e.target.checked })}
            />{" "}
            Continue from the last send
          </label>
        </div>
      )}
      <div className="vyn-row">
        <label className="vyn-field">
          Watched folder
          <input value={form.watch_folder} readOnly placeholder="None" />
        </label>
        <button
          type="button"
          onClick={() => void pickFolder("Folder to watch", (p) => set({ watch_folder: p }))}
        >
          Choose…
        </button>
        {form.watch_folder && (
          <button type="button" onClick={() => set({ watch_folder: "" })}>
            Stop
          </button>
        )}
      </div>
      <label>
        <input
          type="checkbox"
          checked={form.save_copies}
          onChange={(e) => set({ save_copies: e.target.checked })}
        />{" "}
        Also save a copy of what's sent
      </label>
      {form.save_copies && (
        <div className="vyn-row">
          <label className="vyn-field">
            Copies folder
            <input value={form.local_copy_dir} readOnly placeholder="Choose a folder" />
          </label>
          <button
            type="button"
            onClick={() =>
              void pickFolder("Folder for saved copies", (p) => set({ local_copy_dir: p }))
            }
          >
            Choose…
          </button>
          <label>
            <input
              type="checkbox"
              checked={form.local_copy_dated}
              onChange={(e) => set({ local_copy_dated: e.target.checked })}
            />{" "}
            A dated folder per send
          </label>
        </div>
      )}
      <label className="vyn-field">
        Simultaneous uploads
        <select
          value={form.parallel_uploads}
          onChange={(e) => set({ parallel_uploads: Number(e.target.value) })}
        >
          {[1, 2, 3, 4, 5, 6, 7, 8].map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      </label>
      <h4>Before sending</h4>
      <div className="vyn-row">
        <label className="vyn-field">
          Long edge (px, empty = full size)
          <input
            value={form.max_long_edge}
            inputMode="numeric"
            onChange={(e) => set({ max_long_edge: e.target.value })}
          />
        </label>
        <label className="vyn-field">
          JPEG quality
          <input
            value={form.jpeg_quality}
            inputMode="numeric"
            onChange={(e) => set({ jpeg_quality: e.target.value })}
          />
        </label>
        <label className="vyn-field">
          Size cap (KB)
          <input
            value={form.max_file_size_kb}
            inputMode="numeric"
            onChange={(e) => set({ max_file_size_kb: e.target.value })}
          />
        </label>
      </div>
      <label>
        <input
          type="checkbox"
          checked={form.dont_enlarge}
          disabled={!(Number(form.max_long_edge) > 0)}
          onChange={(e) => set({ dont_enlarge: e.target.checked })}
        />{" "}
        Don't enlarge smaller photos
      </label>
      <label className="vyn-field">
        Sharpen
        <select value={form.sharpen} onChange={(e) => set({ sharpen: e.target.value })}>
          {["off", "low", "standard", "high"].map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
      </label>
      <label>
        <input
          type="checkbox"
          checked={form.embed_metadata}
          onChange={(e) => set({ embed_metadata: e.target.checked })}
        />{" "}
        Upload the .xmp sidecar with RAW files
      </label>
      <label className="vyn-field">
        Watermark
        <select
          value={form.watermark_preset_id ?? ""}
          onChange={(e) =>
            set({ watermark_preset_id: e.target.value === "" ? null : Number(e.target.value) })
          }
        >
          <option value="">None</option>
          {presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
              {p.image_present === false ? " (image missing)" : ""}
            </option>
          ))}
        </select>
      </label>
    </Modal>
  );
}
