// The shapes of roster records as the roster commands answer them.
export interface RosterRowRecord {
  id?: number;
  shortcode: string;
  first_name?: string | null;
  last_name?: string | null;
  full_name?: string | null;
  jersey?: string | null;
  position?: string | null;
  team?: string | null;
  conf?: string | null;
  league?: string | null;
  prefix?: string | null;
  suffix?: string | null;
  custom_json?: string | null;
  sort_index?: number;
  is_common_code?: boolean;
  feed_json?: string | null;
  locked_fields?: string | null;
}

export interface RosterRecordFields {
  id: number;
  name?: string;
  league?: string | null;
  teams_json?: string | null;
  template_id?: number | null;
  source_kind?: string;
  column_count?: number | null;
  columns_config_json?: string | null;
  shortcode_structure?: string | null;
  shortcode_codes_json?: string | null;
  coach_code?: string | null;
  staff_code?: string | null;
  mlb_coach_position_based?: boolean | null;
  current_version_id?: number | null;
  [key: string]: unknown;
}

export interface TeamSettingRecord {
  team_name: string;
  prefix?: string | null;
  suffix?: string | null;
  sort_index: number;
  [key: string]: unknown;
}

export interface CodeSetRowRecord {
  code: string;
  col_b?: string | null;
  col_c?: string | null;
  col_d?: string | null;
  col_e?: string | null;
  col_f?: string | null;
  [key: string]: unknown;
}

export type Cells = [string, string, string, string, string];

// The five typed or imported cells of a row, when its custom_json has `cols`.
export function storedCells(customJson: string | null | undefined): Cells | null {
  if (!customJson) return null;
  try {
    const v = JSON.parse(customJson) as { cols?: unknown } | null;
    if (!v || typeof v !== "object" || !Array.isArray(v.cols)) return null;
    const cols = v.cols as unknown[];
    return [0, 1, 2, 3, 4].map((i) => (typeof cols[i] === "string" ? (cols[i] as string) : "")) as Cells;
  } catch {
    return null;
  }
}

export function codeSetCells(row: CodeSetRowRecord): Cells {
  return [row.col_b ?? "", row.col_c ?? "", row.col_d ?? "", row.col_e ?? "", row.col_f ?? ""];
}
