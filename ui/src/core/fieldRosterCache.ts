// The field roster cache: every roster with its rows in the shape the phone
// companion serves, kept as JSON in the setting `field_roster_cache`. Roster
// edits ask for a rebuild; only the last request within the delay counts and
// one rebuild runs at a time.

export const FIELD_ROSTER_CACHE_KEY = "field_roster_cache";
export const FIELD_ROSTER_CACHE_DELAY_MS = 1500;
const RERUN_DELAY_MS = 200;

type Invoke = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
) => Promise<T>;

export interface RosterRecord {
  id: number | string;
  [key: string]: unknown;
}

export interface FieldRosterColumn {
  index: number;
  preset_value: string;
}

export interface FieldRosterPerson {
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

export interface FieldRosterRow {
  shortcode: string;
  cells: [string, string, string, string, string];
  is_common_code: boolean;
  jersey: string;
  name: string;
  team: string;
  position: string;
  person: FieldRosterPerson | null;
}

export interface FieldRosterEntry {
  column_info: FieldRosterColumn[];
  rows: FieldRosterRow[];
}

// The caption-column rules that turn a roster into its cache entry belong to
// the rosters screens, which install them.
export type FieldRosterBuilder = (
  roster: RosterRecord,
  rows: unknown[],
  teamSettings: unknown[],
) => FieldRosterEntry;

export interface FieldRosterCacheDeps {
  invoke: Invoke;
  builder: () => FieldRosterBuilder | null;
  now?: () => Date;
}

export interface FieldRosterCache {
  schedule(delayMs?: number): void;
}

// The rosters of the stored cache as the rebuild would write them; null when
// there is none or it cannot be read.
async function storedRosters(invoke: Invoke): Promise<string | null> {
  try {
    const text = await invoke<string | null>("settings_get", {
      key: FIELD_ROSTER_CACHE_KEY,
    });
    if (typeof text !== "string") return null;
    const cache: unknown = JSON.parse(text);
    if (!cache || typeof cache !== "object") return null;
    const { v, rosters } = cache as { v?: unknown; rosters?: unknown };
    return v === 1 && rosters && typeof rosters === "object"
      ? JSON.stringify(rosters)
      : null;
  } catch {
    return null;
  }
}

export function createFieldRosterCache(
  deps: FieldRosterCacheDeps,
): FieldRosterCache {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running = false;
  let again = false;

  async function refresh(): Promise<void> {
    const build = deps.builder();
    if (!build) return;
    const rosters = await deps.invoke<RosterRecord[]>("rosters_list");
    const out: Record<string, FieldRosterEntry> = {};
    for (const roster of rosters) {
      const rows = await deps.invoke<unknown[]>("roster_rows_list", {
        rosterId: roster.id,
      });
      const teamSettings = await deps.invoke<unknown[]>(
        "roster_team_settings_list",
        {
          rosterId: roster.id,
        },
      );
      out[String(roster.id)] = build(roster, rows, teamSettings);
    }
    // Rewriting the same rosters would still change the database, which
    // automatic backup then counts as a change at every start.
    if ((await storedRosters(deps.invoke)) === JSON.stringify(out)) return;
    const envelope = {
      v: 1,
      generated_at: (deps.now?.() ?? new Date()).toISOString(),
      rosters: out,
    };
    await deps.invoke("settings_set", {
      key: FIELD_ROSTER_CACHE_KEY,
      value: JSON.stringify(envelope),
    });
  }

  async function fire(): Promise<void> {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      await refresh();
    } catch (err) {
      console.error("field roster cache:", err);
    } finally {
      running = false;
      if (again) {
        again = false;
        schedule(RERUN_DELAY_MS);
      }
    }
  }

  function schedule(delayMs: number = FIELD_ROSTER_CACHE_DELAY_MS): void {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void fire();
    }, delayMs);
  }

  return { schedule };
}
