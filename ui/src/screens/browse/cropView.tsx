// Cards drawn with their saved crop: the crop's region of the thumbnail,
// turned by its straighten angle, in place of the full frame.
import { useState, type CSSProperties } from "react";
import { invoke } from "../../core/bridge";

export interface CropBox {
  crop_x: number;
  crop_y: number;
  crop_w: number;
  crop_h: number;
  rotation_deg?: number | null;
}

function isCrop(v: unknown): v is CropBox {
  const c = v as CropBox;
  return (
    !!c &&
    typeof c === "object" &&
    [c.crop_x, c.crop_y, c.crop_w, c.crop_h].every((n) => typeof n === "number" && Number.isFinite(n)) &&
    c.crop_w > 0 &&
    c.crop_h > 0
  );
}

// The saved crops among these photos; a failed read counts as none saved.
export async function readCrops(filePaths: string[]): Promise<Map<string, CropBox>> {
  const out = new Map<string, CropBox>();
  try {
    const answer = await invoke<Record<string, unknown>>("crops_get_batch", { filePaths });
    for (const [path, record] of Object.entries(answer ?? {})) if (isCrop(record)) out.set(path, record);
  } catch {
    /* no crops to show */
  }
  return out;
}

// Where the whole thumbnail sits inside a box the size of the crop region, in
// percentages of that box, turned about the region's middle.
export function cropImageStyle(c: CropBox): CSSProperties {
  const w = Math.min(Math.max(c.crop_w, 0.01), 1);
  const h = Math.min(Math.max(c.crop_h, 0.01), 1);
  const deg = c.rotation_deg ?? 0;
  return {
    position: "absolute",
    width: `${100 / w}%`,
    height: `${100 / h}%`,
    left: `${(-c.crop_x / w) * 100}%`,
    top: `${(-c.crop_y / h) * 100}%`,
    maxWidth: "none",
    maxHeight: "none",
    transformOrigin: `${(c.crop_x + w / 2) * 100}% ${(c.crop_y + h / 2) * 100}%`,
    transform: deg ? `rotate(${deg}deg)` : undefined,
  };
}

// The crop region's aspect ratio for a thumbnail of this size.
export function cropAspect(c: CropBox, width: number, height: number): number | null {
  if (!(width > 0 && height > 0)) return null;
  return (c.crop_w * width) / (c.crop_h * height);
}

export function CroppedThumb({ url, crop }: { url: string; crop: CropBox }) {
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const aspect = size ? cropAspect(crop, size.w, size.h) : null;
  // Wider than the card's area: full width; else full height.
  const wide = aspect !== null && aspect >= 1.5;
  return (
    <div
      className="photo-crop"
      data-cropped="1"
      style={{
        aspectRatio: aspect ?? undefined,
        width: wide ? "100%" : undefined,
        height: aspect !== null && !wide ? "100%" : undefined,
        visibility: aspect === null ? "hidden" : undefined,
      }}
    >
      <img
        src={url}
        alt=""
        draggable={false}
        style={cropImageStyle(crop)}
        onLoad={(e) => setSize({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
      />
    </div>
  );
}
