// "Watermarks": the saved presets with their place, strength and size, the
// add/edit dialog, delete with the destinations that use a preset, and sharing.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { openFileDialog } from "../../../core/nativeDialogs";
import { type Registry, type TeamSharing, sharingState } from "../../../rosters/teamSharing";
import { teamSharing } from "../../../rosters/teamSharingService";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import {
  IMAGE_FILTER,
  NEW_DRAFT,
  POSITIONS,
  checkDraft,
  deleteQuestion,
  draftOf,
  nameFromImage,
  positionLabel,
  saveErrorText,
  type Draft,
  type WatermarkPreset,
} from "./watermarks";
import { errorText, LOCKED_TIP, LockedButton } from "./cardParts";


function PositionGrid({ value, onPick }: { value: string; onPick?: (p: string) => void }) {
  return (
    <span className={onPick ? "vyn-position-grid large" : "vyn-position-grid"} role={onPick ? "radiogroup" : undefined}>
      {POSITIONS.map(([id, label]) =>
        onPick ? (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={value === id}
            aria-label={label}
            title={label}
            className={value === id ? "on" : undefined}
            onClick={() => onPick(id)}
          />
        ) : (
          <span key={id} className={value === id ? "on" : undefined} />
        ),
      )}
    </span>
  );
}

export function WatermarkDialog({
  preset,
  onClose,
  onSaved,
}: {
  preset: WatermarkPreset | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { showToast } = useToast();
  const start = preset ? draftOf(preset) : NEW_DRAFT;
  const [draft, setDraft] = useState<Draft>(start);
  const [problem, setProblem] = useState<string | null>(null);
  const dirty = JSON.stringify(draft) !== JSON.stringify(start);
  const set = (p: Partial<Draft>) => setDraft((d) => ({ ...d, ...p }));

  const choose = async () => {
    const picked = await openFileDialog({ title: "Choose a watermark image", filters: [IMAGE_FILTER] }).catch(() => null);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setDraft((d) => ({ ...d, image_path: path, name: d.name.trim() ? d.name : nameFromImage(path) }));
  };

  const save = async (): Promise<boolean> => {
    const checked = checkDraft(draft);
    if ("error" in checked) {
      setProblem(checked.error);
      return false;
    }
    try {
      if (preset) await invoke("watermark_presets_update", { input: { id: preset.id, ...checked.input } });
      else await invoke("watermark_presets_create", { input: checked.input });
    } catch (err) {
      setProblem(saveErrorText(err, draft.name));
      return false;
    }
    showToast(preset ? "Watermark updated" : "Watermark added", "success");
    onSaved();
    return true;
  };

  return (
    <Modal
      title={preset ? "Edit watermark" : "Add watermark"}
      onClose={onClose}
      dirty={dirty}
      onSave={async () => {
        if (!(await save())) throw new Error("not saved");
      }}
      onEnter={() => void save()}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <div className="vyn-form">
        <label>
          Name
          <input value={draft.name} placeholder="Studio logo" onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label>
          Image
          <span className="vyn-row">
            <input
              value={draft.image_path}
              placeholder="No image selected"
              onChange={(e) => set({ image_path: e.target.value })}
            />
            <button type="button" onClick={() => void choose()}>
              Choose…
            </button>
          </span>
        </label>
        <p className="vyn-muted">A PNG with transparency composites cleanly. A JPEG works, but its whole rectangle prints.</p>
        <div>
          Position
          <PositionGrid value={draft.position} onPick={(position) => set({ position })} />
          <div className="vyn-muted">{positionLabel(draft.position)}</div>
        </div>
        <label>
          Opacity (0-100)
          <input value={draft.opacity} inputMode="numeric" onChange={(e) => set({ opacity: e.target.value })} />
        </label>
        <label>
          Size (% of long edge)
          <input value={draft.scale_pct} inputMode="numeric" onChange={(e) => set({ scale_pct: e.target.value })} />
        </label>
        <p className="vyn-muted">Size is measured against the delivered photo, after any resize. Corners sit 2% in from the edge.</p>
        {problem && (
          <p className="vyn-error" role="alert">
            {problem}
          </p>
        )}
      </div>
    </Modal>
  );
}

function DeleteDialog({ text, onCancel, onDelete }: { text: string; onCancel: () => void; onDelete: () => void }) {
  return (
    <Modal
      title="Delete watermark"
      onClose={onCancel}
      actions={
        <>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="vyn-danger" onClick={onDelete}>
            Delete
          </button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}

export function WatermarksCard({
  sharing = teamSharing,
}: {
  sharing?: Pick<TeamSharing, "registry" | "publish">;
}) {
  const { showToast } = useToast();
  const [rows, setRows] = useState<WatermarkPreset[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [registry, setRegistry] = useState<Registry>({});
  const [editing, setEditing] = useState<WatermarkPreset | "new" | null>(null);
  const [deleting, setDeleting] = useState<{ preset: WatermarkPreset; text: string } | null>(null);
  const [sharingId, setSharingId] = useState<number | null>(null);

  const load = useCallback(async () => {
    const [list, shared] = await Promise.allSettled([
      invoke<WatermarkPreset[]>("watermark_presets_list"),
      sharing.registry(),
    ]);
    if (list.status === "fulfilled") {
      setRows(Array.isArray(list.value) ? list.value : []);
      setFailure(null);
    } else setFailure(`Load failed: ${errorText(list.reason)}`);
    setRegistry(shared.status === "fulfilled" ? shared.value : {});
  }, [sharing]);
  useEffect(() => void load(), [load]);

  const askDelete = async (p: WatermarkPreset) => {
    let users: string[] = [];
    try {
      users = (await invoke<string[]>("watermark_presets_destinations_using", { id: p.id })) ?? [];
    } catch (err) {
      showToast(`Couldn't check usage: ${errorText(err)}`, "error");
    }
    setDeleting({ preset: p, text: deleteQuestion(p.name, users) });
  };

  const remove = async (p: WatermarkPreset) => {
    setDeleting(null);
    try {
      await invoke("watermark_presets_delete", { id: p.id });
      showToast(`${p.name} deleted`, "success");
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
    await load();
  };

  const share = async (p: WatermarkPreset) => {
    setSharingId(p.id);
    try {
      const answer = await sharing.publish("preset", p.id);
      const version = Number(answer.version);
      showToast(version > 1 ? `${p.name}: team copy updated (v${version}).` : `${p.name} shared with the team.`, "success");
    } catch (err) {
      showToast(`Share failed: ${errorText(err)}`, "error");
    } finally {
      setSharingId(null);
      await load();
    }
  };

  return (
    <section className="vyn-card" aria-label="Watermarks">
      <h3>Watermarks</h3>
      <p className="vyn-muted">
        Your logo, ready to drop on a frame. Pick one when you export to a folder, build a ZIP, or send to an FTP
        destination.
      </p>
      {failure ? (
        <p className="vyn-error">{failure}</p>
      ) : rows === null ? (
        <p>Loading…</p>
      ) : rows.length === 0 ? (
        <p className="vyn-muted">No watermarks yet. Add one and it shows up in every export.</p>
      ) : (
        <ul className="vyn-watermarks">
          {rows.map((p) => {
            const team = sharingState(registry, "preset", p.id);
            const locked = team?.locked === true;
            return (
              <li key={p.id} className="vyn-watermark" data-preset={p.id}>
                <div className="vyn-row">
                  <PositionGrid value={p.position} />
                  <strong>{p.name}</strong>
                  {!p.image_present && <span className="vyn-pill vyn-pill-warning">Image missing</span>}
                  {team && <span className="vyn-pill">{locked ? "Team · locked" : "Team"}</span>}
                </div>
                <div className="vyn-muted">
                  {positionLabel(p.position)} · {p.opacity}% opacity · {p.scale_pct}% of long edge
                </div>
                <div className="vyn-muted vyn-path">{p.image_path}</div>
                <div className="vyn-card-actions">
                  <LockedButton locked={locked} onClick={() => setEditing(p)}>
                    Edit
                  </LockedButton>
                  <button
                    type="button"
                    disabled={locked || !p.image_present || sharingId === p.id}
                    title={locked ? LOCKED_TIP : !p.image_present ? "The image file is missing" : undefined}
                    onClick={() => void share(p)}
                  >
                    {team ? "Update team" : "Share"}
                  </button>
                  <LockedButton locked={locked} className="vyn-danger" onClick={() => void askDelete(p)}>
                    Delete
                  </LockedButton>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <div className="vyn-card-actions">
        <button type="button" className="vyn-primary" onClick={() => setEditing("new")}>
          Add watermark
        </button>
      </div>
      {editing !== null && (
        <WatermarkDialog
          preset={editing === "new" ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
      {deleting && (
        <DeleteDialog
          text={deleting.text}
          onCancel={() => setDeleting(null)}
          onDelete={() => void remove(deleting.preset)}
        />
      )}
    </section>
  );
}
