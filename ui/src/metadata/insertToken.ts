// Inserting a token at the caret: the selection is widened so that no token
// is left cut in half.
const TOKEN = /\{[a-z0-9_:|]+\}/g;

export function widenSelection(value: string, start: number, end: number): [number, number] {
  let s = start;
  let e = end;
  for (const m of value.matchAll(TOKEN)) {
    const a = m.index!;
    const b = a + m[0].length;
    if (a < s && s < b) s = a;
    if (a < e && e < b) e = b;
  }
  return [s, e];
}

export function insertAt(value: string, start: number, end: number, text: string): { value: string; cursor: number } {
  const [s, e] = widenSelection(value, Math.min(start, end), Math.max(start, end));
  const next = value.slice(0, s) + text + value.slice(e);
  return { value: next, cursor: s + text.length };
}
