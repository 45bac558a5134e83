// The command call every screen uses. It passes the result on unchanged and
// rejects with the command's error text; after a roster write it asks for a
// rebuild of the field roster cache.
import { invoke as bridgeInvoke } from "./bridge";
import {
  createFieldRosterCache,
  FIELD_ROSTER_CACHE_DELAY_MS,
  type FieldRosterBuilder,
} from "./fieldRosterCache";

const ROSTER_AREA =
  /^(rosters_|roster_rows_|roster_templates_|roster_team_settings_|folder_roster_bindings_|roster_code_sets?_|roster_custom_codes?_)/;
const READ_SUFFIX = /(_list|_get|_export|_linecast_[a-z]+)$/;

// True for the roster commands that change what the field roster cache holds.
export function isRosterWrite(name: string): boolean {
  return (
    ROSTER_AREA.test(name) &&
    !READ_SUFFIX.test(name) &&
    !name.includes("_linecast_")
  );
}

let rosterBuilder: FieldRosterBuilder | null = null;

// The rosters screens install the caption-column rules here.
export function setFieldRosterBuilder(
  builder: FieldRosterBuilder | null,
): void {
  rosterBuilder = builder;
}

const fieldRosterCache = createFieldRosterCache({
  invoke: bridgeInvoke,
  builder: () => rosterBuilder,
});

export function scheduleFieldRosterCacheRefresh(
  delayMs: number = FIELD_ROSTER_CACHE_DELAY_MS,
): void {
  fieldRosterCache.schedule(delayMs);
}

export async function invoke<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const result = await bridgeInvoke<T>(name, args);
  if (isRosterWrite(name)) scheduleFieldRosterCacheRefresh();
  return result;
}
