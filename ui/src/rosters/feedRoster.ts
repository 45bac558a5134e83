// Rosters built from the roster feed and refreshed from it, keeping the
// corrections a user made to feed values until the feed catches up.
import { writeColumnsConfig, type CaptionStyle, type ColumnKey, type ColumnSetting } from "./captionCells";
import { comparisonKey, foldChars, joinName, splitName } from "./folding";
import type { Invoke } from "./rosterCodes";
import type { RosterRecordFields, RosterRowRecord, TeamSettingRecord } from "./rows";
import {
  baseCode,
  claimTeamCode,
  combineCode,
  dedupeShortcodes,
  readStructure,
  teamRow,
  teamRowSettingOf,
  type RosterRowInput,
  type Structure,
  type TeamRowSetting,
} from "./shortcodes";

export interface FeedPerson {
  jersey?: string | null;
  name?: string | null;
  position?: string | null;
  team?: string | null;
  conf?: string | null;
  league?: string | null;
}

export const FEED_FIELDS = ["first_name", "last_name", "jersey", "position", "team"] as const;
export type FeedField = (typeof FEED_FIELDS)[number];
export type FeedValues = Record<FeedField, string>;

export const FEED_FIELD_LABELS: Record<FeedField, string> = {
  first_name: "First name",
  last_name: "Last name",
  jersey: "Jersey",
  position: "Position",
  team: "Team",
};

const orNull = (v: string | null | undefined) => (v ? v : null);

export interface TeamSlotInput {
  team: string;
  code: string;
}

// Player rows of the feed for the selected teams, codes not yet unique. A
// person of a team that was not asked for takes the first team's code.
export function feedPlayerRows(
  feed: FeedPerson[],
  teams: TeamSlotInput[],
  structure: Structure,
  coachCode: string,
  staffCode: string,
): RosterRowInput[] {
  const codeOf = new Map(teams.map((t) => [t.team, t.code]));
  const firstCode = teams[0]?.code ?? "";
  return feed.map((p, i) => {
    const team = p.team ?? "";
    const teamCode = codeOf.get(team) ?? firstCode;
    const { first, last } = splitName(foldChars(p.name ?? ""));
    const base = baseCode(p.jersey, p.position, p.name, coachCode, staffCode);
    return {
      shortcode: combineCode(teamCode, base, structure),
      first_name: orNull(first),
      last_name: orNull(last),
      full_name: joinName(first, last),
      jersey: orNull(p.jersey),
      position: orNull(p.position),
      team: orNull(p.team),
      conf: orNull(p.conf),
      league: orNull(p.league),
      prefix: structure === "prefix" ? teamCode : "",
      suffix: structure === "suffix" ? teamCode : "",
      custom_json: null,
      sort_index: i,
    };
  });
}

function applyCodes(rows: RosterRowInput[], codes: string[]): void {
  rows.forEach((r, i) => (r.shortcode = codes[i] ?? r.shortcode));
}

export interface NewFeedRoster {
  name: string;
  league: string;
  slots: TeamSlotInput[]; // the slots in use, in slot order
  structure?: Structure;
  coachCode?: string;
  staffCode?: string;
  mlbCoachPositionBased: boolean;
  mlbCoachNumberBased: boolean;
  templateId: number | null;
  customizeColumns: boolean;
  columnCount: number;
  columns: Partial<Record<ColumnKey, ColumnSetting>>;
  style: CaptionStyle;
  teamRows: TeamRowSetting;
  codeSetIds: number[];
}

// The New roster dialog's build. Team settings hold the code in `prefix`
// under every structure, the field the refresh and the editor read.
export async function buildFeedRoster(
  invoke: Invoke,
  input: NewFeedRoster,
): Promise<{ rosterId: number; rowCount: number }> {
  const structure = input.structure ?? "prefix";
  const coach = (input.coachCode ?? "").trim() || "hc";
  const staff = (input.staffCode ?? "").trim() || "ac";
  const selected = input.slots.filter((s) => s.team.trim() !== "");
  const feed = await invoke<FeedPerson[]>("roster_linecast_roster", {
    league: input.league,
    teams: selected.map((s) => s.team),
  });
  const rows = feedPlayerRows(feed, selected, structure, coach, staff);
  applyCodes(rows, dedupeShortcodes(rows.map((r) => ({ code: r.shortcode, position: r.position })), input.league).codes);
  if (input.teamRows.enabled) {
    const taken = new Set(rows.map((r) => r.shortcode));
    for (const s of selected) {
      if (!s.code) continue;
      const code = claimTeamCode(taken, s.code);
      rows.push(teamRow(s.team, code, s.code, structure, input.teamRows.col_c, input.league, rows.length));
    }
  }
  const codes = input.slots.map((s) => s.code);
  while (codes.length < 4) codes.push("");
  const rosterId = await invoke<number>("rosters_create", {
    input: {
      name: input.name.trim(),
      template_id: input.templateId,
      league: input.league,
      teams_json: JSON.stringify(selected.map((s) => s.team)),
      source_kind: "linecast",
      source_file: null,
      auto_update: false,
      column_count: input.customizeColumns ? input.columnCount : 4,
      columns_config_json: input.customizeColumns
        ? writeColumnsConfig(input.columns, input.columnCount, input.style)
        : writeColumnsConfig({}, input.columnCount, input.style),
      shortcode_structure: structure,
      shortcode_codes_json: JSON.stringify(codes),
      coach_code: coach,
      staff_code: staff,
      mlb_coach_position_based: input.mlbCoachPositionBased,
      mlb_coach_number_based: input.mlbCoachNumberBased,
    },
  });
  await invoke("roster_team_settings_replace", {
    rosterId,
    settings: selected.map((s, i) => ({ team_name: s.team, prefix: s.code, suffix: "", sort_index: i })),
  });
  await invoke("roster_rows_replace", { rosterId, rows, origin: "feed" });
  await invoke("rosters_mark_fetched", { id: rosterId });
  await invoke("roster_code_set_assignments_replace_for_roster", {
    rosterId,
    setIds: [...input.codeSetIds].sort((a, b) => a - b),
  });
  return { rosterId, rowCount: rows.length };
}

export function readFeedJson(text: string | null | undefined): FeedValues | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Record<string, unknown> | null;
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const out = {} as FeedValues;
    for (const f of FEED_FIELDS) out[f] = typeof v[f] === "string" ? (v[f] as string) : "";
    return out;
  } catch {
    return null;
  }
}

export function writeFeedJson(values: FeedValues): string {
  const out: Record<string, string> = {};
  for (const f of FEED_FIELDS) out[f] = values[f];
  return JSON.stringify(out);
}

export function readLockedFields(text: string | null | undefined): FeedField[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text) as unknown;
    if (!Array.isArray(v)) return [];
    return FEED_FIELDS.filter((f) => v.includes(f));
  } catch {
    return [];
  }
}

export function writeLockedFields(fields: FeedField[]): string | null {
  if (fields.length === 0) return null;
  return JSON.stringify([...new Set(fields)].sort());
}

function currentValues(row: RosterRowRecord): FeedValues {
  return {
    first_name: row.first_name ?? "",
    last_name: row.last_name ?? "",
    jersey: row.jersey ?? "",
    position: row.position ?? "",
    team: row.team ?? "",
  };
}

const nameKey = (v: FeedValues) =>
  JSON.stringify([comparisonKey(v.team), comparisonKey(v.first_name), comparisonKey(v.last_name)]);
const jerseyKey = (v: FeedValues) => JSON.stringify([comparisonKey(v.team), comparisonKey(v.jersey)]);

interface Held {
  row: RosterRowRecord;
  locked: FeedField[];
}

// Rows with corrections, under their name key and jersey key; a key two rows
// would share is dropped for the whole refresh.
export function heldIndex(rows: RosterRowRecord[]): Map<string, Held> {
  const index = new Map<string, Held>();
  const dropped = new Set<string>();
  const put = (key: string, held: Held) => {
    if (dropped.has(key)) return;
    if (index.has(key)) {
      index.delete(key);
      dropped.add(key);
      return;
    }
    index.set(key, held);
  };
  for (const row of rows) {
    const locked = readLockedFields(row.locked_fields);
    if (locked.length === 0) continue;
    const baseline = readFeedJson(row.feed_json) ?? currentValues(row);
    const held = { row, locked };
    put("n" + nameKey(baseline), held);
    put("j" + jerseyKey(baseline), held);
  }
  return index;
}

export function mergeHeld(
  feed: FeedValues,
  held: Held | undefined,
): { values: FeedValues; locked: FeedField[]; released: FeedField[] } {
  const values = { ...feed };
  if (!held) return { values, locked: [], released: [] };
  const current = currentValues(held.row);
  const locked: FeedField[] = [];
  const released: FeedField[] = [];
  for (const f of FEED_FIELDS) {
    if (!held.locked.includes(f)) continue;
    if (comparisonKey(current[f]) === comparisonKey(feed[f])) released.push(f);
    else {
      values[f] = current[f];
      locked.push(f);
    }
  }
  return { values, locked, released };
}

export interface RefreshResult {
  rowCount: number;
  collisionCount: number;
  heldCount: number;
  releasedFields: string[];
}

export class RefreshError extends Error {}

function teamRowsSetting(rows: RosterRowRecord[]): TeamRowSetting | null {
  for (const r of rows) {
    const s = teamRowSettingOf(r.custom_json);
    if (s) return s;
  }
  return null;
}

export async function refreshFeedRoster(
  invoke: Invoke,
  rosterId: number,
  keepCorrections = true,
): Promise<RefreshResult> {
  const roster = await invoke<RosterRecordFields | null>("rosters_get", { id: rosterId });
  if (!roster) throw new RefreshError(`roster ${rosterId} not found`);
  if (roster.source_kind !== "linecast")
    throw new RefreshError(`Refresh isn't supported for ${roster.source_kind} rosters.`);
  if (!roster.league) throw new RefreshError("Roster has no league — can't refresh from the Lumora Roster Feed.");
  let teams: string[];
  try {
    const parsed = JSON.parse(roster.teams_json ?? "") as unknown;
    if (!Array.isArray(parsed)) throw new Error();
    teams = parsed.filter((t): t is string => typeof t === "string");
  } catch {
    throw new RefreshError("Roster teams_json is malformed.");
  }
  if (teams.length === 0) throw new RefreshError("Roster has no teams selected.");
  const structure = readStructure(roster.shortcode_structure);
  const league = roster.league;

  const [settings, feed, current] = await Promise.all([
    invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId }),
    invoke<FeedPerson[]>("roster_linecast_roster", { league, teams }),
    invoke<RosterRowRecord[]>("roster_rows_list", { rosterId }),
  ]);
  const index = keepCorrections ? heldIndex(current) : new Map<string, Held>();
  const teamRowSetting = teamRowsSetting(current);
  const settingOf = new Map(settings.map((s) => [s.team_name, s]));

  const rows: RosterRowInput[] = [];
  let heldCount = 0;
  const released = new Set<FeedField>();
  for (const p of feed) {
    const team = p.team ?? "";
    if (team !== "" && !teams.includes(team)) continue;
    const { first, last } = splitName(foldChars(p.name ?? ""));
    const feedValues: FeedValues = {
      first_name: first,
      last_name: last,
      jersey: p.jersey ?? "",
      position: p.position ?? "",
      team,
    };
    const held = index.get("n" + nameKey(feedValues)) ?? index.get("j" + jerseyKey(feedValues));
    const merged = mergeHeld(feedValues, held);
    if (merged.locked.length > 0) heldCount++;
    merged.released.forEach((f) => released.add(f));
    const v = merged.values;
    const setting = settingOf.get(team);
    const teamCode = setting?.prefix ?? "";
    const base = baseCode(v.jersey, v.position, joinName(v.first_name, v.last_name), roster.coach_code ?? "hc", roster.staff_code ?? "ac");
    rows.push({
      shortcode: combineCode(teamCode, base, structure),
      first_name: orNull(v.first_name),
      last_name: orNull(v.last_name),
      full_name: joinName(v.first_name, v.last_name),
      jersey: orNull(v.jersey),
      position: orNull(v.position),
      team: orNull(v.team),
      conf: orNull(p.conf),
      league: orNull(p.league),
      prefix: setting?.prefix ?? "",
      suffix: setting?.suffix ?? "",
      custom_json: null,
      sort_index: rows.length,
      feed_json: writeFeedJson(feedValues),
      locked_fields: writeLockedFields(merged.locked),
    });
  }
  const dedupe = dedupeShortcodes(rows.map((r) => ({ code: r.shortcode, position: r.position })), league);
  applyCodes(rows, dedupe.codes);
  let collisionCount = dedupe.changed;
  if (teamRowSetting) {
    const taken = new Set(rows.map((r) => r.shortcode));
    for (const team of teams) {
      const code = settingOf.get(team)?.prefix ?? "";
      if (!code) continue;
      const claimed = claimTeamCode(taken, code);
      if (claimed !== code) collisionCount++;
      rows.push(teamRow(team, claimed, code, structure, teamRowSetting.col_c, league, rows.length));
    }
  }
  await invoke("roster_rows_replace", { rosterId, rows, origin: "refresh" });
  await invoke("rosters_mark_fetched", { id: rosterId });
  return {
    rowCount: rows.length,
    collisionCount,
    heldCount,
    releasedFields: FEED_FIELDS.filter((f) => released.has(f)).map((f) => FEED_FIELD_LABELS[f]),
  };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function refreshSummary(r: RefreshResult): string {
  let out = "";
  if (r.collisionCount > 0) out += ` · ${plural(r.collisionCount, "collision")} disambiguated`;
  if (r.heldCount > 0) out += ` · ${plural(r.heldCount, "manual correction")} kept`;
  if (r.releasedFields.length > 0)
    out += ` · feed caught up on ${r.releasedFields.join(", ")} — now tracking again`;
  return out;
}
