// The columns configuration of rosters and templates and the caption cells
// of a person row computed from it.
import { foldChars } from "./folding";
import { coachAbbreviation, positionDictionary, teamAlias, teamArticle } from "./leagues";

export type LongStyle = "long1" | "long2" | "long3" | "long4";
const LONG_STYLES: LongStyle[] = ["long1", "long2", "long3", "long4"];

export interface ColumnFormat {
  type: "preset" | "custom";
  value: string;
}

export interface ColumnSetting extends ColumnFormat {
  coach?: ColumnFormat;
}

export interface CaptionStyle {
  long: LongStyle;
  coach?: ColumnFormat;
}

export const COLUMN_KEYS = ["col2", "col3", "col4", "col5", "col6"] as const;
export type ColumnKey = (typeof COLUMN_KEYS)[number];

export interface ColumnsConfig {
  col2?: ColumnSetting;
  col3?: ColumnSetting;
  col4?: ColumnSetting;
  col5?: ColumnSetting;
  col6?: ColumnSetting;
  style?: CaptionStyle;
}

function readFormat(value: Record<string, unknown>): ColumnFormat {
  return {
    type: value.type === "custom" ? "custom" : "preset",
    value: typeof value.value === "string" ? value.value : "",
  };
}

function readCoach(value: unknown): ColumnFormat | undefined {
  if (!value || typeof value !== "object" || Array.isArray(value)) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.value !== "string" || v.value === "") return undefined;
  return readFormat(v);
}

// Unreadable text or anything but an object gives the empty configuration.
export function readColumnsConfig(text: string | null | undefined): ColumnsConfig {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? "");
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const raw = parsed as Record<string, unknown>;
  const out: ColumnsConfig = {};
  for (const key of COLUMN_KEYS) {
    const v = raw[key];
    if (!v || typeof v !== "object" || Array.isArray(v)) continue;
    const rule: ColumnSetting = readFormat(v as Record<string, unknown>);
    const coach = readCoach((v as Record<string, unknown>).coach);
    if (coach) rule.coach = coach;
    out[key] = rule;
  }
  const style = raw.style;
  if (style && typeof style === "object" && !Array.isArray(style)) {
    const s = style as Record<string, unknown>;
    const long = LONG_STYLES.includes(s.long as LongStyle) ? (s.long as LongStyle) : "long2";
    const coach = readCoach(s.coach);
    out.style = coach ? { long, coach } : { long };
  }
  return out;
}

// The first count - 1 column keys that exist, then the style.
export function writeColumnsConfig(
  columns: Partial<Record<ColumnKey, ColumnSetting>>,
  columnCount: number,
  style: CaptionStyle,
): string {
  const out: Record<string, unknown> = {};
  const count = Math.max(2, Math.min(6, columnCount));
  for (const key of COLUMN_KEYS.slice(0, count - 1)) {
    const c = columns[key];
    if (c) out[key] = c;
  }
  out.style = style;
  return JSON.stringify(out);
}

// "" when not set; a custom column reads "custom:" and its pattern.
export function renderingRule(rule: ColumnSetting | undefined): string {
  if (!rule) return "";
  if (rule.type === "custom") return rule.value ? "custom:" + rule.value : "";
  return rule.value;
}

function coachRule(format: ColumnFormat | undefined): string {
  if (!format) return "";
  return format.type === "custom" ? (format.value ? "custom:" + format.value : "") : format.value;
}

export function styleLong(config: ColumnsConfig): LongStyle {
  return config.style?.long ?? "long2";
}

export function defaultLayout(config: ColumnsConfig): string[] {
  return ["name", styleLong(config), "number1", "team", "pos2"];
}

export interface PersonFields {
  jersey?: string | null;
  full_name?: string | null;
  position?: string | null;
  team?: string | null;
  conf?: string | null;
}

export interface RosterCaptionContext {
  league?: string | null;
  mlb_coach_position_based?: boolean | null;
}

interface PositionForms {
  abbreviation: string;
  lower: string;
  title: string;
}

function titleWords(text: string): string {
  return text
    .split(" ")
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1).toLowerCase() : w))
    .join(" ");
}

function capitaliseWords(text: string): string {
  return text
    .split(" ")
    .map((w) => (w ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(" ");
}

export function positionForms(position: string | null | undefined, league: string | null | undefined): PositionForms {
  const p = position ?? "";
  if (!p) return { abbreviation: "", lower: "", title: "" };
  const dict = positionDictionary(league);
  const upper = p.toUpperCase();
  const full = dict?.[upper];
  if (full !== undefined) return { abbreviation: upper, lower: full, title: capitaliseWords(full) };
  if (p.includes(" ") || p.length > 4) {
    const title = titleWords(p);
    return { abbreviation: coachAbbreviation(title) ?? title, lower: title.toLowerCase(), title };
  }
  return { abbreviation: upper, lower: "", title: upper };
}

function isCoachingStaff(title: string): boolean {
  const t = title.toLowerCase().trim();
  return (
    ["coach", "coordinator", "instructor", "analyst", "director", "interpreter"].some((w) => t.includes(w)) ||
    t === "manager" ||
    t === "bullpen catcher"
  );
}

function joinParts(parts: string[]): string {
  return parts.filter((p) => p !== "").join(" ").trim();
}

interface Values {
  name: string;
  first: string;
  last: string;
  team: string;
  conf: string;
  number: string;
  forms: PositionForms;
  pos: string;
  phrase: string; // "of the Wolves", or "" without a team
}

function valuesOf(row: PersonFields, league: string | null | undefined): Values {
  const name = row.full_name ?? "";
  const words = name.split(" ");
  const first = words[0] ?? "";
  const last = words.length > 1 ? words.slice(1).join(" ") : name;
  const team = teamAlias(row.team, league);
  const forms = positionForms(row.position, league);
  return {
    name,
    first,
    last,
    team,
    conf: row.conf ?? "",
    number: row.jersey ?? "",
    forms,
    pos: forms.abbreviation || (row.position ?? ""),
    phrase: team ? "of " + teamArticle(team, league) + team : "",
  };
}

const TOKENS: [string, (v: Values) => string][] = [
  ["{of_team}", (v) => v.phrase],
  ["{jersey_parens}", (v) => (v.number ? `(${v.number})` : "")],
  ["{jersey_hash}", (v) => (v.number ? "#" + v.number : "")],
  ["{pos_lower}", (v) => v.forms.lower],
  ["{pos_title}", (v) => v.forms.title],
  ["{position}", (v) => v.pos],
  ["{jersey}", (v) => v.number],
  ["{first}", (v) => v.first],
  ["{last}", (v) => v.last],
  ["{name}", (v) => v.name],
  ["{team}", (v) => v.team],
  ["{conf}", (v) => v.conf],
  ["{pos}", (v) => v.pos],
  ["{#}", (v) => (v.number ? "#" + v.number : "")],
];

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function expandPattern(pattern: string, v: Values): string {
  let out = pattern;
  for (const [token, value] of TOKENS) {
    const text = value(v);
    out = out.replace(new RegExp(escapeRegExp(token), "gi"), () => text);
  }
  return out;
}

function coachText(format: string, v: Values): string {
  const lower = v.forms.lower;
  const title = v.forms.title;
  switch (format) {
    case "nameCommaPosOfTeamLower":
      return joinParts([v.name + ",", lower, v.phrase ? v.phrase + "," : ""]);
    case "teamPosNameLower":
      return joinParts([v.team, lower, v.name]);
    case "namePosOfTeamLower":
      return joinParts([v.name, lower, v.phrase]);
    case "posNameSentence":
      return joinParts([lower ? lower.charAt(0).toUpperCase() + lower.slice(1) : "", v.name]);
    case "posNameTitle":
      return joinParts([title, v.name]);
    case "nameCommaPosOfTeamTitle":
      return joinParts([v.name + ",", title, v.phrase ? v.phrase + "," : ""]);
    case "teamPosNameTitle":
      return joinParts([v.team, title, v.name]);
    case "namePosOfTeamTitle":
      return joinParts([v.name, title, v.phrase]);
    case "posNameLower":
      return joinParts([lower, v.name]);
    default:
      if (format.startsWith("custom:")) return expandPattern(format.slice(7), v);
      return "";
  }
}

export function renderCell(
  row: PersonFields,
  roster: RosterCaptionContext,
  rule: string,
  coach: string,
): string {
  const v = valuesOf(row, roster.league);
  const isLong = LONG_STYLES.includes(rule as LongStyle);
  const staff = isCoachingStaff(v.forms.title);
  if ((isLong || rule.startsWith("custom:")) && staff && coach) {
    const text = coachText(coach, v);
    if (text) return text;
  }
  if (rule.startsWith("custom:")) return expandPattern(rule.slice(7), v);
  switch (rule) {
    case "name":
      return v.name;
    case "firstName":
      return v.first;
    case "lastName":
      return v.last;
    case "team":
      return v.team;
    case "conf":
      return v.conf;
    case "number1":
      return v.number;
    case "number2":
      return v.number ? "#" + v.number : "";
    case "number3":
      return v.number ? `(${v.number})` : "";
    case "pos1":
      return v.pos;
    case "pos2":
      return v.forms.lower;
    case "pos3":
      return v.forms.title;
  }
  if (!isLong) return "";
  const readsAsCoach =
    staff && (!v.number || (roster.league === "MLB" && roster.mlb_coach_position_based !== false));
  const parens = v.number ? `(${v.number})` : "";
  const hash = v.number ? "#" + v.number : "";
  switch (rule as LongStyle) {
    case "long1":
      return readsAsCoach ? joinParts([v.team, v.forms.title, v.name]) : joinParts([v.team, v.name, parens]);
    case "long2":
      return readsAsCoach ? joinParts([v.name, v.forms.title, v.phrase]) : joinParts([v.name, hash, v.phrase]);
    case "long3":
      return joinParts([v.team, v.forms.lower, v.name]);
    case "long4":
      return readsAsCoach
        ? joinParts([v.team, v.forms.lower, v.name])
        : joinParts([v.team, v.forms.lower, v.name, parens]);
  }
}

// The five column rules with their coach formats, as the cells use them.
export function columnPlan(config: ColumnsConfig): { rule: string; coach: string }[] {
  const styleCoach = coachRule(config.style?.coach);
  const rules = COLUMN_KEYS.map((k) => renderingRule(config[k]));
  if (rules.every((s) => s === ""))
    return defaultLayout(config).map((rule) => ({ rule, coach: styleCoach }));
  return COLUMN_KEYS.map((k, i) => ({
    rule: rules[i] ?? "",
    coach: coachRule(config[k]?.coach) || styleCoach,
  }));
}

export function personCells(
  row: PersonFields,
  roster: RosterCaptionContext,
  config: ColumnsConfig,
): [string, string, string, string, string] {
  const cells = columnPlan(config).map(({ rule, coach }) =>
    rule ? (foldChars(renderCell(row, roster, rule, coach)) ?? "") : "",
  );
  return cells as [string, string, string, string, string];
}

export interface PersonRecord {
  long: string;
  person_name: string;
  first_name: string;
  last_name: string;
  jersey_number: string;
  position: string;
  team: string;
  long1: string;
  long2: string;
  long3: string;
  long4: string;
}

export function personRecord(
  row: PersonFields,
  roster: RosterCaptionContext,
  config: ColumnsConfig,
): PersonRecord {
  const coach = coachRule(config.style?.coach);
  const cell = (rule: string) => foldChars(renderCell(row, roster, rule, coach)) ?? "";
  const jersey = (row.jersey ?? "").trim();
  const digits = jersey.replace(/\D/g, "");
  return {
    long: cell(styleLong(config)),
    person_name: cell("name") || row.full_name || "",
    first_name: cell("firstName"),
    last_name: cell("lastName"),
    jersey_number: digits || jersey,
    position: row.position ?? "",
    team: row.team ?? "",
    long1: cell("long1"),
    long2: cell("long2"),
    long3: cell("long3"),
    long4: cell("long4"),
  };
}

export function shortColumnLabel(rule: ColumnSetting): string {
  if (rule.type === "custom") return "Custom";
  switch (rule.value) {
    case "name":
      return "Name";
    case "firstName":
      return "First";
    case "lastName":
      return "Last";
    case "number1":
    case "number2":
    case "number3":
      return "Number";
    case "pos1":
    case "pos2":
    case "pos3":
      return "Pos";
    case "team":
      return "Team";
    case "conf":
      return "Conf";
    case "long1":
    case "long2":
    case "long3":
    case "long4":
      return "Long";
    default:
      return "Col";
  }
}

export interface ColumnInfo {
  index: number;
  label: string;
  preset_value: string;
}

export function columnInfo(config: ColumnsConfig): ColumnInfo[] {
  const set = COLUMN_KEYS.map((k, i) => ({ rule: config[k], index: i + 1 })).filter(
    ({ rule }) => renderingRule(rule) !== "",
  );
  if (set.length === 0) {
    return defaultLayout(config).map((value, i) => ({
      index: i + 1,
      label: shortColumnLabel({ type: "preset", value }),
      preset_value: value,
    }));
  }
  return set.map(({ rule, index }) => ({
    index,
    label: shortColumnLabel(rule as ColumnSetting),
    preset_value: rule?.type === "custom" ? "" : (rule?.value ?? ""),
  }));
}

export interface TeamSlotSetting {
  team_name: string;
  sort_index: number;
}

export interface SlotExpansion {
  text: string;
  unresolved: number[];
}

// {team1}..{team4} and {team1_the}..{team4_the} from the team settings at
// sort_index 0..3; an empty slot expands to nothing and is reported.
export function expandTeamSlots(
  text: string,
  slots: TeamSlotSetting[],
  league: string | null | undefined,
): SlotExpansion {
  if (!text.includes("{")) return { text, unresolved: [] };
  const byIndex = new Map<number, string>();
  for (const s of slots) if (s.sort_index >= 0 && s.sort_index <= 3) byIndex.set(s.sort_index, s.team_name);
  const unresolved: number[] = [];
  const out = text.replace(/\{team([1-4])(_the)?\}/gi, (_m, n: string, the: string | undefined) => {
    const slot = Number(n);
    const name = byIndex.get(slot - 1) ?? "";
    if (!name) {
      if (!unresolved.includes(slot)) unresolved.push(slot);
      return "";
    }
    const team = teamAlias(name, league);
    return foldChars((the ? teamArticle(team, league) : "") + team) ?? "";
  });
  return { text: out, unresolved };
}
