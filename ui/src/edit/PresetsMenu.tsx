// The rail's presets menu: Copy / Paste Edits, the saved presets, saving one,
// and managing them (rename, update, delete).
import { useEffect, useRef, useState } from "react";

import {
  isNeutral,
  presetsText,
  samePresetName,
  sortPresets,
  withPreset,
  type AdjustPreset,
  type AdjustValues,
  PRESETS_KEY,
} from "./adjustValues";

type Call = <T>(name: string, args: Record<string, unknown>) => Promise<T>;
type Notify = (text: string, kind: "info" | "success" | "error") => void;

interface Props {
  presets: AdjustPreset[];
  setPresets: (p: AdjustPreset[]) => void;
  values: AdjustValues;
  clipSource: string | null;
  call: Call;
  notify: Notify;
  onCopy: () => void;
  onPaste: () => void;
  onApply: (p: AdjustPreset) => void;
  onClose: () => void;
  // The window sees Escape first and hands it here while the menu is open.
  registerEscape: (handler: (() => void) | null) => void;
}

type Confirm = { kind: "update" | "delete"; name: string } | null;

export function PresetsMenu(p: Props) {
  const [saving, setSaving] = useState<string | null>(null);
  const [manage, setManage] = useState(false);
  const [renaming, setRenaming] = useState<{ from: string; to: string } | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);

  const write = async (list: AdjustPreset[], failure: string): Promise<boolean> => {
    try {
      await p.call("settings_set", { key: PRESETS_KEY, value: presetsText(list) });
      p.setPresets(sortPresets(list));
      return true;
    } catch (err) {
      p.notify(`${failure}: ${String(err)}`, "error");
      return false;
    }
  };

  const save = async () => {
    const name = (saving ?? "").trim();
    if (!name) return;
    if (await write(withPreset(p.presets, name, p.values), "Couldn't save preset")) setSaving(null);
  };

  const rename = async () => {
    if (!renaming) return;
    const to = renaming.to.trim();
    if (!to) return;
    if (p.presets.some((x) => x.name !== renaming.from && samePresetName(x.name, to))) return;
    const list = p.presets.map((x) => (x.name === renaming.from ? { ...x, name: to } : x));
    if (await write(list, "Couldn't rename preset")) setRenaming(null);
  };

  const confirmed = async () => {
    if (!confirm) return;
    if (confirm.kind === "update") {
      const list = p.presets.map((x) => (x.name === confirm.name ? { ...x, values: p.values } : x));
      if (await write(list, "Couldn't update preset")) p.notify(`“${confirm.name}” now has these sliders`, "success");
    } else {
      await write(
        p.presets.filter((x) => x.name !== confirm.name),
        "Couldn't delete preset",
      );
    }
    setConfirm(null);
  };

  const escape = useRef(() => {});
  escape.current = () => {
    if (renaming || confirm || saving !== null) {
      setRenaming(null);
      setConfirm(null);
      setSaving(null);
    } else p.onClose();
  };
  const { registerEscape } = p;
  useEffect(() => {
    registerEscape(() => escape.current());
    return () => registerEscape(null);
  }, [registerEscape]);

  const clash =
    renaming !== null && p.presets.some((x) => x.name !== renaming.from && samePresetName(x.name, renaming.to));
  const replaces = saving !== null && p.presets.some((x) => samePresetName(x.name, saving));

  return (
    <div
      className="edit-presets-menu"
      role="menu"
    >
      <button type="button" role="menuitem" onClick={p.onCopy}>
        Copy Edits <kbd>Ctrl+C</kbd>
      </button>
      <button type="button" role="menuitem" onClick={p.onPaste}>
        Paste Edits <kbd>Ctrl+V</kbd>
        {p.clipSource && <span className="vyn-muted"> {p.clipSource}</span>}
      </button>
      <hr />
      {p.presets.length === 0 ? (
        <div className="vyn-muted">None saved yet. Set the sliders, then Save preset.</div>
      ) : (
        p.presets.map((x) =>
          renaming?.from === x.name ? (
            <div key={x.name} className="edit-preset-row">
              <input
                autoFocus
                aria-label="Preset name"
                value={renaming.to}
                onChange={(e) => setRenaming({ ...renaming, to: e.target.value })}
                onKeyDown={(e) => e.key === "Enter" && void rename()}
              />
              <button type="button" disabled={clash} onClick={() => void rename()}>
                Save
              </button>
              {clash && <div className="vyn-error">Another preset already has this name.</div>}
            </div>
          ) : confirm?.name === x.name ? (
            <div key={x.name} className="edit-preset-row">
              <span>{confirm.kind === "update" ? `Update “${x.name}” to these sliders?` : `Delete “${x.name}”?`}</span>
              <button type="button" onClick={() => void confirmed()}>
                {confirm.kind === "update" ? "Update" : "Delete"}
              </button>
              <button type="button" onClick={() => setConfirm(null)}>
                {confirm.kind === "update" ? "Cancel" : "Keep"}
              </button>
            </div>
          ) : manage ? (
            <div key={x.name} className="edit-preset-row">
              <span>{x.name}</span>
              <button type="button" onClick={() => setRenaming({ from: x.name, to: x.name })}>
                Rename
              </button>
              <button
                type="button"
                disabled={isNeutral(p.values)}
                title={isNeutral(p.values) ? "Set the sliders first. Update puts them on the preset." : undefined}
                onClick={() => setConfirm({ kind: "update", name: x.name })}
              >
                Update
              </button>
              <button type="button" onClick={() => setConfirm({ kind: "delete", name: x.name })}>
                Delete
              </button>
            </div>
          ) : (
            <button
              key={x.name}
              type="button"
              role="menuitem"
              title={`Set every slider on this photo to “${x.name}”`}
              onClick={() => {
                p.onApply(x);
                p.onClose();
              }}
            >
              {x.name}
            </button>
          ),
        )
      )}
      <hr />
      {saving === null ? (
        <button
          type="button"
          title="Save these slider values under a name you can apply to any photo"
          onClick={() => setSaving("")}
        >
          Save preset
        </button>
      ) : (
        <div className="edit-preset-row">
          <input
            autoFocus
            placeholder="Preset name"
            aria-label="Preset name"
            value={saving}
            onChange={(e) => setSaving(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void save()}
          />
          <button type="button" onClick={() => void save()}>
            Save
          </button>
          <button type="button" onClick={() => setSaving(null)}>
            Cancel
          </button>
          {replaces && <div className="vyn-muted">Saving replaces the preset with this name.</div>}
        </div>
      )}
      <button
        type="button"
        disabled={p.presets.length === 0}
        title={p.presets.length === 0 ? "No presets yet" : undefined}
        onClick={() => setManage(!manage)}
      >
        {manage ? "Done" : "Manage presets"}
      </button>
    </div>
  );
}
