// The folder dialog's roster builder: team codes for a selection, the preview
// rows it will write and the records its save sends.
import { comparisonKey, joinName, splitName } from "./folding";
import type { FeedPerson } from "./feedRoster";
import { baseCode, combineCode, dedupeShortcodes, type RosterRowInput, type Structure } from "./shortcodes";

export interface TeamCode {
  prefix: string;
  suffix: string;
}

const firstAlnum = (text: string) => /[\p{L}\p{N}]/u.exec(text.toLowerCase())?.[0] ?? "";

// Teams keep their codes; a newly selected team takes a letter no earlier code
// uses. Teams selected in one change do not see each other's new letters.
export function selectionCodes(before: Map<string, TeamCode>, selection: string[]): Map<string, TeamCode> {
  const held = new Set([...before.values()].map((c) => c.prefix.toLowerCase()).filter(Boolean));
  const out = new Map<string, TeamCode>();
  selection.forEach((team, position) => {
    const kept = before.get(team);
    if (kept) {
      out.set(team, kept);
      return;
    }
    let prefix = "";
    const first = firstAlnum(team);
    if (first && !held.has(first)) prefix = first;
    else {
      prefix = [...team.toLowerCase()].find((ch) => /[\p{L}\p{N}]/u.test(ch) && !held.has(ch)) ?? "";
      if (!prefix) {
        for (let k = 0; k < 26 && !prefix; k++) {
          const letter = String.fromCharCode(97 + ((position + k) % 26));
          if (!held.has(letter)) prefix = letter;
        }
      }
    }
    out.set(team, { prefix, suffix: "" });
  });
  return out;
}

// The four slot codes: the first four selected teams' prefixes, h and a standing in for missing home and away.
export function slotCodes(selection: string[], codes: Map<string, TeamCode>): string[] {
  return [0, 1, 2, 3].map((i) => {
    const team = selection[i];
    const prefix = team !== undefined ? (codes.get(team)?.prefix ?? "") : "";
    if (team !== undefined) return prefix;
    return i === 0 ? "h" : i === 1 ? "a" : "";
  });
}

export interface PreviewRow {
  key: string;
  team: string;
  jersey: string;
  firstName: string;
  lastName: string;
  position: string;
  conf: string;
  league: string;
  shortcode: string;
  typed: boolean;
}

export interface PreviewInput {
  feed: FeedPerson[];
  selection: string[];
  codes: Map<string, TeamCode>;
  structure: Structure;
  coachCode: string;
  staffCode: string;
  league: string;
  deleted: Set<string>;
  edits?: Map<string, Partial<PreviewRow>>;
  added?: PreviewRow[];
  order?: PreviewOrder;
}

export type OrderKey = "number" | "first" | "last" | "position" | "team";
export interface PreviewOrder {
  first: { key: OrderKey; descending: boolean };
  second: { key: OrderKey; descending: boolean } | null;
}
export const DEFAULT_ORDER: PreviewOrder = { first: { key: "number", descending: false }, second: null };

const textOrder = new Intl.Collator(undefined, { sensitivity: "base" });

function compareBy(key: OrderKey, descending: boolean, a: PreviewRow, b: PreviewRow): number {
  if (key === "number") {
    // A number comes before a non-number whichever way the numbers run.
    const x = jerseyNumber(a.jersey);
    const y = jerseyNumber(b.jersey);
    if (x !== null && y !== null) return descending ? y - x : x - y;
    if (x !== null) return -1;
    if (y !== null) return 1;
    const c = textOrder.compare(a.jersey, b.jersey);
    return descending ? -c : c;
  }
  const field = key === "first" ? "firstName" : key === "last" ? "lastName" : key;
  const c = textOrder.compare(a[field], b[field]);
  return descending ? -c : c;
}

const jerseyNumber = (j: string) => (/^\s*\d+(\.\d+)?\s*$/.test(j) ? Number(j) : null);

export function compareJerseys(a: string, b: string): number {
  const x = jerseyNumber(a);
  const y = jerseyNumber(b);
  if (x !== null && y !== null) return x - y;
  if (x !== null) return -1;
  if (y !== null) return 1;
  return comparisonKey(a).localeCompare(comparisonKey(b));
}

export function previewRows(p: PreviewInput): { rows: PreviewRow[]; changed: number } {
  const seen = new Map<string, number>();
  const rows: PreviewRow[] = [];
  for (const person of p.feed) {
    const team = person.team ?? "";
    if (team !== "" && !p.selection.includes(team)) continue;
    const base = [team, person.name ?? "", person.jersey ?? ""].join("\u0000");
    const repeat = seen.get(base) ?? 0;
    seen.set(base, repeat + 1);
    const key = repeat === 0 ? base : `${base}\u0000${repeat}`;
    if (p.deleted.has(key)) continue;
    const { first, last } = splitName(person.name ?? "");
    const code = combineCode(
      p.codes.get(team)?.prefix ?? "",
      baseCode(person.jersey, person.position, person.name, p.coachCode || "hc", p.staffCode || "ac"),
      p.structure,
    );
    const edit = p.edits?.get(key) ?? {};
    rows.push({
      key,
      team: edit.team ?? team,
      jersey: edit.jersey ?? person.jersey ?? "",
      firstName: edit.firstName ?? first,
      lastName: edit.lastName ?? last,
      position: edit.position ?? person.position ?? "",
      conf: person.conf ?? "",
      league: person.league ?? "",
      shortcode: edit.typed && edit.shortcode !== undefined ? edit.shortcode : code,
      typed: edit.typed === true,
    });
  }
  const deduped = dedupeShortcodes(
    rows.map((r) => ({ code: r.shortcode, position: r.position, locked: r.typed })),
    p.league,
  );
  rows.forEach((r, i) => (r.shortcode = deduped.codes[i] ?? r.shortcode));
  const order = p.order ?? DEFAULT_ORDER;
  rows.sort(
    (a, b) =>
      compareBy(order.first.key, order.first.descending, a, b) ||
      (order.second ? compareBy(order.second.key, order.second.descending, a, b) : 0),
  );
  return { rows: [...rows, ...(p.added ?? [])], changed: deduped.changed };
}

const orNull = (v: string) => (v.trim() === "" ? null : v);

export function previewRecords(rows: PreviewRow[], codes: Map<string, TeamCode>): RosterRowInput[] {
  return rows.map((r, sort_index) => ({
    shortcode: r.shortcode,
    first_name: orNull(r.firstName),
    last_name: orNull(r.lastName),
    full_name: joinName(r.firstName, r.lastName),
    jersey: orNull(r.jersey),
    position: orNull(r.position),
    team: orNull(r.team),
    conf: orNull(r.conf),
    league: orNull(r.league),
    prefix: codes.get(r.team)?.prefix ?? "",
    suffix: codes.get(r.team)?.suffix ?? "",
    custom_json: null,
    sort_index,
  }));
}

export function readTeamList(text: string | null | undefined): string[] {
  try {
    const v = JSON.parse(text ?? "") as unknown;
    return Array.isArray(v) ? v.filter((t): t is string => typeof t === "string" && t !== "") : [];
  } catch {
    return [];
  }
}
