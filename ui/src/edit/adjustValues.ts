// The twelve sliders and the tone curve as the Edit view holds them, and the
// rules for typing, nudging, comparing, counting and copying them.

export type CurvePoint = [number, number];

export interface AdjustValues {
  temp: number;
  tint: number;
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  whites: number;
  blacks: number;
  vibrance: number;
  saturation: number;
  clarity: number;
  texture: number;
  curve: CurvePoint[];
}

export type SliderKey = Exclude<keyof AdjustValues, "curve">;

export interface Slider {
  group: "tone" | "color" | "presence";
  key: SliderKey;
  label: string;
  min: number;
  max: number;
  step: number;
  decimals: number;
}

const s = (group: Slider["group"], key: SliderKey, label: string, decimals = 0): Slider => ({
  group,
  key,
  label,
  min: key === "exposure" ? -5 : -100,
  max: key === "exposure" ? 5 : 100,
  step: key === "exposure" ? 0.05 : 1,
  decimals,
});

export const SLIDERS: readonly Slider[] = [
  s("tone", "exposure", "Exposure", 2),
  s("tone", "contrast", "Contrast"),
  s("tone", "highlights", "Highlights"),
  s("tone", "shadows", "Shadows"),
  s("tone", "whites", "Whites"),
  s("tone", "blacks", "Blacks"),
  s("color", "temp", "Temp"),
  s("color", "tint", "Tint"),
  s("presence", "texture", "Texture"),
  s("presence", "clarity", "Clarity"),
  s("presence", "vibrance", "Vibrance"),
  s("presence", "saturation", "Saturation"),
];

export const GROUPS = [
  { id: "tone", title: "Tone" },
  { id: "color", title: "Color" },
  { id: "presence", title: "Presence" },
] as const;

// The order the core's AdjustInput declares.
export const KEYS: readonly SliderKey[] = [
  "temp",
  "tint",
  "exposure",
  "contrast",
  "highlights",
  "shadows",
  "whites",
  "blacks",
  "vibrance",
  "saturation",
  "clarity",
  "texture",
];

export function neutralValues(): AdjustValues {
  const v = { curve: [] as CurvePoint[] } as AdjustValues;
  for (const k of KEYS) v[k] = 0;
  return v;
}

// Sorted, clamped, deduplicated and non-decreasing, with both ends present.
export function normalizeCurve(points: readonly (readonly number[])[]): CurvePoint[] {
  const finite = points
    .filter((p) => Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]))
    .map((p) => [Math.min(Math.max(p[0], 0), 1), Math.min(Math.max(p[1], 0), 1)] as CurvePoint);
  if (finite.length === 0) return [];
  const sorted = finite.map((p, i) => ({ p, i })).sort((a, b) => a.p[0] - b.p[0] || a.i - b.i);
  const kept: CurvePoint[] = [];
  for (const { p } of sorted) {
    const last = kept[kept.length - 1];
    if (last && Math.abs(p[0] - last[0]) < 0.0001) kept[kept.length - 1] = p;
    else kept.push(p);
  }
  let top = 0;
  for (const p of kept) {
    top = Math.max(top, p[1]);
    p[1] = top;
  }
  if (kept[0][0] > 0) kept.unshift([0, kept[0][1]]);
  const end = kept[kept.length - 1];
  if (end[0] < 1) kept.push([1, end[1]]);
  const r4 = (v: number) => Math.round(v * 10000) / 10000;
  return kept.map(([x, y]) => [r4(x), r4(y)]);
}

export function curveActive(curve: readonly CurvePoint[]): boolean {
  return curve.length >= 2 && curve.some(([x, y]) => Math.abs(y - x) > 1 / 512);
}

export function isNeutral(v: AdjustValues): boolean {
  return KEYS.every((k) => Math.abs(v[k]) < 0.0005) && !curveActive(v.curve);
}

export function sameValues(a: AdjustValues, b: AdjustValues): boolean {
  if (!KEYS.every((k) => Math.abs(a[k] - b[k]) < 0.0005)) return false;
  const ia = !curveActive(a.curve);
  const ib = !curveActive(b.curve);
  if (ia || ib) return ia && ib;
  return (
    a.curve.length === b.curve.length &&
    a.curve.every((p, i) => Math.abs(p[0] - b.curve[i][0]) < 0.0001 && Math.abs(p[1] - b.curve[i][1]) < 0.0001)
  );
}

export function editCount(v: AdjustValues): number {
  return KEYS.filter((k) => Math.abs(v[k]) > 0.0005).length + (curveActive(v.curve) ? 1 : 0);
}

// A record from the store, a preset or the clipboard over the neutral values.
export function valuesFrom(record: unknown): AdjustValues {
  const out = neutralValues();
  if (!record || typeof record !== "object") return out;
  const r = record as Record<string, unknown>;
  for (const k of KEYS) {
    const v = r[k];
    if (typeof v === "number" && Number.isFinite(v)) out[k] = v;
  }
  if (Array.isArray(r.curve)) out.curve = normalizeCurve(r.curve as number[][]);
  return out;
}

export function toInput(v: AdjustValues): AdjustValues {
  const out = {} as AdjustValues;
  for (const k of KEYS) out[k] = v[k];
  out.curve = v.curve.map(([x, y]) => [x, y]);
  return out;
}

// Typed and nudged values: limited to the range, one decimal finer than shown.
export function limitValue(slider: Slider, value: number): number {
  const limited = Math.min(Math.max(value, slider.min), slider.max);
  const places = slider.decimals === 0 ? 0 : slider.decimals + 1;
  const f = 10 ** places;
  return Math.round(limited * f) / f;
}

export function shownValue(slider: Slider, value: number): string {
  return value.toFixed(slider.decimals);
}

// The value a value box's text stands for; null keeps the shown value.
export function parseValueBox(slider: Slider, text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text.trim());
  if (!Number.isFinite(n)) return null;
  return limitValue(slider, n);
}

export function nudge(slider: Slider, value: number, up: boolean, big: boolean): number {
  return limitValue(slider, value + (up ? 1 : -1) * slider.step * (big ? 10 : 1));
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function copiedMessage(v: AdjustValues): string {
  const n = editCount(v);
  return n === 0 ? "Copied edits — all sliders at 0" : `Copied ${plural(n, "edit")}`;
}

export function pastedMessage(v: AdjustValues, source: string | null): string {
  const n = plural(editCount(v), "edit");
  return source ? `Pasted ${n} from ${source}` : `Pasted ${n}`;
}

export const PASTE_EMPTY = "Copy a photo's edits first (Ctrl+C)";

export function pasteTitle(clip: EditClip | null): string {
  if (!clip) return "Copy a photo's edits first, then paste them onto the next photo.";
  const n = editCount(clip.values);
  const what = n === 0 ? "neutral sliders" : plural(n, "slider");
  return `${clip.source ? `Holding ${what} from ${clip.source}.` : `Holding ${what}.`} Sets this photo's sliders to match.`;
}

export interface EditClip {
  values: AdjustValues;
  source: string | null;
}

// One edit clipboard for the whole page (not the system clipboard).
let clip: EditClip | null = null;
const clipWatchers = new Set<() => void>();

export function editClipboard(): EditClip | null {
  return clip;
}

export function setEditClipboard(next: EditClip | null): void {
  clip = next ? { values: toInput(next.values), source: next.source } : null;
  for (const w of [...clipWatchers]) w();
}

export function watchEditClipboard(cb: () => void): () => void {
  clipWatchers.add(cb);
  return () => clipWatchers.delete(cb);
}

// Auto's answer over the current values: clarity and texture stay unless
// Auto moves them, and the curve stays unless Auto brings points.
export function mergeAuto(current: AdjustValues, answer: unknown): AdjustValues {
  const a = valuesFrom(answer);
  const out = { ...a };
  if (a.clarity === 0) out.clarity = current.clarity;
  if (a.texture === 0) out.texture = current.texture;
  out.curve = a.curve.length > 0 ? a.curve : current.curve;
  return out;
}

// ---- Grid menu texts for the targeted photos ----

export function pasteMenuLabel(targets: number, withAdjustments: number): string {
  const base = targets === 1 ? "Paste Edits" : `Paste Edits onto ${targets} photos`;
  return withAdjustments > 0 ? `${base} (replaces ${withAdjustments})` : base;
}

export function pastedOntoMessage(count: number): string {
  return `Edits pasted onto ${count} photo${count === 1 ? "" : "s"}`;
}

// ---- Presets in the settings store ----

export const PRESETS_KEY = "browse.adjust_presets";

export interface AdjustPreset {
  name: string;
  values: AdjustValues;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function sortPresets(list: AdjustPreset[]): AdjustPreset[] {
  return [...list].sort((a, b) => collator.compare(a.name, b.name));
}

export function samePresetName(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

export function readPresets(text: unknown): AdjustPreset[] {
  if (typeof text !== "string") return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: AdjustPreset[] = [];
  for (const e of parsed) {
    if (!e || typeof e !== "object" || Array.isArray(e)) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.name !== "string" || r.name.trim() === "") continue;
    out.push({ name: r.name, values: valuesFrom(r.values) });
  }
  return sortPresets(out);
}

// Saving a name replaces any preset of that name, whatever its case.
export function withPreset(list: AdjustPreset[], name: string, values: AdjustValues): AdjustPreset[] {
  const kept = list.filter((p) => !samePresetName(p.name, name));
  return sortPresets([...kept, { name: name.trim(), values: toInput(values) }]);
}

export function presetsText(list: AdjustPreset[]): string {
  return JSON.stringify(list.map((p) => ({ name: p.name, values: toInput(p.values) })));
}
