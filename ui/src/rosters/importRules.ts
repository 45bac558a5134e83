// What the roster import dialog makes of the reader's answer: proposed
// common codes, the checks before saving, and the records it creates.
import type { RosterRowInput } from "./shortcodes";

export interface RosterImportRow {
  shortcode: string | null;
  name: string | null;
  first_name: string | null;
  last_name: string | null;
  jersey: string | null;
  position: string | null;
  team: string | null;
  conf: string | null;
  league: string | null;
  prefix: string | null;
  suffix: string | null;
  cols: string[];
}

export interface RosterImport {
  source_kind: string;
  headers: string[];
  rows: RosterImportRow[];
  // How a text file was split; none for a workbook.
  delimiter?: "comma" | "tab" | null;
}

// The Source tile: a comma file reads as CSV even though it is stored as a text roster.
export function sourceLabel(answer: RosterImport): string {
  if (answer.delimiter === "comma") return "CSV";
  if (answer.delimiter === "tab") return "TSV";
  return answer.source_kind.toUpperCase();
}

export const ROSTER_FILE_EXTENSIONS = ["xlsx", "xls", "xlsm", "tsv", "csv", "txt"];

const trimmed = (v: string | null | undefined) => (v ?? "").trim();
const orNull = (v: string | null | undefined) => (trimmed(v) === "" ? null : trimmed(v));
export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// Players' shortcodes carry a jersey number; codes without a digit (hc, ace) are action codes.
export function proposedCommon(row: RosterImportRow): boolean {
  const code = trimmed(row.shortcode);
  return code !== "" && !/[0-9]/.test(code);
}

export function proposeCommonFlags(rows: RosterImportRow[]): Set<number> {
  const flags = new Set<number>();
  rows.forEach((r, i) => {
    if (proposedCommon(r)) flags.add(i);
  });
  return flags;
}

export function rowLabel(row: RosterImportRow): string {
  return trimmed(row.name) || (row.cols[0] ?? "");
}

export function isTitleCase(label: string): boolean {
  const words = label.trim().split(/\s+/).filter(Boolean);
  return words.length > 0 && words.every((w) => /^[A-Z]/.test(w)) && /[a-z]/.test(label);
}

export function splitImportName(row: RosterImportRow): { first: string; last: string; full: string } {
  const first = trimmed(row.first_name);
  const last = trimmed(row.last_name);
  if (first || last) return { first, last, full: [first, last].filter(Boolean).join(" ") };
  const name = trimmed(row.name);
  if (!name) return { first: "", last: "", full: "" };
  const space = name.indexOf(" ");
  if (space < 0) return { first: name, last: "", full: name };
  return { first: name.slice(0, space), last: name.slice(space + 1), full: name };
}

// The first dropped path a roster can come from, or the message for a drop without one.
export function droppedRosterFile(paths: string[]): { path: string } | { error: string } {
  const path = paths.find((p) => {
    const dot = p.lastIndexOf(".");
    return dot >= 0 && ROSTER_FILE_EXTENSIONS.includes(p.slice(dot + 1).toLowerCase());
  });
  if (path !== undefined) return { path };
  return { error: `Drop a roster spreadsheet (${ROSTER_FILE_EXTENSIONS.map((e) => "." + e).join(", ")})` };
}

export function fileStem(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// The first check that stops an import, or null. Rows are numbered from 1 over the whole answer.
export function importProblem(answer: RosterImport): string | null {
  if (answer.rows.length === 0) return "File has no data rows";
  if (!answer.rows.some((r) => trimmed(r.shortcode) !== ""))
    return "No shortcode column detected — every row needs a shortcode in the file";
  const seen = new Map<string, number[]>();
  answer.rows.forEach((r, i) => {
    const key = trimmed(r.shortcode).toLowerCase();
    if (!key) return;
    seen.set(key, [...(seen.get(key) ?? []), i + 1]);
  });
  const repeated = [...seen.entries()].filter(([, rows]) => rows.length > 1).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  if (repeated.length === 0) return null;
  let list = repeated
    .slice(0, 3)
    .map(([code, rows]) => `"${code}" on rows ${rows.join(" and ")}`)
    .join("; ");
  if (repeated.length > 3) list += `; and ${repeated.length - 3} more`;
  return (
    `Duplicate shortcodes — ${list}. Every code must be unique within a roster; fix the file, ` +
    `or give each team its own prefix so "p1" becomes "hp1" and "vp1".`
  );
}

export function importTeams(rows: RosterImportRow[]): string[] {
  const teams: string[] = [];
  for (const r of rows) {
    const t = trimmed(r.team);
    if (t && !teams.includes(t)) teams.push(t);
  }
  return teams;
}

export function importTeamSettings(rows: RosterImportRow[]) {
  return importTeams(rows).map((team, sort_index) => {
    const first = rows.find((r) => trimmed(r.team) === team);
    return { team_name: team, prefix: first?.prefix ?? "", suffix: first?.suffix ?? "", sort_index };
  });
}

// The rows to store, in file order; rows without a shortcode are left out (their positions stay gaps).
export function importRowRecords(
  rows: RosterImportRow[],
  common: Set<number>,
): { rows: RosterRowInput[]; skipped: number } {
  const out: RosterRowInput[] = [];
  let skipped = 0;
  rows.forEach((r, i) => {
    const shortcode = trimmed(r.shortcode);
    if (!shortcode) {
      skipped++;
      return;
    }
    const shared = {
      shortcode,
      jersey: orNull(r.jersey),
      position: orNull(r.position),
      team: orNull(r.team),
      conf: orNull(r.conf),
      league: orNull(r.league),
      sort_index: i,
      is_common_code: common.has(i),
    };
    if (r.cols.length > 0) {
      out.push({
        ...shared,
        first_name: orNull(r.first_name),
        last_name: orNull(r.last_name),
        full_name: trimmed(r.name) || shortcode,
        prefix: "",
        suffix: "",
        custom_json: JSON.stringify({ cols: r.cols }),
      });
    } else {
      const name = splitImportName(r);
      out.push({
        ...shared,
        first_name: name.first || null,
        last_name: name.last || null,
        full_name: name.full,
        prefix: r.prefix ?? "",
        suffix: r.suffix ?? "",
        custom_json: null,
      });
    }
  });
  return { rows: out, skipped };
}

export function detectedColumns(answer: RosterImport): string {
  const first = answer.rows[0];
  if (!first) return "—";
  let names: string[];
  if (first.cols.length > 0) {
    names = ["shortcode", ...first.cols.slice(0, 5).map((_, i) => String.fromCharCode(66 + i))];
    for (const f of ["jersey", "position", "team"] as const) if (first[f] !== null) names.push(f);
  } else {
    const fields = ["shortcode", "name", "first_name", "last_name", "jersey", "position", "team", "prefix", "suffix"] as const;
    names = fields.filter((f) => first[f] !== null);
  }
  return names.length ? names.join(", ") : "—";
}

export function importedToast(imported: number, common: number, skipped: number, sets: number): string {
  let text = `Imported ${plural(imported, "row")}`;
  if (common > 0) text += ` (${common} as common code${common === 1 ? "" : "s"})`;
  if (skipped > 0) text += ` (skipped ${skipped} with no shortcode)`;
  if (sets > 0) text += `, ${plural(sets, "code set")} assigned`;
  return text;
}
