// The table a roster exports: column A the shortcode, then the cells its
// codes expand to, followed by the rows of the code sets that apply.
import {
  COLUMN_KEYS,
  defaultLayout,
  expandTeamSlots,
  personCells,
  readColumnsConfig,
} from "./captionCells";
import { teamSlots } from "./codeMap";
import { codeSetsInForce, type Invoke } from "./rosterCodes";
import {
  codeSetCells,
  storedCells,
  type Cells,
  type RosterRecordFields,
  type RosterRowRecord,
  type TeamSettingRecord,
} from "./rows";

export const COLUMN_OPTION_LABELS: Record<string, string> = {
  "": "Select Option",
  name: "Full Name",
  firstName: "First Name",
  lastName: "Last Name",
  number1: "Number → 12",
  number2: "Number → #12",
  number3: "Number → (12)",
  pos1: "Pos. → QB",
  pos2: "Pos. → quarterback",
  pos3: "Pos. → Quarterback",
  team: "Team Name",
  conf: "Conference",
  long1: "Long Form 1",
  long2: "Long Form 2",
  long3: "Long Form 3",
  long4: "Long Form 4",
  custom: "Custom Format...",
};

export interface ExportTable {
  header: string[];
  rows: string[][];
  defaultLayout: boolean;
}

const collator = new Intl.Collator();

export async function buildExportTable(invoke: Invoke, rosterId: number): Promise<ExportTable> {
  const roster = await invoke<RosterRecordFields | null>("rosters_get", { id: rosterId });
  if (!roster) throw new Error(`roster ${rosterId} not found`);
  const rows = await invoke<RosterRowRecord[]>("roster_rows_list", { rosterId });
  const stored = rows.map((r) => storedCells(r.custom_json));

  if (rows.length > 0 && stored.every((c) => c !== null)) {
    let width = 0;
    for (const c of stored as Cells[])
      c.forEach((cell, i) => {
        if (cell.trim() !== "") width = Math.max(width, i + 1);
      });
    return {
      header: [],
      rows: rows.map((r, i) => [r.shortcode, ...(stored[i] as Cells).slice(0, width)]),
      defaultLayout: false,
    };
  }

  const sets = (await codeSetsInForce(invoke, roster)).map((set) =>
    [...set].sort((a, b) => collator.compare(a.code, b.code)),
  );
  const settings = await invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId });
  const slots = teamSlots(settings);
  const league = roster.league ?? "";
  const m = Math.max(0, (roster.column_count ?? 2) - 1);
  const config = readColumnsConfig(roster.columns_config_json);
  const configured = COLUMN_KEYS.slice(0, m).some((k) => config[k] !== undefined);
  const width = configured ? m : Math.max(3, m);

  let header: string[];
  if (configured) {
    header = [
      "shortcode",
      ...COLUMN_KEYS.slice(0, m).map((k, i) => {
        const rule = config[k];
        if (rule?.type === "custom") return "Column " + "BCDEF"[i];
        return COLUMN_OPTION_LABELS[rule?.value ?? ""] ?? "Select Option";
      }),
    ];
  } else {
    header = ["shortcode", ...defaultLayout(config).slice(0, width).map((v) => COLUMN_OPTION_LABELS[v] ?? "")];
  }
  const ctx = { league, mlb_coach_position_based: roster.mlb_coach_position_based ?? true };
  const out: string[][] = rows.map((r, i) => [
    r.shortcode,
    ...(stored[i] ?? personCells(r, ctx, config)).slice(0, width),
  ]);
  for (const set of sets) {
    for (const row of set) {
      out.push([row.code, ...codeSetCells(row).slice(0, width).map((c) => expandTeamSlots(c, slots, league).text)]);
    }
  }
  return { header, rows: out, defaultLayout: !configured };
}

// "varsity-2026-03-07.tsv" style names for the save dialog.
export function exportSlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug || "roster";
}

// Writes the roster's table to a chosen path (".xlsx" in any case as a
// workbook, anything else as tab-separated text) and answers what to tell
// the user.
export async function exportRosterTo(
  invoke: Invoke,
  rosterId: number,
  path: string,
  from: "list" | "editor",
): Promise<string> {
  try {
    const table = await buildExportTable(invoke, rosterId);
    const command = path.toLowerCase().endsWith(".xlsx") ? "rosters_export_xlsx" : "rosters_export_tsv";
    const n = await invoke<number>(command, { path, header: table.header, rows: table.rows });
    let text = `Exported ${n} row${n === 1 ? "" : "s"}`;
    if (table.defaultLayout) text += from === "list" ? " · default layout" : " · default layout (no template bound)";
    return text;
  } catch (err) {
    return `Export failed: ${err instanceof Error ? err.message : String(err)}`;
  }
}
