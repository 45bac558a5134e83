// Crop rectangle geometry in fractions of the photo, with the rule that the
// rectangle never leaves the rotated photo. Pure maths: no DOM, no state.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The photo's own pixel size; null while unknown (then every rectangle fits).
export type Dims = { w: number; h: number } | null;

export interface CropInput {
  crop_x: number;
  crop_y: number;
  crop_w: number;
  crop_h: number;
  rotation_deg: number;
}

export const FULL: Rect = { x: 0, y: 0, w: 1, h: 1 };
export const MIN_SIDE = 0.05;
export const MIN_FIT_SIDE = 0.02;
export const DRAW_THRESHOLD_PX = 8;
export const MIN_LINE_PX = 12;
export const STAGE_MARGIN = 28;

const RAD = Math.PI / 180;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export function toCrop(rect: Rect, angle: number): CropInput {
  return { crop_x: rect.x, crop_y: rect.y, crop_w: rect.w, crop_h: rect.h, rotation_deg: angle };
}

export function fromCrop(c: CropInput): { rect: Rect; angle: number } {
  return { rect: { x: c.crop_x, y: c.crop_y, w: c.crop_w, h: c.crop_h }, angle: c.rotation_deg };
}

export function isIdentityCrop(c: CropInput | null): boolean {
  if (!c) return true;
  return (
    Math.abs(c.rotation_deg) < 0.01 &&
    Math.abs(c.crop_x) < 0.001 &&
    Math.abs(c.crop_y) < 0.001 &&
    Math.abs(c.crop_w - 1) < 0.001 &&
    Math.abs(c.crop_h - 1) < 0.001
  );
}

export function isFullFrame(r: Rect): boolean {
  return r.x < 0.001 && r.y < 0.001 && r.w > 0.999 && r.h > 0.999;
}

export function sameCrop(a: { rect: Rect; angle: number }, b: { rect: Rect; angle: number }): boolean {
  const near = (p: number, q: number) => Math.abs(p - q) < 0.0005;
  return (
    near(a.rect.x, b.rect.x) &&
    near(a.rect.y, b.rect.y) &&
    near(a.rect.w, b.rect.w) &&
    near(a.rect.h, b.rect.h) &&
    near(a.angle, b.angle)
  );
}

// Does every corner of the rectangle lie inside the photo turned by angle?
export function insideRotated(r: Rect, angle: number, dims: Dims): boolean {
  if (!dims) return true;
  const { w, h } = dims;
  const c = Math.cos(angle * RAD);
  const s = Math.sin(angle * RAD);
  const limX = w / 2 + 0.5;
  const limY = h / 2 + 0.5;
  for (const [px, py] of [
    [r.x, r.y],
    [r.x + r.w, r.y],
    [r.x, r.y + r.h],
    [r.x + r.w, r.y + r.h],
  ]) {
    const X = (px - 0.5) * w;
    const Y = (py - 0.5) * h;
    const u = X * c + Y * s;
    const v = -X * s + Y * c;
    if (Math.abs(u) > limX || Math.abs(v) > limY) return false;
  }
  return true;
}

export function clampRect(r: Rect): Rect {
  const x = clamp(r.x, 0, 1);
  const y = clamp(r.y, 0, 1);
  return { x, y, w: Math.min(Math.max(r.w, MIN_SIDE), 1 - x), h: Math.min(Math.max(r.h, MIN_SIDE), 1 - y) };
}

export function pixelRatio(r: Rect, dims: Dims): number {
  if (!dims) return r.w / r.h;
  return (r.w * dims.w) / (r.h * dims.h);
}

// Reshapes to ratio k (width / height in pixels) about the centre.
export function fitToRatio(r: Rect, k: number, dims: Dims): Rect {
  const W = dims?.w ?? 1;
  const H = dims?.h ?? 1;
  if (!(k > 0) || Math.abs(pixelRatio(r, dims) - k) <= 0.001) return r;
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  const w2 = (r.h * H * k) / W;
  if (w2 <= 1) return clampRect({ ...r, w: w2, x: clamp(cx - w2 / 2, 0, 1 - w2) });
  const h2 = (r.w * W) / k / H;
  return clampRect({ ...r, h: h2, y: clamp(cy - h2 / 2, 0, 1 - h2) });
}

// The largest copy of r about a centre inside the rotated photo that fits.
export function fitAfterRotation(r: Rect, angle: number, dims: Dims): Rect {
  if (!dims || insideRotated(r, angle, dims)) return r;
  const { w, h } = dims;
  const c = Math.cos(angle * RAD);
  const s = Math.sin(angle * RAD);
  const X = (r.x + r.w / 2 - 0.5) * w;
  const Y = (r.y + r.h / 2 - 0.5) * h;
  const u = clamp(X * c + Y * s, -w / 2, w / 2);
  const v = clamp(-X * s + Y * c, -h / 2, h / 2);
  const cx = (u * c - v * s) / w + 0.5;
  const cy = (u * s + v * c) / h + 0.5;
  const scaled = (k: number): Rect => ({ x: cx - (r.w * k) / 2, y: cy - (r.h * k) / 2, w: r.w * k, h: r.h * k });
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 22; i++) {
    const mid = (lo + hi) / 2;
    if (insideRotated(scaled(mid), angle, dims)) lo = mid;
    else hi = mid;
  }
  const nw = Math.max(MIN_FIT_SIDE, r.w * lo);
  const nh = Math.max(MIN_FIT_SIDE, r.h * lo);
  return { x: cx - nw / 2, y: cy - nh / 2, w: nw, h: nh };
}

export function roundAngle(value: number): number {
  return clamp(Math.round(value * 10) / 10, -45, 45);
}

// A new angle refits the rectangle the run of rotation started from, so that
// turning back restores it instead of shrinking it step by step.
export function setAngle(value: number, base: Rect, dims: Dims): { angle: number; rect: Rect } {
  const angle = roundAngle(value);
  return { angle, rect: fitAfterRotation(base, angle, dims) };
}

// Takes the target when it fits; else stops at the farthest point that does.
export function limitToRotated(current: Rect, target: Rect, angle: number, dims: Dims): Rect {
  if (insideRotated(target, angle, dims)) return target;
  if (!insideRotated(current, angle, dims)) return fitAfterRotation(target, angle, dims);
  const at = (t: number): Rect => ({
    x: current.x + (target.x - current.x) * t,
    y: current.y + (target.y - current.y) * t,
    w: current.w + (target.w - current.w) * t,
    h: current.h + (target.h - current.h) * t,
  });
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 12; i++) {
    const mid = (lo + hi) / 2;
    if (insideRotated(at(mid), angle, dims)) lo = mid;
    else hi = mid;
  }
  return at(lo);
}

// dx, dy in fractions of the drawn photo.
export function moveRect(start: Rect, dx: number, dy: number, angle: number, dims: Dims): Rect {
  const target = {
    ...start,
    x: clamp(start.x + dx, 0, 1 - start.w),
    y: clamp(start.y + dy, 0, 1 - start.h),
  };
  return limitToRotated(start, target, angle, dims);
}

export type Edge = "l" | "r" | "t" | "b";

export function resizeRect(
  start: Rect,
  edges: readonly Edge[],
  dx: number,
  dy: number,
  ratio: number | null,
  angle: number,
  dims: Dims,
): Rect {
  let left = start.x;
  let right = start.x + start.w;
  let top = start.y;
  let bottom = start.y + start.h;
  const has = (e: Edge) => edges.includes(e);
  if (has("l")) left = clamp(left + dx, 0, right - MIN_SIDE);
  if (has("r")) right = clamp(right + dx, left + MIN_SIDE, 1);
  if (has("t")) top = clamp(top + dy, 0, bottom - MIN_SIDE);
  if (has("b")) bottom = clamp(bottom + dy, top + MIN_SIDE, 1);
  let r: Rect = { x: left, y: top, w: right - left, h: bottom - top };
  if (ratio && ratio > 0) {
    const W = dims?.w ?? 1;
    const H = dims?.h ?? 1;
    const widthFor = (h: number) => (h * H * ratio) / W;
    const heightFor = (w: number) => (w * W) / ratio / H;
    const horizontal = has("l") || has("r");
    const vertical = has("t") || has("b");
    if (vertical && !horizontal) r = { ...r, w: widthFor(r.h) };
    else if (horizontal && !vertical) r = { ...r, h: heightFor(r.w) };
    else if (horizontal && vertical) {
      const nw = widthFor(r.h);
      const fitsWidth = has("l") ? right - nw >= 0 && start.x !== 0 : r.x + nw <= 1;
      if (fitsWidth) r = { ...r, w: nw, x: has("l") ? right - nw : r.x };
      else {
        const nh = heightFor(r.w);
        r = { ...r, h: nh, y: has("t") ? bottom - nh : r.y };
      }
    }
  }
  return limitToRotated(start, clampRect(r), angle, dims);
}

// The rectangle spanned by a drawing drag, both points in fractions.
export function drawRect(
  from: { x: number; y: number },
  to: { x: number; y: number },
  ratio: number | null,
  dims: Dims,
): Rect {
  const ax = clamp(from.x, 0, 1);
  const ay = clamp(from.y, 0, 1);
  const bx = clamp(to.x, 0, 1);
  const by = clamp(to.y, 0, 1);
  const r = clampRect({ x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) });
  return ratio && ratio > 0 ? fitToRatio(r, ratio, dims) : r;
}

// Degrees of the pointer about a centre, both in pixels.
export function pointerAngle(cx: number, cy: number, px: number, py: number): number {
  return Math.atan2(py - cy, px - cx) / RAD;
}

// The tilt of a line drawn along something level or plumb; null when too short.
export function lineTilt(dx: number, dy: number): number | null {
  if (Math.hypot(dx, dy) < MIN_LINE_PX) return null;
  let a = Math.atan2(dy, dx) / RAD;
  if (a <= -90) a += 180;
  if (a > 90) a -= 180;
  if (Math.abs(a) <= 45) return a;
  return a > 0 ? a - 90 : a + 90;
}

// The measured tilt is taken away from the current clockwise angle.
export function straightenedAngle(current: number, tilt: number): number {
  return roundAngle(current - tilt);
}

export function straightenedMessage(tilt: number): string {
  return `Straightened ${tilt > 0 ? "-" : "+"}${Math.abs(tilt).toFixed(1)}°`;
}

// The straighten slider is fine near zero: angle = ±45 × (v / 100)².
export function sliderToAngle(v: number): number {
  return Math.sign(v) * 45 * (v / 100) ** 2;
}

export function angleToSlider(a: number): number {
  return Math.sign(a) * 100 * Math.sqrt(Math.abs(a) / 45);
}

export type Orientation = "landscape" | "portrait";
export type RatioChoice = "free" | "original" | "1:1" | "5:4" | "3:2" | "4:3" | "16:9" | "custom";
export const RATIO_CHOICES: readonly RatioChoice[] = ["free", "original", "1:1", "5:4", "3:2", "4:3", "16:9", "custom"];

function oriented(k: number, o: Orientation): number {
  if (!(k > 0)) return k;
  return o === "landscape" ? Math.max(k, 1 / k) : Math.min(k, 1 / k);
}

export function ratioLabel(choice: RatioChoice, o: Orientation): string {
  if (choice === "free") return "Freeform";
  if (choice === "original") return "Original";
  if (choice === "custom") return "Custom";
  const [a, b] = choice.split(":");
  return o === "landscape" ? `${a} : ${b}` : `${b} : ${a}`;
}

// Width / height in pixels, or null for free resizing.
export function ratioOf(
  choice: RatioChoice,
  o: Orientation,
  dims: Dims,
  custom: { w: string; h: string },
): number | null {
  if (choice === "free") return null;
  if (choice === "original") return dims ? oriented(dims.w / dims.h, o) : null;
  if (choice === "custom") {
    const w = Number(custom.w);
    const h = Number(custom.h);
    if (!(w > 0) || !(h > 0) || custom.w.trim() === "" || custom.h.trim() === "") return null;
    return oriented(w / h, o);
  }
  const [a, b] = choice.split(":").map(Number);
  return o === "landscape" ? a / b : b / a;
}

// Where the photo sits on the stage, turned by angle, with the margin round it.
export function stageLayout(stageW: number, stageH: number, dims: { w: number; h: number }, angle: number) {
  const c = Math.abs(Math.cos(angle * RAD));
  const s = Math.abs(Math.sin(angle * RAD));
  const bw = dims.w * c + dims.h * s;
  const bh = dims.w * s + dims.h * c;
  const scale = Math.min(
    Math.max(stageW - 2 * STAGE_MARGIN, 1) / bw,
    Math.max(stageH - 2 * STAGE_MARGIN, 1) / bh,
  );
  const width = dims.w * scale;
  const height = dims.h * scale;
  return { scale, width, height, left: (stageW - width) / 2, top: (stageH - height) / 2 };
}

// The photo's own size wins when it has the displayed picture's shape (either
// way round) within 1 %; else the displayed picture's natural size.
export function chooseDims(natural: { w: number; h: number }, own: { w: number; h: number } | null) {
  if (!own || !(own.w > 0) || !(own.h > 0)) return natural;
  const naturalWide = natural.w >= natural.h;
  const o = naturalWide === own.w >= own.h ? own : { w: own.h, h: own.w };
  const a = natural.w / natural.h;
  return Math.abs(o.w / o.h - a) / a <= 0.01 ? o : natural;
}

// Where a click lands in a picture fitted and centred inside its element, as
// fractions of the picture; null outside it.
export function pointInFitted(
  box: { left: number; top: number; width: number; height: number },
  natural: { w: number; h: number },
  clientX: number,
  clientY: number,
): { x: number; y: number } | null {
  const nw = natural.w || box.width;
  const nh = natural.h || box.height;
  if (!(nw > 0) || !(nh > 0)) return null;
  const scale = Math.min(box.width / nw, box.height / nh);
  const dw = nw * scale;
  const dh = nh * scale;
  const x = (clientX - box.left - (box.width - dw) / 2) / dw;
  const y = (clientY - box.top - (box.height - dh) / 2) / dh;
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x, y } : null;
}
