// The roster editor's rows in memory and the rules it applies before Save:
// the natural order, edits that keep a row's cells in step, team problems and
// the records Save writes.
import { lockedFieldsOnSave } from "./editorRules";
import type { RosterRowRecord, TeamSettingRecord } from "./rows";
import { storedCells } from "./rows";
import type { RosterRowInput, Structure } from "./shortcodes";
import { shortcodeCollisions, teamRowSettingOf } from "./shortcodes";

export interface EditorRow {
  id: number | null;
  isCommonCode: boolean;
  shortcode: string;
  jersey: string;
  firstName: string;
  lastName: string;
  fullName: string;
  team: string;
  position: string;
  prefix: string;
  suffix: string;
  conf: string;
  league: string;
  customJson: string | null;
  feedJson: string | null;
  lockedFields: string | null;
}

export interface EditorTeam {
  team_name: string;
  prefix: string;
  suffix: string;
}

export function editorRow(r: RosterRowRecord): EditorRow {
  return {
    id: r.id ?? null,
    isCommonCode: r.is_common_code === true,
    shortcode: r.shortcode ?? "",
    jersey: r.jersey ?? "",
    firstName: r.first_name ?? "",
    lastName: r.last_name ?? "",
    fullName: r.full_name ?? "",
    team: r.team ?? "",
    position: r.position ?? "",
    prefix: r.prefix ?? "",
    suffix: r.suffix ?? "",
    conf: r.conf ?? "",
    league: r.league ?? "",
    customJson: r.custom_json ?? null,
    feedJson: r.feed_json ?? null,
    lockedFields: r.locked_fields ?? null,
  };
}

export function newEditorRow(team: string, isCommonCode: boolean, withCells: boolean): EditorRow {
  return {
    ...editorRow({ shortcode: "" }),
    isCommonCode,
    team: isCommonCode ? "" : team,
    customJson: withCells ? JSON.stringify({ cols: ["", "", "", "", ""] }) : null,
  };
}

export function editorTeams(settings: TeamSettingRecord[]): EditorTeam[] {
  return [...settings]
    .sort((a, b) => a.sort_index - b.sort_index)
    .slice(0, 4)
    .map((s) => ({ team_name: s.team_name, prefix: s.prefix ?? "", suffix: s.suffix ?? "" }));
}

const asNumber = (t: string) => (/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : null);
const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: false });

// Empty texts last; two numbers by value; else by locale, ignoring case and accents.
export function naturalCompare(a: string | null | undefined, b: string | null | undefined): number {
  const x = (a ?? "").trim();
  const y = (b ?? "").trim();
  if (!x && !y) return 0;
  if (!x) return 1;
  if (!y) return -1;
  const nx = asNumber(x);
  const ny = asNumber(y);
  if (nx !== null && ny !== null && nx !== ny) return nx < ny ? -1 : 1;
  return collator.compare(x, y);
}

export function hasTypedCells(rows: EditorRow[]): boolean {
  return rows.some((r) => storedCells(r.customJson) !== null && teamRowSettingOf(r.customJson) === null);
}

export interface RememberedCells {
  cells: string[];
  fullName: string;
  jersey: string;
  position: string;
  team: string;
  conf: string;
}

export function rememberCells(row: EditorRow): RememberedCells {
  return {
    cells: [...(storedCells(row.customJson) ?? ["", "", "", "", ""])],
    fullName: row.fullName,
    jersey: row.jersey,
    position: row.position,
    team: row.team,
    conf: row.conf,
  };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const stripJersey = (t: string) => t.trim().replace(/^#/, "").replace(/^\((.*)\)$/, "$1");

function withCells(customJson: string | null, cells: string[]): string {
  let base: Record<string, unknown> = {};
  try {
    const parsed = customJson ? (JSON.parse(customJson) as unknown) : null;
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) base = parsed as Record<string, unknown>;
  } catch {
    // an unreadable value is replaced by the cells alone
  }
  return JSON.stringify({ ...base, cols: cells });
}

// A typed cell takes text. Started from what the row held when the cell got
// focus, the cell's old text follows it as a whole word in the other cells
// and whole in the row's fields.
export function editCell(row: EditorRow, index: number, text: string, remembered: RememberedCells | null): EditorRow {
  if (!remembered) {
    const cells = [...(storedCells(row.customJson) ?? ["", "", "", "", ""])];
    cells[index] = text;
    return { ...row, fullName: index === 0 ? text : row.fullName, customJson: withCells(row.customJson, cells) };
  }
  const cells = [...remembered.cells];
  cells[index] = text;
  const next: EditorRow = {
    ...row,
    fullName: index === 0 ? text : remembered.fullName,
    jersey: remembered.jersey,
    position: remembered.position,
    team: remembered.team,
    conf: remembered.conf,
  };
  const old = (remembered.cells[index] ?? "").trim();
  if (old !== "" && old !== text.trim()) {
    const word = new RegExp(`(?<![\\p{L}\\p{N}])${escapeRegExp(old)}(?![\\p{L}\\p{N}])`, "gu");
    cells.forEach((c, i) => {
      if (i !== index) cells[i] = c.replace(word, () => text);
    });
    const was = (v: string) => v.trim() === old;
    if (was(remembered.fullName)) next.fullName = text;
    if (was(remembered.jersey) || (stripJersey(old) !== "" && stripJersey(remembered.jersey) === stripJersey(old)))
      next.jersey = stripJersey(text);
    if (was(remembered.position)) next.position = text;
    if (was(remembered.team)) next.team = text;
    if (was(remembered.conf)) next.conf = text;
  }
  return { ...next, customJson: withCells(row.customJson, cells) };
}

// The first problem with the team list, which blocks Save.
export function teamProblem(teams: EditorTeam[], structure: Structure, bringingPlayers: Set<string>): string | null {
  if (teams.some((t) => t.team_name.trim() === "")) return "Every team needs a name.";
  const seen = new Map<string, string>();
  for (const t of teams) {
    const key = t.team_name.trim().toLowerCase();
    if (seen.has(key)) return `Two teams are both named "${t.team_name.trim()}".`;
    seen.set(key, t.team_name);
  }
  if (structure !== "none") {
    for (const t of teams) {
      const code = structure === "prefix" ? t.prefix : t.suffix;
      if (bringingPlayers.has(t.team_name) && code.trim() === "")
        return `Give ${t.team_name} a ${structure} below — its players' codes are built from it.`;
    }
  }
  return null;
}

// After a team moves: people in team order, then by shortcode; action codes after them.
export function teamThenShortcodeOrder(rows: EditorRow[], teams: EditorTeam[]): EditorRow[] {
  const slot = (r: EditorRow) => {
    const i = teams.findIndex((t) => t.team_name.trim().toLowerCase() === r.team.trim().toLowerCase());
    return i < 0 ? teams.length : i;
  };
  return rows
    .map((r, i) => ({ r, i }))
    .sort(
      (a, b) =>
        Number(a.r.isCommonCode) - Number(b.r.isCommonCode) ||
        slot(a.r) - slot(b.r) ||
        naturalCompare(a.r.shortcode, b.r.shortcode) ||
        a.i - b.i,
    )
    .map(({ r }) => r);
}

export function moveTeam(teams: EditorTeam[], index: number, by: -1 | 1): EditorTeam[] {
  const to = index + by;
  if (to < 0 || to >= teams.length) return teams;
  const next = [...teams];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

export function rowProblems(rows: EditorRow[]): { collisions: number; empty: number } {
  const codes = rows.map((r) => r.shortcode.trim()).filter(Boolean);
  return { collisions: shortcodeCollisions(codes).length, empty: rows.filter((r) => r.shortcode.trim() === "").length };
}

const nullIfEmpty = (t: string) => (t.trim() === "" ? null : t.trim());

// The rows Save writes, in editor order, sort_index the position.
export function rowsForSave(rows: EditorRow[]): RosterRowInput[] {
  return rows.map((r, i) => {
    const record: RosterRowRecord = {
      shortcode: r.shortcode.trim(),
      first_name: nullIfEmpty(r.firstName),
      last_name: nullIfEmpty(r.lastName),
      jersey: nullIfEmpty(r.jersey),
      position: nullIfEmpty(r.position),
      team: nullIfEmpty(r.team),
      feed_json: r.feedJson,
    };
    const full = storedCells(r.customJson)
      ? r.fullName.trim() || r.shortcode.trim()
      : [r.firstName.trim(), r.lastName.trim()].filter(Boolean).join(" ");
    const held = lockedFieldsOnSave(record);
    return {
      shortcode: record.shortcode,
      first_name: record.first_name ?? null,
      last_name: record.last_name ?? null,
      full_name: full,
      jersey: record.jersey ?? null,
      position: record.position ?? null,
      team: record.team ?? null,
      conf: r.conf || null,
      league: nullIfEmpty(r.league),
      prefix: r.prefix,
      suffix: r.suffix,
      custom_json: r.customJson,
      sort_index: i,
      is_common_code: r.isCommonCode,
      feed_json: held.feed_json,
      locked_fields: held.locked_fields,
    };
  });
}

export type OrderField = "shortcode" | "jersey" | "firstName" | "lastName" | "position" | "team";
export interface OrderKey {
  field: OrderField;
  descending: boolean;
}

export const ORDER_FIELDS: { field: OrderField; label: string }[] = [
  { field: "shortcode", label: "Shortcode" },
  { field: "jersey", label: "Number" },
  { field: "firstName", label: "First name" },
  { field: "lastName", label: "Last name" },
  { field: "position", label: "Position" },
  { field: "team", label: "Team" },
];

// The order the exported file gets: people before action codes, then the keys.
export function orderRows(rows: EditorRow[], keys: OrderKey[]): EditorRow[] {
  return rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => {
      const kind = Number(a.r.isCommonCode) - Number(b.r.isCommonCode);
      if (kind !== 0) return kind;
      for (const k of keys) {
        const c = naturalCompare(a.r[k.field], b.r[k.field]);
        if (c !== 0) return k.descending ? -c : c;
      }
      return a.i - b.i;
    })
    .map(({ r }) => r);
}

export interface DisplayKey {
  column: string;
  descending: boolean;
}

// A header click sorts by its column (again: reverses); with shift it becomes
// the second key. Two keys at most.
export function clickSortKey(keys: DisplayKey[], column: string, shift: boolean): DisplayKey[] {
  const at = keys.findIndex((k) => k.column === column);
  if (at >= 0) return keys.map((k, i) => (i === at ? { ...k, descending: !k.descending } : k));
  if (shift && keys.length > 0) return [keys[0]!, { column, descending: false }];
  return [{ column, descending: false }];
}

// The display order of the rows (indices into them); the editor's own order stays.
export function displayOrder(rows: EditorRow[], keys: DisplayKey[], value: (r: EditorRow, column: string) => string): number[] {
  const indices = rows.map((_, i) => i);
  const compare = (a: number, b: number) => {
    const x = rows[a]!;
    const y = rows[b]!;
    if (keys.length === 0)
      return Number(x.isCommonCode) - Number(y.isCommonCode) || naturalCompare(x.shortcode, y.shortcode) || a - b;
    for (const k of keys) {
      const c = naturalCompare(value(x, k.column), value(y, k.column));
      if (c !== 0) return k.descending ? -c : c;
    }
    return a - b;
  };
  return indices.sort(compare);
}
