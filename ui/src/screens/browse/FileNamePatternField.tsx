// The file-name pattern field shared by Copy, Save As and the send dialogs,
// with its presets from the `filename_presets` setting.
import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke } from "../../core/bridge";
import { useToast } from "../../services/toast/ToastProvider";
import { hasSeqToken } from "./transfer";

export interface FilenamePreset {
  id: string;
  name: string;
  pattern: string;
}

const SETTING = "filename_presets";
let presets: FilenamePreset[] = [];
let loaded: Promise<void> | null = null;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

function parsePresets(text: unknown): FilenamePreset[] {
  try {
    const v: unknown = typeof text === "string" ? JSON.parse(text) : [];
    if (!Array.isArray(v)) return [];
    return v.filter(
      (p): p is FilenamePreset =>
        !!p && typeof p.id === "string" && typeof p.name === "string" && typeof p.pattern === "string",
    );
  } catch {
    return [];
  }
}

// Loaded once per run of the front end and shared by every open field.
export function loadFilenamePresets(): Promise<void> {
  loaded ??= invoke<string | null>("settings_get", { key: SETTING }).then(
    (t) => {
      presets = parsePresets(t);
      changed();
    },
    () => {},
  );
  return loaded;
}

export function forgetFilenamePresets(): void {
  presets = [];
  loaded = null;
}

const byName = (a: FilenamePreset, b: FilenamePreset) =>
  a.name.localeCompare(b.name, undefined, { sensitivity: "base" });

// A preset of the same name, ignoring case, is replaced and keeps its id.
export function savePresetInto(
  list: readonly FilenamePreset[],
  name: string,
  pattern: string,
  newId: () => string,
): FilenamePreset[] {
  const at = list.findIndex((p) => p.name.toLowerCase() === name.toLowerCase());
  const next = [...list];
  if (at >= 0) next[at] = { id: list[at].id, name, pattern };
  else next.push({ id: newId(), name, pattern });
  return next.sort(byName);
}

async function store(next: FilenamePreset[]): Promise<void> {
  await invoke("settings_set", { key: SETTING, value: JSON.stringify(next) });
  presets = next;
  changed();
}

export function FileNamePatternField({
  label,
  placeholder,
  pattern,
  onPattern,
  start,
  onStart,
  hideStart = false,
  disabled = false,
}: {
  label: string;
  placeholder: string;
  pattern: string;
  onPattern: (p: string) => void;
  start: string;
  onStart: (s: string) => void;
  hideStart?: boolean;
  disabled?: boolean;
}) {
  const { showToast } = useToast();
  const list = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => presets,
  );
  const [naming, setNaming] = useState<string | null>(null);
  useEffect(() => void loadFilenamePresets(), []);
  const known = list.find((p) => p.pattern === pattern && pattern !== "");

  const save = async () => {
    const name = (naming ?? "").trim();
    if (!name) return;
    try {
      await store(savePresetInto(list, name, pattern, () => crypto.randomUUID()));
      showToast(`Preset "${name}" saved`, "success");
      setNaming(null);
    } catch (e) {
      showToast(`Couldn't save the preset: ${String(e)}`, "error");
    }
  };

  return (
    <div className="pattern-field">
      <label>
        {label}
        {known && (
          <span className="vyn-muted" title="This pattern is a saved preset">
            {" "}
            {known.name}
          </span>
        )}
        <input
          type="text"
          value={pattern}
          disabled={disabled}
          placeholder={placeholder}
          onChange={(e) => onPattern(e.target.value)}
        />
      </label>
      <select
        value=""
        disabled={disabled || list.length === 0}
        onChange={(e) => {
          const p = list.find((x) => x.id === e.target.value);
          if (p) onPattern(p.pattern);
        }}
      >
        <option value="">{list.length === 0 ? "No presets yet" : "Presets…"}</option>
        {list.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
      <button
        type="button"
        disabled={disabled || pattern.trim() === ""}
        title="Keep this pattern under a name, to pick it next time"
        onClick={() => setNaming(known?.name ?? "")}
      >
        {known ? "Update preset…" : "Save as preset…"}
      </button>
      {known && (
        <button
          type="button"
          disabled={disabled}
          onClick={() =>
            void store(list.filter((p) => p.id !== known.id)).then(
              () => showToast(`Preset "${known.name}" deleted`, "info"),
              (e) => showToast(`Couldn't save the preset: ${String(e)}`, "error"),
            )
          }
        >
          Delete preset
        </button>
      )}
      {naming !== null && (
        <div className="pattern-preset-name" role="group" aria-label={known ? "Update preset" : "Save as preset"}>
          <strong>{known ? "Update preset" : "Save as preset"}</strong>
          <input
            type="text"
            autoFocus
            value={naming}
            placeholder="e.g. Imagn, AP"
            onChange={(e) => setNaming(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void save();
              if (e.key === "Escape") setNaming(null);
            }}
          />
          <p className="vyn-muted">
            Presets are offered in Copy, Save As and Send to FTP. Saving under an existing name
            replaces that preset.
          </p>
          <button type="button" onClick={() => setNaming(null)}>
            Cancel
          </button>
          <button type="button" onClick={() => void save()}>
            Save
          </button>
        </div>
      )}
      {!hideStart && hasSeqToken(pattern) && (
        <label title="Type 001 to number 001, 002, 003. A plain 1 numbers 1, 2, 3.">
          Numbering starts at
          <input
            type="text"
            inputMode="numeric"
            value={start}
            disabled={disabled}
            onChange={(e) => onStart(e.target.value.replace(/[^0-9]/g, "").slice(0, 9))}
            onKeyDown={(e) => {
              if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
              e.preventDefault();
              onStart(stepStart(start, e.key === "ArrowUp" ? 1 : -1));
            }}
          />
        </label>
      )}
    </div>
  );
}

// One step up or down, keeping the zero padding of the text.
export function stepStart(text: string, by: number): string {
  const n = Math.max(0, (Number.parseInt(text || "0", 10) || 0) + by);
  const width = text.startsWith("0") && text.length > 1 ? text.length : 0;
  return String(n).padStart(width, "0").slice(-9);
}
