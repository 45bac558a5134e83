// Forgiving ranking for the help search and the shortcut reference: words are
// reduced to rough stems, widened with synonyms, and compared by prefix,
// containment and small edit distances.

const STOP_WORDS = new Set(
  "a an the to of in on for and or my me i it is do does how can what why where with from get use make".split(
    " ",
  ),
);

const SYNONYMS: Record<string, string[]> = {
  pic: ["photo"],
  pics: ["photo"],
  picture: ["photo"],
  image: ["photo"],
  photograph: ["photo"],
  upload: ["send", "import"],
  send: ["upload", "deliver"],
  import: ["upload"],
  download: ["export", "save"],
  export: ["download"],
  login: ["account", "sign"],
  signin: ["account", "sign"],
  password: ["account", "login"],
  face: ["tagwise", "facial", "recognition"],
  facial: ["tagwise", "recognition"],
  recognition: ["tagwise", "facial"],
  match: ["tagwise"],
  ai: ["tagwise"],
  team: ["roster"],
  player: ["roster", "athlete"],
  athlete: ["roster", "person"],
  name: ["tag", "caption", "roster"],
  tag: ["name", "caption"],
  caption: ["tag", "name"],
  share: ["link", "collection"],
  sharing: ["link", "collection"],
  fan: ["general", "tag"],
  venue: ["general", "tag"],
  iptc: ["metadata", "template"],
  xmp: ["metadata", "template"],
  field: ["metadata", "template"],
  delete: ["remove"],
  remove: ["delete"],
  star: ["rating"],
  stars: ["rating"],
  trash: ["delete"],
  undo: ["revert"],
  ftp: ["deliver", "send"],
  logo: ["brand", "design"],
  color: ["brand", "design"],
  colour: ["color", "label"],
};

export function reduceWord(w: string): string {
  if (w.length > 4 && w.endsWith("ies")) return w.slice(0, -3) + "y";
  if (w.length > 5 && w.endsWith("ing")) return w.slice(0, -3);
  if (w.length > 4 && w.endsWith("es")) return w.slice(0, -2);
  if (w.length > 3 && w.endsWith("ed")) return w.slice(0, -2);
  if (w.length > 3 && w.endsWith("s") && !w.endsWith("ss")) return w.slice(0, -1);
  return w;
}

function rawWords(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .split(" ")
    .filter((w) => w !== "" && !STOP_WORDS.has(w));
}

export function words(text: string): string[] {
  return rawWords(text)
    .map(reduceWord)
    .filter((w) => w.length >= 2);
}

interface QueryWord {
  word: string;
  synonyms: string[];
}

function queryWords(query: string): QueryWord[] {
  const out: QueryWord[] = [];
  for (const raw of rawWords(query)) {
    const word = reduceWord(raw);
    if (word.length < 2) continue;
    // "pictures" finds the synonyms of "picture" too.
    const keys = new Set([raw, word, raw.replace(/s$/, "")]);
    const synonyms = new Set<string>();
    for (const k of keys) for (const s of SYNONYMS[k] ?? []) synonyms.add(reduceWord(s));
    synonyms.delete(word);
    out.push({ word, synonyms: [...synonyms] });
  }
  return out;
}

// Insertions, deletions, substitutions and swaps of neighbours.
export function editDistance(a: string, b: string): number {
  if (Math.abs(a.length - b.length) > 2) return 3;
  const d: number[][] = Array.from({ length: a.length + 1 }, (_, i) =>
    Array.from({ length: b.length + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)),
  );
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1])
        d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

export function wordScore(q: string, list: string[]): number {
  let best = 0;
  for (const w of list) {
    let s = 0;
    if (w === q) s = 1;
    else if (
      q.length >= 3 &&
      (w.startsWith(q) || q.startsWith(w)) &&
      (w.length >= q.length || w.length >= 4)
    )
      s = 0.85;
    else if (q.length >= 4 && w.includes(q)) s = 0.7;
    else if (q.length >= 4 && w.length >= 4) {
      const d = editDistance(q, w);
      if (d <= (q.length >= 7 ? 2 : 1)) s = 0.75 - 0.15 * (d - 1);
    }
    if (s > best) best = s;
    if (best === 1) break;
  }
  return best;
}

export interface Rankable<T> {
  item: T;
  title: string;
  body: string;
}

export function rank<T>(query: string, items: Rankable<T>[], limit: number): T[] {
  const qs = queryWords(query);
  if (qs.length === 0) return [];
  const scored: { item: T; score: number }[] = [];
  for (const { item, title, body } of items) {
    const t = words(title);
    const b = words(body);
    const one = (w: string) => Math.max(1.25 * wordScore(w, t), wordScore(w, b));
    let total = 0;
    let strong = false;
    for (const q of qs) {
      let s = one(q.word);
      for (const syn of q.synonyms) s = Math.max(s, 0.8 * one(syn));
      s = Math.min(s, 1.25);
      if (s >= 0.6) strong = true;
      total += s;
    }
    const score = total / qs.length;
    if (strong && score >= 0.4) scored.push({ item, score });
  }
  scored.sort((x, y) => y.score - x.score);
  if (scored.length === 0) return [];
  const cut = scored[0].score * 0.75;
  return scored
    .filter((s) => s.score >= cut)
    .slice(0, limit)
    .map((s) => s.item);
}
