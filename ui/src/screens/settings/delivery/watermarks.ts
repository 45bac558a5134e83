// Watermark presets on the Delivery tab: the dialog's rules and texts, and
// what sharing a preset with the team sends and makes of a received one.
import type { ItemApplier, ItemPublisher, TeamSharing } from "../../../rosters/teamSharing";

export interface WatermarkPreset {
  id: number;
  name: string;
  image_path: string;
  position: string;
  opacity: number;
  scale_pct: number;
  created_at: string;
  updated_at: string;
  image_present: boolean;
}

export const POSITIONS: readonly [string, string][] = [
  ["top-left", "Top left"],
  ["top-center", "Top center"],
  ["top-right", "Top right"],
  ["center-left", "Center left"],
  ["center", "Center"],
  ["center-right", "Center right"],
  ["bottom-left", "Bottom left"],
  ["bottom-center", "Bottom center"],
  ["bottom-right", "Bottom right"],
];

export const positionLabel = (p: string) => POSITIONS.find(([id]) => id === p)?.[1] ?? p;

export interface Draft {
  name: string;
  image_path: string;
  position: string;
  opacity: string;
  scale_pct: string;
}

export const NEW_DRAFT: Draft = { name: "", image_path: "", position: "bottom-right", opacity: "80", scale_pct: "20" };

export function draftOf(p: WatermarkPreset): Draft {
  return {
    name: p.name,
    image_path: p.image_path,
    position: p.position,
    opacity: String(p.opacity),
    scale_pct: String(p.scale_pct),
  };
}

const clampInt = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// The input to save, or the message that stops the save.
export function checkDraft(d: Draft):
  | { error: string }
  | { input: { name: string; image_path: string; position: string; opacity: number; scale_pct: number } } {
  const name = d.name.trim();
  const image = d.image_path.trim();
  if (!name) return { error: "Give it a name" };
  if (!image) return { error: "Pick a watermark image" };
  const opacity = Number.parseInt(d.opacity, 10);
  const size = Number.parseInt(d.scale_pct, 10);
  return {
    input: {
      name,
      image_path: image,
      position: d.position,
      opacity: clampInt(Number.isNaN(opacity) ? 0 : opacity, 0, 100),
      scale_pct: clampInt(Number.isNaN(size) || size === 0 ? 20 : size, 1, 100),
    },
  };
}

export function saveErrorText(err: unknown, name: string): string {
  const text = err instanceof Error ? err.message : String(err);
  return /unique constraint/i.test(text)
    ? `A watermark named "${name.trim()}" already exists`
    : `Save failed: ${text}`;
}

export function deleteQuestion(name: string, users: readonly string[]): string {
  let text = `Delete “${name}”? The image file on disk isn’t touched.`;
  if (users.length > 0) {
    const count = users.length === 1 ? "1 FTP destination uses it" : `${users.length} FTP destinations use it`;
    text += ` ${count} (${users.join(", ")}). They’ll keep sending, without a watermark.`;
  }
  return text;
}

// The file name without folder and extension, for an empty name field.
export function nameFromImage(path: string): string {
  const base = path.slice(path.lastIndexOf("/") + 1);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(0, dot) : base;
}

export const IMAGE_FILTER = { name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "tif", "tiff"] };

// ---- Team sharing ----

type Call = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const MAX_SHARED_IMAGE = 5 * 1024 * 1024;

// Bytes held by standard Base64 text.
export function base64Bytes(text: string): number {
  const pad = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return Math.floor((text.length * 3) / 4) - pad;
}

export function presetPublisher(call: Call): ItemPublisher {
  return async (id) => {
    const p = await call<WatermarkPreset | null>("watermark_presets_get", { id });
    if (!p) throw `Watermark ${id} not found`;
    if (!p.image_present) throw "The image file is missing";
    const image = await call<string>("team_asset_read_b64", { path: p.image_path });
    if (base64Bytes(image) > MAX_SHARED_IMAGE) throw "The watermark image is larger than 5 MB";
    return {
      name: p.name,
      payload: {
        v: 1,
        kind: "watermark",
        preset: { name: p.name, position: p.position, opacity: p.opacity, scale_pct: p.scale_pct },
        image_name: p.image_path.slice(p.image_path.lastIndexOf("/") + 1),
        image_b64: image,
      },
    };
  };
}

// Writes the image, then updates the local copy or creates one; a new copy
// whose name is taken here (in any case) gets " (team)".
export function presetApplier(): ItemApplier {
  return async ({ invoke, item, entry, record }) => {
    const payload = item.payload as Record<string, unknown>;
    const preset = (payload.preset ?? {}) as Record<string, unknown>;
    const imageName = typeof payload.image_name === "string" ? payload.image_name : "watermark.png";
    const image = typeof payload.image_b64 === "string" ? payload.image_b64 : "";
    const imagePath = await invoke<string>("team_asset_write", { fileName: imageName, dataB64: image });
    const fields = {
      image_path: imagePath,
      position: typeof preset.position === "string" ? preset.position : "bottom-right",
      opacity: typeof preset.opacity === "number" ? preset.opacity : 80,
      scale_pct: typeof preset.scale_pct === "number" ? preset.scale_pct : 20,
    };
    const name = String(preset.name ?? "").trim() || "Team watermark";
    const local =
      entry && entry.type === "preset"
        ? await invoke<WatermarkPreset | null>("watermark_presets_get", { id: entry.local_id })
        : null;
    if (local) {
      await invoke("watermark_presets_update", { input: { id: local.id, name: local.name, ...fields } });
      return { localId: local.id };
    }
    const all = (await invoke<WatermarkPreset[]>("watermark_presets_list")) ?? [];
    const taken = all.some((p) => p.name.toLowerCase() === name.toLowerCase());
    const id = await invoke<number>("watermark_presets_create", {
      input: { name: taken ? `${name} (team)` : name, ...fields },
    });
    await record(id);
    return { localId: id };
  };
}

export function registerPresetSharing(
  sharing: Pick<TeamSharing, "registerApplier" | "registerPublisher">,
  call: Call,
): void {
  sharing.registerPublisher("preset", presetPublisher(call));
  sharing.registerApplier("preset", presetApplier());
}
