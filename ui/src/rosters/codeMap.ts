// Code maps: every shortcode of a roster (and of the code sets that apply)
// with its five cells, and the expansion of typed codes between delimiters.
import {
  columnInfo,
  expandTeamSlots,
  personCells,
  personRecord,
  readColumnsConfig,
  type ColumnsConfig,
  type PersonRecord,
  type RosterCaptionContext,
  type TeamSlotSetting,
} from "./captionCells";
import { codeSetCells, storedCells, type Cells, type CodeSetRowRecord, type RosterRowRecord } from "./rows";

export interface CodeMap {
  lookup: Map<string, Cells>;
  common: Set<string>;
  codeRows: Map<string, Cells>;
  people: Map<string, PersonRecord>;
}

export function emptyCodeMap(): CodeMap {
  return { lookup: new Map(), common: new Set(), codeRows: new Map(), people: new Map() };
}

function resolveCells(cells: Cells, slots: TeamSlotSetting[], league: string | null | undefined): Cells {
  return cells.map((c) => expandTeamSlots(c, slots, league).text) as Cells;
}

// A row's stored cells, else its computed ones; action codes resolve their
// team-slot tokens.
export function rowCells(
  row: RosterRowRecord,
  roster: RosterCaptionContext,
  config: ColumnsConfig,
  slots: TeamSlotSetting[],
): Cells {
  const cells = storedCells(row.custom_json) ?? personCells(row, roster, config);
  return row.is_common_code ? resolveCells(cells, slots, roster.league) : cells;
}

export function addRosterRows(
  map: CodeMap,
  rows: RosterRowRecord[],
  roster: RosterCaptionContext,
  config: ColumnsConfig,
  slots: TeamSlotSetting[],
): void {
  for (const row of rows) {
    if (!row.shortcode) continue;
    const key = row.shortcode.toLowerCase();
    const cells = rowCells(row, roster, config, slots);
    map.lookup.set(key, cells);
    if (row.is_common_code) {
      map.common.add(key);
      map.codeRows.set(key, cells);
      map.people.delete(key);
    } else {
      map.common.delete(key);
      map.codeRows.delete(key);
      map.people.set(key, personRecord(row, roster, config));
    }
  }
}

// Code-set codes after the roster's rows: the first set with a code wins, and
// a roster row keeps its own key.
export function addCodeSetRows(
  map: CodeMap,
  sets: CodeSetRowRecord[][],
  slots: TeamSlotSetting[],
  league: string | null | undefined,
): void {
  const rosterKeys = new Set(map.lookup.keys());
  const seen = new Set<string>();
  for (const rows of sets) {
    for (const row of rows) {
      if (!row.code) continue;
      const key = row.code.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      const cells = resolveCells(codeSetCells(row), slots, league);
      map.common.add(key);
      if (rosterKeys.has(key)) continue;
      map.codeRows.set(key, cells);
      map.lookup.set(key, cells);
    }
  }
}

// A pinned version's people with today's common codes laid over it.
export function overlayCommonCodes(pinned: CodeMap, current: CodeMap): CodeMap {
  const lookup = new Map(pinned.lookup);
  for (const key of current.common) {
    const cells = current.lookup.get(key);
    if (cells) lookup.set(key, cells);
  }
  return { lookup, common: new Set(current.common), codeRows: new Map(current.codeRows), people: pinned.people };
}

export function readDelimiter(value: unknown): string {
  return typeof value === "string" && [...value].length === 1 ? value : "\\";
}

const CODE_TEXT = /^([^#]+)(?:#(\d+))?$/;

function cellFor(lookup: Map<string, Cells>, codeText: string): string | null {
  const m = CODE_TEXT.exec(codeText);
  if (!m) return null;
  const cells = lookup.get((m[1] ?? "").toLowerCase());
  if (!cells) return null;
  const column = m[2] === undefined ? 1 : Number(m[2]);
  if (column < 1 || column > cells.length) return null;
  const cell = cells[column - 1] ?? "";
  return cell === "" ? null : cell;
}

// After a typed character: the code between the last two delimiters before
// the cursor becomes its cell.
export function expandAtCursor(
  text: string,
  cursor: number,
  delimiter: string,
  lookup: Map<string, Cells>,
): { text: string; cursor: number } | null {
  if (delimiter.length !== 1 || cursor < 2 || text[cursor - 1] !== delimiter) return null;
  const open = text.lastIndexOf(delimiter, cursor - 2);
  if (open < 0) return null;
  const codeText = text.slice(open + 1, cursor - 1);
  if (codeText === "" || /\s/.test(codeText)) return null;
  const cell = cellFor(lookup, codeText);
  if (cell === null) return null;
  return { text: text.slice(0, open) + cell + text.slice(cursor), cursor: open + cell.length };
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function expandAll(text: string, delimiter: string, lookup: Map<string, Cells>): string {
  if (delimiter.length !== 1 || !text) return text;
  const d = escapeRegExp(delimiter);
  const re = new RegExp(`${d}([^${d}\\s]+?(?:#\\d+)?)${d}`, "g");
  return text.replace(re, (whole, codeText: string) => cellFor(lookup, codeText) ?? whole);
}

function sideRank(rest: string): number {
  if (rest === "") return 0;
  switch (rest[0]) {
    case "o":
      return 1;
    case "d":
      return 2;
    case "s":
      return 3;
    default:
      return 4;
  }
}

const collator = new Intl.Collator(undefined, { numeric: true });

// Numbered codes first, by number, then offense, defense, special teams and
// the rest; codes without a number tie.
export function compareCodes(a: string, b: string): number {
  const split = (code: string) => {
    const lower = code.toLowerCase();
    const m = /\d+/.exec(lower);
    if (!m) return { number: null, rest: lower };
    return { number: Number(m[0]), rest: lower.slice(m.index + m[0].length) };
  };
  const x = split(a);
  const y = split(b);
  if (x.number === null || y.number === null) {
    if (x.number === null && y.number === null) return 0;
    return x.number === null ? 1 : -1;
  }
  if (x.number !== y.number) return x.number - y.number;
  const r = sideRank(x.rest) - sideRank(y.rest);
  if (r !== 0) return r;
  return collator.compare(x.rest, y.rest);
}

export function normaliseFolder(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

// True when a binding change of `changed` concerns the folder `bound`: the
// folder itself or one of its ancestors.
export function bindingChangeConcerns(bound: string, changed: string): boolean {
  const b = normaliseFolder(bound);
  const c = normaliseFolder(changed);
  if (b === c) return true;
  if (c === "") return b.startsWith("/");
  return b.startsWith(c + "/");
}

export function teamSlots(settings: TeamSlotSetting[]): TeamSlotSetting[] {
  return settings.filter((s) => s.sort_index >= 0 && s.sort_index <= 3);
}

export { columnInfo, readColumnsConfig };
