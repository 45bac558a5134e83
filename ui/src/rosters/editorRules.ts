// What the roster editor computes before it saves: rebuilt shortcodes, the
// correction state of edited rows, and the players of teams added to a feed
// roster.
import { comparisonKey, joinName } from "./folding";
import {
  FEED_FIELDS,
  feedPlayerRows,
  readFeedJson,
  writeLockedFields,
  type FeedField,
  type FeedPerson,
} from "./feedRoster";
import type { Invoke } from "./rosterCodes";
import type { RosterRowRecord, TeamSettingRecord } from "./rows";
import {
  baseCode,
  claimTeamCode,
  combineCode,
  dedupeShortcodes,
  teamRow,
  teamRowSettingOf,
  type RosterRowInput,
  type Structure,
} from "./shortcodes";

// "Apply to all shortcodes": action codes and team rows keep theirs (a team
// row's code is its team's code, not initials of the team's name); everyone
// else's is built again from the team's prefix and the editor's codes.
export function rebuildAllShortcodes(
  rows: RosterRowRecord[],
  settings: TeamSettingRecord[],
  structure: Structure,
  coachCode: string,
  staffCode: string,
  league: string | null | undefined,
): { codes: string[]; changed: number } {
  const prefixOf = new Map(settings.map((s) => [s.team_name, s.prefix ?? ""]));
  const candidates = rows.map((r) => {
    if (r.is_common_code || teamRowSettingOf(r.custom_json))
      return { code: r.shortcode, position: r.position, locked: true };
    const name = joinName(r.first_name, r.last_name) || (r.full_name ?? "");
    const code = combineCode(prefixOf.get(r.team ?? "") ?? "", baseCode(r.jersey, r.position, name, coachCode, staffCode), structure);
    return { code, position: r.position, locked: false };
  });
  const { codes } = dedupeShortcodes(candidates, league);
  return { codes, changed: codes.filter((c, i) => c !== rows[i]?.shortcode).length };
}

function valueOf(row: RosterRowRecord, f: FeedField): string {
  return (row[f] as string | null | undefined) ?? "";
}

// On save: with a readable baseline every field that differs from it is
// held; without one the row holds nothing and keeps its feed_json as it was.
export function lockedFieldsOnSave(row: RosterRowRecord): { feed_json: string | null; locked_fields: string | null } {
  const baseline = readFeedJson(row.feed_json);
  if (!baseline) return { feed_json: row.feed_json ?? null, locked_fields: null };
  const locked = FEED_FIELDS.filter((f) => comparisonKey(valueOf(row, f)) !== comparisonKey(baseline[f]));
  return { feed_json: row.feed_json ?? null, locked_fields: writeLockedFields(locked) };
}

export function releaseCorrections<T extends RosterRowRecord>(row: T): T {
  return { ...row, feed_json: null, locked_fields: null };
}

function claimNumbered(taken: Set<string>, code: string): string {
  let candidate = code;
  for (let n = 2; taken.has(candidate); n++) candidate = code + String(n);
  taken.add(candidate);
  return candidate;
}

// Teams added to a feed roster's team settings bring their feed players and,
// when the roster has team rows, a team row each. Codes never reuse one the
// roster already has.
export async function playersOfAddedTeams(
  invoke: Invoke,
  roster: { league: string; teams: string[]; structure: Structure; coachCode: string; staffCode: string },
  settings: TeamSettingRecord[],
  existing: RosterRowRecord[],
  offered: string[],
): Promise<{ rows: RosterRowInput[]; teams: string[] }> {
  const added = settings
    .map((s) => s.team_name)
    .filter((t) => offered.includes(t) && !roster.teams.includes(t));
  if (added.length === 0) return { rows: [], teams: roster.teams };
  const feed = await invoke<FeedPerson[]>("roster_linecast_roster", { league: roster.league, teams: added });
  const codeOf = new Map(settings.map((s) => [s.team_name, s.prefix ?? ""]));
  const slots = added.map((team) => ({ team, code: codeOf.get(team) ?? "" }));
  const addedFeed = feed.filter((p) => added.includes(p.team ?? ""));
  const coach = roster.coachCode || "hc";
  const staff = roster.staffCode || "ac";
  const people = feedPlayerRows(addedFeed, slots, roster.structure, coach, staff);
  // As in a refresh, initials come from the folded name.
  people.forEach((r) => {
    const base = baseCode(r.jersey, r.position, r.full_name, coach, staff);
    r.shortcode = combineCode(codeOf.get(r.team ?? "") ?? "", base, roster.structure);
  });
  const deduped = dedupeShortcodes(people.map((r) => ({ code: r.shortcode, position: r.position })), roster.league).codes;
  const taken = new Set(existing.map((r) => r.shortcode));
  let next = existing.reduce((m, r) => Math.max(m, r.sort_index ?? -1), -1) + 1;
  const rows: RosterRowInput[] = people.map((r, i) => ({
    ...r,
    shortcode: claimNumbered(taken, deduped[i] ?? r.shortcode),
    sort_index: next++,
  }));
  const teamRowSetting = existing.map((r) => teamRowSettingOf(r.custom_json)).find((s) => s !== null) ?? null;
  if (teamRowSetting) {
    for (const s of slots) {
      if (!s.code) continue;
      rows.push(teamRow(s.team, claimTeamCode(taken, s.code), s.code, roster.structure, teamRowSetting.col_c, roster.league, next++));
    }
  }
  return { rows, teams: [...roster.teams, ...added] };
}
