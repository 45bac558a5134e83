// Loading code maps through the roster commands, the field roster cache entry
// of a roster, and the binding of a code service to a folder or roster.
import { readColumnsConfig, columnInfo, personRecord, type ColumnInfo } from "./captionCells";
import {
  addCodeSetRows,
  addRosterRows,
  emptyCodeMap,
  overlayCommonCodes,
  rowCells,
  teamSlots,
  type CodeMap,
} from "./codeMap";
import type { FieldRosterEntry } from "../core/fieldRosterCache";
import type { CodeSetRowRecord, RosterRecordFields, RosterRowRecord, TeamSettingRecord } from "./rows";

export type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

function context(roster: RosterRecordFields) {
  return { league: roster.league ?? null, mlb_coach_position_based: roster.mlb_coach_position_based ?? true };
}

async function orNull<T>(p: Promise<T>): Promise<T | null> {
  try {
    return await p;
  } catch {
    return null;
  }
}

// The code sets in force: the roster's own, else its template's.
export async function codeSetsInForce(invoke: Invoke, roster: RosterRecordFields): Promise<CodeSetRowRecord[][]> {
  let setIds = await invoke<number[]>("roster_code_set_assignments_for_roster", { rosterId: roster.id });
  if (setIds.length === 0 && roster.template_id != null) {
    setIds = (await orNull(invoke<number[]>("code_set_assignments_for_template", { templateId: roster.template_id }))) ?? [];
  }
  const sets: CodeSetRowRecord[][] = [];
  for (const setId of setIds) {
    const rows = await orNull(invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId }));
    if (rows) sets.push(rows);
  }
  return sets;
}

export async function loadRosterCodeMap(invoke: Invoke, rosterId: number): Promise<CodeMap> {
  const roster = await invoke<RosterRecordFields | null>("rosters_get", { id: rosterId });
  if (!roster) return emptyCodeMap();
  const [settings, rows] = await Promise.all([
    invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId }),
    invoke<RosterRowRecord[]>("roster_rows_list", { rosterId }),
  ]);
  const slots = teamSlots(settings);
  const map = emptyCodeMap();
  addRosterRows(map, rows, context(roster), readColumnsConfig(roster.columns_config_json), slots);
  addCodeSetRows(map, await codeSetsInForce(invoke, roster), slots, roster.league);
  return map;
}

interface VersionRecord {
  id: number;
  roster_id?: number | null;
  league?: string | null;
  columns_config_json?: string | null;
  mlb_coach_position_based?: boolean | null;
  [key: string]: unknown;
}

export async function loadVersionCodeMap(
  invoke: Invoke,
  versionId: number,
): Promise<{ map: CodeMap; columnInfo: ColumnInfo[] }> {
  const version = await invoke<VersionRecord | null>("roster_version_get", { versionId });
  const empty = { map: emptyCodeMap(), columnInfo: columnInfo({}) };
  if (!version) return empty;
  const rosterId = version.roster_id ?? null;
  let league: string | null;
  let configText: string | null | undefined;
  let mlb: boolean;
  if (version.columns_config_json != null) {
    league = version.league ?? null;
    configText = version.columns_config_json;
    mlb = version.mlb_coach_position_based ?? true;
  } else {
    if (!rosterId) return empty;
    const roster = await invoke<RosterRecordFields | null>("rosters_get", { id: rosterId });
    if (!roster) return empty;
    league = roster.league ?? null;
    configText = roster.columns_config_json;
    mlb = roster.mlb_coach_position_based ?? true;
  }
  const settings = rosterId
    ? ((await orNull(invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId }))) ?? [])
    : [];
  const rows = await invoke<RosterRowRecord[]>("roster_version_rows_list", { versionId });
  const config = readColumnsConfig(configText);
  const map = emptyCodeMap();
  addRosterRows(map, rows, { league, mlb_coach_position_based: mlb }, config, teamSlots(settings));
  return { map, columnInfo: columnInfo(config) };
}

export interface LoadedCodes {
  map: CodeMap;
  columnInfo: ColumnInfo[];
  activeRosterId: number | null;
  pinnedVersionId: number | null;
  activeVersionId: number | null;
}

interface EffectiveRoster {
  roster_id?: number | null;
  version_id?: number | null;
  [key: string]: unknown;
}

// What a code service bound to a folder or a roster id shows; any failure
// gives empty maps.
export async function loadBoundCodes(
  invoke: Invoke,
  binding: { rosterId?: number | null; folder?: string | null },
): Promise<LoadedCodes> {
  const none: LoadedCodes = {
    map: emptyCodeMap(),
    columnInfo: [],
    activeRosterId: null,
    pinnedVersionId: null,
    activeVersionId: null,
  };
  try {
    let rosterId = binding.rosterId ?? null;
    let pinned: number | null = null;
    if (rosterId == null && binding.folder) {
      const eff = await invoke<EffectiveRoster | null>("roster_effective_for_folder", { folderPath: binding.folder });
      rosterId = eff?.roster_id ?? null;
      pinned = eff?.version_id ?? null;
    }
    if (rosterId == null) return none;
    const [roster, current] = await Promise.all([
      invoke<RosterRecordFields | null>("rosters_get", { id: rosterId }),
      loadRosterCodeMap(invoke, rosterId),
    ]);
    let map = current;
    if (pinned != null && roster && pinned !== roster.current_version_id) {
      map = overlayCommonCodes((await loadVersionCodeMap(invoke, pinned)).map, current);
    }
    return {
      map,
      columnInfo: columnInfo(readColumnsConfig(roster?.columns_config_json)),
      activeRosterId: rosterId,
      pinnedVersionId: pinned,
      activeVersionId: pinned ?? roster?.current_version_id ?? null,
    };
  } catch {
    return none;
  }
}

// The cache entry of one roster, in `roster_rows_list` order.
export function fieldRosterEntry(
  roster: RosterRecordFields,
  rows: RosterRowRecord[],
  settings: TeamSettingRecord[],
): FieldRosterEntry {
  const config = readColumnsConfig(roster.columns_config_json);
  const ctx = context(roster);
  const slots = teamSlots(settings);
  return {
    column_info: columnInfo(config).map(({ index, preset_value }) => ({ index, preset_value })),
    rows: rows.map((row) => ({
      shortcode: row.shortcode,
      cells: rowCells(row, ctx, config, slots),
      is_common_code: !!row.is_common_code,
      jersey: row.jersey ?? "",
      name: row.full_name ?? "",
      team: row.team ?? "",
      position: row.position ?? "",
      person: row.is_common_code ? null : personRecord(row, ctx, config),
    })),
  };
}
