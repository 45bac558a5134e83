// A face's label runs from its box's left edge, above the box; for a box in the
// right half it ends at the box's right edge instead, and for a box at the top
// of the photo it sits inside the box, so that no label runs out of the photo.
export function labelPlacement(f: { bbox_x: number; bbox_y: number; bbox_w: number }): string {
  let c = "";
  if (f.bbox_x + f.bbox_w / 2 > 0.5) c += " vyn-label-end";
  if (f.bbox_y < 0.04) c += " vyn-label-inside";
  return c;
}
