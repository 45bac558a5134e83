// The code set editor's rules: standard action codes per sport, rows pasted or
// uploaded and merged into the grid, sorting, the save's checks and records,
// and the export of one set.
import type { CodeSetRowRecord } from "./rows";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface CodeRow {
  code: string;
  values: [string, string, string, string, string];
}

export const blankCodeRow = (): CodeRow => ({ code: "", values: ["", "", "", "", ""] });
const isBlank = (r: CodeRow) => r.code.trim() === "" && r.values.every((v) => v.trim() === "");
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export type Sport = "football" | "basketball" | "baseball" | "hockey" | "soccer";

const table = (text: string): [string, string][] =>
  text.split(";").map((pair) => {
    const [code, description] = pair.split("—").map((s) => s.trim());
    return [code!, description!];
  });

export const STANDARD_CODES: Record<Sport, [string, string][]> = {
  football: table(
    "dvn — advances the ball; ctc — catches a pass; tck — tackles a player; rns — runs for a touchdown; scr — scores a touchdown; thr — throws a pass; kck — kicks a field goal; kc1 — kicks an extra point; crr — carries the ball; mks — makes an interception; rcv — recovers a fumble; clb — celebrates a touchdown; bl1 — blocks a kick; lns — lines up for a play; cl1 — celebrates a win",
  ),
  basketball: table(
    "drv — drives to the basket; sht — shoots a jumper; tks — takes a shot; tk1 — takes a shot on goal; gsf — goes for a layup; sc1 — scores a layup; blc — blocks a shot; dnk — dunks the ball; rbn — rebounds the ball; st1 — steals the ball; cl2 — celebrates a basket; dr1 — dribbles past defender; grd — guards an opponent; cmm — commits a foul; cl1 — celebrates a win",
  ),
  baseball: table(
    "hts — hits a home run; ptc — pitches the ball; fld — fields a ground ball; swn — swings at a pitch; sld — slides into base; ct1 — catches a fly ball; tgs — tags a runner; cl1 — celebrates a win; rnd — rounds the bases; stl — steals a base; crs — crosses home plate",
  ),
  hockey: table(
    "tk1 — takes a shot on goal; tks — takes a shot; ps1 — passes the puck; sc2 — scores a goal; cl3 — celebrates a goal; df1 — defends the net; mk1 — makes a save; blc — blocks a shot; chc — checks an opponent; fcs — faces off; cl1 — celebrates a win",
  ),
  soccer: table(
    "tk1 — takes a shot on goal; tks — takes a shot; pss — passes the ball; drb — dribbles the ball; hds — heads the ball; dfn — defends the ball; sc2 — scores a goal; svs — saves a shot; sl1 — slides for the ball; cl3 — celebrates a goal; grd — guards an opponent; kc2 — kicks a corner kick; tk2 — takes a penalty kick; th1 — throw-ins the ball",
  ),
};

export interface Outcome {
  rows: CodeRow[];
  columnCount: number;
  message: string;
  kind: "success" | "info" | "error";
  changed: boolean;
}

const has = (rows: CodeRow[], code: string) => rows.some((r) => r.code.trim().toLowerCase() === code.trim().toLowerCase());

export function addStandardCode(rows: CodeRow[], columnCount: number, code: string, description: string): Outcome {
  const kept = rows.filter((r) => !isBlank(r));
  if (has(kept, code)) return { rows, columnCount, message: `"${code}" is already in this set`, kind: "info", changed: false };
  return {
    rows: [...kept, { code, values: [description, "", "", "", ""] }, blankCodeRow()],
    columnCount,
    message: `Added "${code}"`,
    kind: "success",
    changed: true,
  };
}

export function addAllStandard(rows: CodeRow[], columnCount: number, sport: Sport): Outcome {
  const kept = rows.filter((r) => !isBlank(r));
  const all = STANDARD_CODES[sport];
  const fresh = all.filter(([c]) => !has(kept, c));
  if (fresh.length === 0)
    return { rows, columnCount, message: `All ${all.length} ${sport} codes are already in this set`, kind: "info", changed: false };
  let message = `Added ${fresh.length} ${sport} code${fresh.length === 1 ? "" : "s"}`;
  if (fresh.length < all.length) message += ` (${all.length - fresh.length} already present)`;
  return {
    rows: [...kept, ...fresh.map(([code, d]) => ({ code, values: [d, "", "", "", ""] as CodeRow["values"] })), blankCodeRow()],
    columnCount,
    message,
    kind: "success",
    changed: true,
  };
}

export function parseCodeLines(text: string): { code: string; values: string[] }[] {
  return text
    .split("\n")
    .map((l) => l.replace(/\r$/, ""))
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const cells = (l.includes("\t") ? l.split("\t") : l.split(",")).map((c) => c.trim());
      return { code: cells[0] ?? "", values: cells.slice(1, 6) };
    });
}

export function mergeCodeRows(rows: CodeRow[], columnCount: number, incoming: { code: string; values: string[] }[]): Outcome {
  const clean = incoming
    .map((r) => ({
      code: (r.code ?? "").trim(),
      values: [0, 1, 2, 3, 4].map((i) => (r.values[i] ?? "").trim()) as CodeRow["values"],
    }))
    .filter((r) => r.code !== "");
  if (clean.length === 0)
    return { rows, columnCount, message: "No rows found — expected code in column A", kind: "error", changed: false };
  const needed = Math.max(0, ...clean.map((r) => r.values.reduce((m, v, i) => (v !== "" ? i + 1 : m), 0)));
  const kept = rows.filter((r) => !isBlank(r));
  const seen = new Set(kept.map((r) => r.code.trim().toLowerCase()));
  const fresh: CodeRow[] = [];
  let skipped = 0;
  for (const r of clean) {
    const k = r.code.toLowerCase();
    if (seen.has(k)) {
      skipped++;
      continue;
    }
    seen.add(k);
    fresh.push(r);
  }
  if (fresh.length === 0) return { rows, columnCount, message: "All pasted codes are already in this set", kind: "info", changed: false };
  let message = `Imported ${plural(fresh.length, "row")}`;
  if (skipped > 0) message += ` (${plural(skipped, "duplicate")} skipped)`;
  return {
    rows: [...kept, ...fresh, blankCodeRow()],
    columnCount: Math.min(6, Math.max(columnCount, needed + 1, 2)),
    message,
    kind: "success",
    changed: true,
  };
}

// Numbers inside codes compare by value (t2 before t10); rows without a code stay last.
const codeOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function sortByCode(rows: CodeRow[]): CodeRow[] {
  const coded = rows.filter((r) => r.code.trim() !== "");
  const rest = rows.filter((r) => r.code.trim() === "");
  return [...[...coded].sort((a, b) => codeOrder.compare(a.code.trim(), b.code.trim())), ...rest];
}

export function codeSetProblem(name: string, columnCount: number, rows: CodeRow[]): string | null {
  if (name.trim() === "") return "Give the code set a name";
  if (!Number.isInteger(columnCount) || columnCount < 2 || columnCount > 6) return "Column count must be 2–6";
  const seen = new Set<string>();
  for (const r of rows) {
    const code = r.code.trim();
    if (!code) continue;
    if (seen.has(code.toLowerCase())) return `Duplicate code "${code}" — codes must be unique within the set`;
    seen.add(code.toLowerCase());
  }
  return null;
}

const VALUE_KEYS = ["col_b", "col_c", "col_d", "col_e", "col_f"] as const;

// Values go untrimmed; columns past the count are sent as null.
export function codeRowRecords(rows: CodeRow[], columnCount: number) {
  return rows
    .filter((r) => r.code.trim() !== "")
    .map((r, sort_index) => {
      const rec: Record<string, unknown> = { code: r.code.trim() };
      VALUE_KEYS.forEach((k, i) => {
        const v = r.values[i] ?? "";
        rec[k] = i + 2 <= columnCount && v !== "" ? v : null;
      });
      rec.sort_index = sort_index;
      return rec;
    });
}

export function codeRowsFrom(records: CodeSetRowRecord[]): CodeRow[] {
  if (records.length === 0) return [blankCodeRow(), blankCodeRow()];
  return records.map((r) => ({ code: r.code ?? "", values: VALUE_KEYS.map((k) => (r[k] as string | null) ?? "") as CodeRow["values"] }));
}

export function codeSetFileStem(name: string): string {
  return name.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || "codes";
}

export function localDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export async function exportCodeSet(invoke: Invoke, set: { id: number; column_count: number }, path: string): Promise<number> {
  const l = Math.max(1, Math.min(5, set.column_count - 1));
  const header = ["code", ...VALUE_KEYS.slice(0, l).map((_, i) => `Column ${String.fromCharCode(66 + i)}`)];
  const rows = await invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId: set.id });
  const data = [...rows]
    .sort((a, b) => Number(a.sort_index ?? 0) - Number(b.sort_index ?? 0))
    .map((r) => [r.code, ...VALUE_KEYS.slice(0, l).map((k) => (r[k] as string | null) ?? "")]);
  const command = path.toLowerCase().endsWith(".xlsx") ? "rosters_export_xlsx" : "rosters_export_tsv";
  return invoke<number>(command, { path, header, rows: data });
}
