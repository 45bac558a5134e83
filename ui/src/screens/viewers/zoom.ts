// Zoom of the cull view and the preview window: factors relative to "fit",
// with the factor that shows the photo at its real size among the steps.

export const BASE_STEPS: readonly number[] = Array.from(
  { length: 29 },
  (_, i) => 1 + i * 0.25,
);

const EPS = 1e-6;

// real: the factor at which one image pixel is one device pixel.
export function zoomSteps(real: number): number[] {
  const steps = [...BASE_STEPS];
  if (!(real > 1 + EPS)) return steps;
  const last = steps[steps.length - 1];
  if (real - steps[0] <= 0.125) {
    steps.splice(1, 0, real);
  } else if (real > last + EPS) {
    steps.push(real);
  } else {
    let nearest = 1;
    for (let i = 1; i < steps.length; i++)
      if (Math.abs(steps[i] - real) < Math.abs(steps[nearest] - real))
        nearest = i;
    steps[nearest] = real;
  }
  return steps;
}

export function zoomIn(factor: number, steps: readonly number[]): number {
  return steps.find((s) => s > factor + EPS) ?? factor;
}

export function zoomOut(factor: number, steps: readonly number[]): number {
  for (let i = steps.length - 1; i >= 0; i--)
    if (steps[i] < factor - EPS) return steps[i];
  return 1;
}

// The percentage of real size a factor shows.
export function realPercent(factor: number, real: number): number {
  return (factor / (real > 0 ? real : 1)) * 100;
}

export function zoomLabel(factor: number, real: number): string {
  const pct = Math.round(realPercent(factor, real));
  return factor <= 1 + EPS ? `Fit ${pct}%` : `${pct}%`;
}

// A zoom carried to the next photo keeps its magnification of real size.
export function carryZoom(
  factor: number,
  fromReal: number,
  toReal: number,
): number {
  if (factor <= 1 + EPS) return 1;
  const steps = zoomSteps(toReal);
  const wanted = (factor / (fromReal > 0 ? fromReal : 1)) * (toReal > 0 ? toReal : 1);
  return Math.min(Math.max(wanted, 1), steps[steps.length - 1]);
}

// The slider's stops: Fit, then every 5 % of real size from 1.05 times the fit
// percentage up to the largest step.
export function sliderStops(real: number): number[] {
  const steps = zoomSteps(real);
  const max = steps[steps.length - 1];
  const fitPct = realPercent(1, real);
  const stops = [1];
  for (
    let pct = Math.ceil((fitPct * 1.05) / 5) * 5;
    (pct / 100) * real <= max + EPS;
    pct += 5
  )
    stops.push((pct / 100) * real);
  return stops;
}

// The fit factor's real size: the photo's pixels over the device pixels the
// fitted image covers (never below 1: fit never enlarges past real size).
export function realFactor(
  naturalW: number,
  naturalH: number,
  boxW: number,
  boxH: number,
  dpr: number,
): number {
  if (!(naturalW > 0 && naturalH > 0 && boxW > 0 && boxH > 0)) return 1;
  const ratio = dpr > 0 ? dpr : 1;
  const fit = Math.min(boxW / naturalW, boxH / naturalH, 1 / ratio);
  return Math.max(1, 1 / (fit * ratio));
}

export interface DragRect {
  // Corners as fractions of the fitted photo (0..1 across, 0..1 down).
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// Smaller than this share of the photo, a drag counts as a click.
const MIN_RECT = 0.02;

// The zoom and pan that fill the view with a rectangle drawn at fit, its
// middle in the middle of the view; null for a rectangle too small to mean it.
export function rectZoom(
  rect: DragRect,
  maxFactor: number,
): { zoom: number; pan: { x: number; y: number } } | null {
  const clamp = (v: number) => Math.min(Math.max(v, 0), 1);
  const left = clamp(Math.min(rect.x0, rect.x1));
  const right = clamp(Math.max(rect.x0, rect.x1));
  const top = clamp(Math.min(rect.y0, rect.y1));
  const bottom = clamp(Math.max(rect.y0, rect.y1));
  const w = right - left;
  const h = bottom - top;
  if (w < MIN_RECT || h < MIN_RECT) return null;
  const zoom = Math.min(Math.max(Math.min(1 / w, 1 / h), 1), maxFactor);
  if (zoom <= 1 + EPS) return null;
  return { zoom, pan: { x: 0.5 - (left + w / 2), y: 0.5 - (top + h / 2) } };
}
