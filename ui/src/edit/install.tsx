// Puts the edit features into the browse screen's slots: Paste Edits on the
// grid, and the watermark and sharpen pickers of the export dialogs.
import { useEffect, useState } from "react";

import { invoke } from "../core/invoke";
import { storageRemove, storageSet } from "../core/storage";
import { setBrowseHooks } from "../screens/browse/browseHooks";
import type { WatermarkPreset } from "../screens/settings/delivery/watermarks";
import { editClipboard, pastedOntoMessage, toInput } from "./adjustValues";

export const LAST_WATERMARK_KEY = "vyn-local.export.lastWatermarkPresetId";

export async function pasteEditsOnto(paths: string[]): Promise<string | null> {
  const clip = editClipboard();
  if (!clip) return null;
  const count = await invoke<number>("adjust_set_batch", { filePaths: paths, adjust: toInput(clip.values) });
  return pastedOntoMessage(typeof count === "number" ? count : paths.length);
}

// A remembered preset that is gone is dropped, so the next export has none.
export function WatermarkPicker({
  value,
  onChange,
  storageKey = LAST_WATERMARK_KEY,
}: {
  value: number | null;
  onChange: (v: number | null) => void;
  // Where the dialog remembers its choice.
  storageKey?: string;
}) {
  const [presets, setPresets] = useState<WatermarkPreset[] | null>(null);
  useEffect(() => {
    invoke<WatermarkPreset[]>("watermark_presets_list").then(
      (list) => setPresets(Array.isArray(list) ? list : []),
      () => setPresets([]),
    );
  }, []);
  useEffect(() => {
    if (presets === null || value === null) return;
    if (!presets.some((p) => p.id === value)) {
      storageRemove(storageKey);
      onChange(null);
    }
  }, [presets, value, onChange, storageKey]);
  return (
    <select
      aria-label="Watermark"
      value={value ?? ""}
      onChange={(e) => {
        const id = e.target.value === "" ? null : Number(e.target.value);
        if (id === null) storageRemove(storageKey);
        else storageSet(storageKey, String(id));
        onChange(id);
      }}
    >
      <option value="">None</option>
      {(presets ?? []).map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
          {p.image_present ? "" : " (image missing)"}
        </option>
      ))}
    </select>
  );
}

const SHARPEN: [string, string][] = [
  ["off", "Off"],
  ["low", "Low"],
  ["standard", "Standard"],
  ["high", "High"],
];

export function SharpenPicker({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <select aria-label="Sharpen" value={value} onChange={(e) => onChange(e.target.value)}>
      {SHARPEN.map(([id, label]) => (
        <option key={id} value={id}>
          {label}
        </option>
      ))}
    </select>
  );
}

export function installEditHooks(): void {
  setBrowseHooks({ pasteEdits: pasteEditsOnto, WatermarkPicker, SharpenPicker });
}
