// Colour arithmetic on six-digit hex colours (channels 0 to 255) and the WCAG
// contrast measures the theme derivation checks readability with.

export type Rgb = [number, number, number];

export const HEX6 = /^#[0-9a-f]{6}$/i;
export const WHITE = "#ffffff";
export const BLACK = "#000000";

export function isHex6(value: unknown): value is string {
  return typeof value === "string" && HEX6.test(value);
}

export function parseHex(c: string): Rgb {
  const n = parseInt(c.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const clamp = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

export function toHex(rgb: Rgb): string {
  return "#" + rgb.map((v) => clamp(v).toString(16).padStart(2, "0")).join("");
}

export function mix(a: string, b: string, f: number): string {
  const x = parseHex(a);
  const y = parseHex(b);
  return toHex([0, 1, 2].map((i) => x[i] + (y[i] - x[i]) * f) as Rgb);
}

function linear(channel: number): number {
  const s = channel / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

function luminanceRgb(rgb: Rgb): number {
  return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

export function luminance(c: string): number {
  return luminanceRgb(parseHex(c));
}

export function isDark(c: string): boolean {
  return luminance(c) < 0.18;
}

// a drawn over b with opacity o, then the WCAG ratio of the two.
export function contrast(a: string, b: string, o = 1): number {
  const fg = parseHex(a);
  const bg = parseHex(b);
  const blended = [0, 1, 2].map((i) => fg[i] * o + bg[i] * (1 - o)) as Rgb;
  const la = luminanceRgb(blended);
  const lb = luminanceRgb(bg);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function minContrast(a: string, list: string[], o = 1): number {
  let min = Infinity;
  for (const b of list) min = Math.min(min, contrast(a, b, o));
  return min;
}

export function lighten(c: string): string {
  return mix(c, WHITE, isDark(c) ? 0.06 : 0.16);
}

export function edge(c: string): string {
  return isDark(c) ? mix(c, WHITE, 0.1) : mix(c, BLACK, 0.24);
}

// The first candidate that reads at 4.5:1 on every colour, else the best one.
export function pick(list: string[], candidates: string[]): string {
  let best = candidates[0];
  let bestScore = -1;
  for (const c of candidates) {
    const score = minContrast(c, list);
    if (score >= 4.5) return c;
    if (score > bestScore) {
      best = c;
      bestScore = score;
    }
  }
  return best;
}

// c moved towards black or white just far enough to reach the target, or null.
export function fix(c: string, list: string[], target: number): string | null {
  if (minContrast(c, list) >= target) return c;
  const dark = list.filter(isDark).length;
  const targets =
    dark === list.length ? [WHITE] : dark > 0 ? [BLACK, WHITE] : [BLACK];
  for (let step = 1; step <= 50; step++) {
    const f = step / 50;
    for (const t of targets) {
      const candidate = mix(c, t, f);
      if (minContrast(candidate, list) >= target) return candidate;
    }
  }
  return null;
}

// The least extra opacity r that keeps text readable at 0.4 + 0.6·r.
export function floor(c: string, list: string[]): number {
  for (let step = 0; step <= 100; step++) {
    const r = step / 100;
    if (minContrast(c, list, 0.4 + 0.6 * r) >= 4.5) return r;
  }
  return 1;
}

export function alpha(c: string, a: number): string {
  const [r, g, b] = parseHex(c);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}
