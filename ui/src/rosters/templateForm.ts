// The roster template editor's form: read from a stored template, compared
// for unsaved changes, and written back as the template's input record.
import { readColumnsConfig, writeColumnsConfig, type CaptionStyle, type ColumnKey, type ColumnSetting } from "./captionCells";
import { readStructure, readTeamRowSetting, writeTeamRowSetting, type Structure, type TeamRowSetting } from "./shortcodes";

export interface TemplateRecord {
  id: number;
  name: string;
  description?: string | null;
  league?: string | null;
  team_count?: number;
  column_count?: number;
  columns_config_json?: string | null;
  shortcode_structure?: string | null;
  shortcode_codes_json?: string | null;
  coach_code?: string | null;
  staff_code?: string | null;
  mlb_coach_position_based?: boolean | null;
  mlb_coach_number_based?: boolean | null;
  default_teams_json?: string | null;
  team_rows_json?: string | null;
}

export interface TemplateForm {
  name: string;
  description: string;
  league: string;
  teamCount: number;
  teams: [string, string, string, string];
  codes: [string, string, string, string];
  structure: Structure;
  coach: string;
  staff: string;
  positionBased: boolean;
  numberBased: boolean;
  columnCount: number;
  columns: Partial<Record<ColumnKey, ColumnSetting>>;
  style: CaptionStyle;
  teamRows: TeamRowSetting;
  codeSetIds: number[];
}

const four = (list: unknown[], fill: string): [string, string, string, string] =>
  [0, 1, 2, 3].map((i) => (typeof list[i] === "string" ? (list[i] as string) : fill)) as [string, string, string, string];

function readList(text: string | null | undefined): unknown[] {
  try {
    const v = JSON.parse(text ?? "") as unknown;
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export function newTemplateForm(): TemplateForm {
  return {
    name: "",
    description: "",
    league: "",
    teamCount: 2,
    teams: ["", "", "", ""],
    codes: ["h", "a", "", ""],
    structure: "prefix",
    coach: "hc",
    staff: "ac",
    positionBased: true,
    numberBased: false,
    columnCount: 2,
    columns: {},
    style: { long: "long2" },
    teamRows: { enabled: true, col_c: { kind: "blank", text: "" } },
    codeSetIds: [],
  };
}

export function templateFormOf(t: TemplateRecord, codeSetIds: number[]): TemplateForm {
  const config = readColumnsConfig(t.columns_config_json);
  const { style, ...columns } = config;
  const count = (n: unknown, lo: number, hi: number, fallback: number) =>
    typeof n === "number" && Number.isInteger(n) && n >= lo && n <= hi ? n : fallback;
  return {
    name: t.name,
    description: t.description ?? "",
    league: t.league ?? "",
    teamCount: count(t.team_count, 1, 4, 2),
    teams: four(readList(t.default_teams_json), ""),
    codes: four(readList(t.shortcode_codes_json), ""),
    structure: readStructure(t.shortcode_structure),
    coach: t.coach_code ?? "",
    staff: t.staff_code ?? "",
    positionBased: t.mlb_coach_position_based !== false,
    numberBased: t.mlb_coach_number_based === true,
    columnCount: count(t.column_count, 2, 6, 2),
    columns,
    style: style ?? { long: "long2" },
    teamRows: readTeamRowSetting(t.team_rows_json),
    codeSetIds: [...codeSetIds].sort((a, b) => a - b),
  };
}

export const formKey = (f: TemplateForm) => JSON.stringify({ ...f, codeSetIds: [...f.codeSetIds].sort((a, b) => a - b) });

// Slots past the team count save as empty codes; blank teams drop out, so an empty HOME shifts AWAY up.
export function templateInput(f: TemplateForm) {
  const inUse = [0, 1, 2, 3].filter((i) => i < f.teamCount);
  return {
    name: f.name.trim(),
    description: f.description.trim() === "" ? null : f.description.trim(),
    league: f.league === "" ? null : f.league,
    team_count: f.teamCount,
    column_count: f.columnCount,
    columns_config_json: writeColumnsConfig(f.columns, f.columnCount, f.style),
    shortcode_structure: f.structure,
    shortcode_codes_json: JSON.stringify([0, 1, 2, 3].map((i) => (i < f.teamCount ? f.codes[i] : ""))),
    coach_code: f.coach.trim() || "hc",
    staff_code: f.staff.trim() || "ac",
    mlb_coach_position_based: f.positionBased,
    mlb_coach_number_based: f.numberBased,
    default_teams_json: JSON.stringify(inUse.map((i) => f.teams[i].trim()).filter((t) => t !== "")),
    team_rows_json: writeTeamRowSetting(f.teamRows),
  };
}

export function templateDetail(t: TemplateRecord): string {
  const cols = t.column_count ?? 2;
  const teams = t.team_count ?? 2;
  let line = `${readStructure(t.shortcode_structure)} · ${cols} ${cols === 1 ? "col" : "cols"} · ${teams} ${teams === 1 ? "team" : "teams"}`;
  if (t.league) line += ` · ${t.league}`;
  const defaults = readList(t.default_teams_json).filter((x) => typeof x === "string" && x.trim() !== "").length;
  if (defaults > 0) line += ` · ${defaults} ${defaults === 1 ? "default team" : "default teams"}`;
  if (t.description) line += ` · ${t.description}`;
  return line;
}
