// Editing the tone curve's points, and sampling it for drawing, as the
// renderer reads it (monotone cubic through the normalised points).
import { normalizeCurve, type CurvePoint } from "./adjustValues";

const GAP = 1 / 255;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// A curve with fewer than two points is edited as the straight line.
export function editablePoints(curve: readonly CurvePoint[]): CurvePoint[] {
  return curve.length < 2 ? [[0, 0], [1, 1]] : curve.map(([x, y]) => [x, y]);
}

// The handle within radius pixels of (px, py), on a side × side canvas.
export function hitPoint(points: readonly CurvePoint[], px: number, py: number, side: number, radius = 7): number {
  let best = -1;
  let bestD = radius;
  points.forEach(([x, y], i) => {
    const d = Math.hypot(x * side - px, (1 - y) * side - py);
    if (d <= bestD) {
      best = i;
      bestD = d;
    }
  });
  return best;
}

// A new point goes before the first point with a larger x (or before the last).
export function insertPoint(points: readonly CurvePoint[], x: number, y: number): { points: CurvePoint[]; index: number } {
  const out = points.map(([a, b]) => [a, b] as CurvePoint);
  let at = out.findIndex((p) => p[0] > x);
  if (at < 0) at = out.length - 1;
  at = Math.max(at, 1);
  out.splice(at, 0, [x, y]);
  return { points: moveTo(out, at, x, y), index: at };
}

// Ends stay at x 0 and 1; inner points keep 1/255 from their neighbours in x
// and stay between their neighbours in y.
export function moveTo(points: readonly CurvePoint[], i: number, x: number, y: number): CurvePoint[] {
  const out = points.map(([a, b]) => [a, b] as CurvePoint);
  const last = out.length - 1;
  let nx: number;
  if (i === 0) nx = 0;
  else if (i === last) nx = 1;
  else nx = clamp(x, out[i - 1][0] + GAP, out[i + 1][0] - GAP);
  const lo = i === 0 ? 0 : out[i - 1][1];
  const hi = i === last ? 1 : out[i + 1][1];
  out[i] = [nx, clamp(y, lo, hi)];
  return out;
}

export function removePoint(points: readonly CurvePoint[], i: number): CurvePoint[] {
  if (i <= 0 || i >= points.length - 1) return points.map(([a, b]) => [a, b]);
  return points.filter((_, j) => j !== i).map(([a, b]) => [a, b]);
}

export function nudgePoint(points: readonly CurvePoint[], i: number, dx: number, dy: number, big: boolean): CurvePoint[] {
  const step = (big ? 10 : 1) * GAP;
  return moveTo(points, i, points[i][0] + dx * step, points[i][1] + dy * step);
}

export function commitCurve(points: readonly CurvePoint[]): CurvePoint[] {
  return normalizeCurve(points);
}

export function innerCount(curve: readonly CurvePoint[]): number {
  return Math.max(0, curve.length - 2);
}

// 256 samples of the monotone cubic (Fritsch–Butland tangents).
export function sampleCurve(curve: readonly CurvePoint[]): number[] {
  const p = normalizeCurve(curve);
  if (p.length < 2) return Array.from({ length: 256 }, (_, j) => j / 255);
  const n = p.length;
  const h: number[] = [];
  const d: number[] = [];
  for (let i = 0; i < n - 1; i++) {
    h.push(Math.max(p[i + 1][0] - p[i][0], 0.000001));
    d.push((p[i + 1][1] - p[i][1]) / h[i]);
  }
  const m = new Array<number>(n).fill(0);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let k = 1; k < n - 1; k++) {
    if (d[k - 1] * d[k] <= 0) m[k] = 0;
    else m[k] = (3 * h[k - 1] + 3 * h[k]) / ((h[k - 1] + 2 * h[k]) / d[k - 1] + (2 * h[k - 1] + h[k]) / d[k]);
  }
  const out: number[] = [];
  let seg = 0;
  for (let j = 0; j < 256; j++) {
    const t = j / 255;
    while (seg < n - 2 && p[seg + 1][0] < t) seg++;
    const [xa, ya] = p[seg];
    const [xb, yb] = p[seg + 1];
    const H = xb - xa;
    const s = H > 0 ? clamp((t - xa) / H, 0, 1) : 0;
    const v =
      (2 * s ** 3 - 3 * s ** 2 + 1) * ya +
      (s ** 3 - 2 * s ** 2 + s) * H * m[seg] +
      (3 * s ** 2 - 2 * s ** 3) * yb +
      (s ** 3 - s ** 2) * H * m[seg + 1];
    out.push(clamp(v, 0, 1));
  }
  return out;
}
