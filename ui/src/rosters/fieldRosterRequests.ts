// The phone's queued field-roster requests: each pending one builds or
// rebuilds a roster from the feed, and its outcome is merged into its entry
// by the core under the writer lock, so requests queued meanwhile stay.
import { dedupeShortcodes, claimTeamCode, teamRow } from "./shortcodes";
import { feedPlayerRows, type FeedPerson } from "./feedRoster";
import type { Invoke } from "./rosterCodes";

export const FIELD_ROSTER_REQUESTS_KEY = "field_roster_requests";

interface RequestInput {
  name?: unknown;
  league?: unknown;
  teams?: unknown;
  codes?: unknown;
  roster_id?: unknown;
  column_count?: unknown;
  columns_config_json?: unknown;
  code_set_ids?: unknown;
}

interface FieldRosterRequest {
  id: string;
  status?: unknown;
  input?: RequestInput;
  [key: string]: unknown;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

async function handle(invoke: Invoke, input: RequestInput): Promise<{ roster_id: number; row_count: number }> {
  const teams = texts(input.teams).filter((t) => t.trim() !== "");
  const codes = texts(input.codes).map((c) => c.trim().toLowerCase());
  if (teams.length === 0) throw new Error("no teams");
  if (codes.length !== teams.length || codes.some((c) => c === ""))
    throw new Error("one shortcode prefix per team required");
  const league = typeof input.league === "string" ? input.league : "";
  const slots = teams.map((team, i) => ({ team, code: codes[i] ?? "" }));
  const feed = await invoke<FeedPerson[]>("roster_linecast_roster", { league, teams });
  const rows = feedPlayerRows(feed, slots, "prefix", "hc", "ac");
  const deduped = dedupeShortcodes(rows.map((r) => ({ code: r.shortcode, position: r.position })), league).codes;
  rows.forEach((r, i) => (r.shortcode = deduped[i] ?? r.shortcode));
  const taken = new Set(rows.map((r) => r.shortcode));
  for (const s of slots) {
    if (!s.code) continue;
    rows.push(teamRow(s.team, claimTeamCode(taken, s.code), s.code, "prefix", { kind: "blank", text: "" }, league, rows.length));
  }
  const padded = [...codes, "", "", "", ""].slice(0, 4);
  // 0 asks for a new roster, as no roster has that id.
  const rosterIdGiven = typeof input.roster_id === "number" && input.roster_id !== 0 ? input.roster_id : null;
  // A refresh that names no layout keeps the roster's own, rather than the new-roster defaults.
  const current =
    rosterIdGiven !== null &&
    (typeof input.column_count !== "number" || typeof input.columns_config_json !== "string")
      ? await invoke<{ column_count?: unknown; columns_config_json?: unknown } | null>("rosters_get", { id: rosterIdGiven })
      : null;
  const record = {
    name: typeof input.name === "string" ? input.name.trim() : "",
    league,
    teams_json: JSON.stringify(teams),
    source_kind: "linecast",
    source_file: null,
    auto_update: false,
    column_count:
      typeof input.column_count === "number"
        ? input.column_count
        : typeof current?.column_count === "number"
          ? current.column_count
          : 2,
    columns_config_json:
      typeof input.columns_config_json === "string"
        ? input.columns_config_json
        : typeof current?.columns_config_json === "string"
          ? current.columns_config_json
          : "{}",
    shortcode_structure: "prefix",
    shortcode_codes_json: JSON.stringify(padded),
    coach_code: "hc",
    staff_code: "ac",
    mlb_coach_position_based: true,
    mlb_coach_number_based: false,
  };
  let rosterId: number;
  if (rosterIdGiven !== null) {
    await invoke("rosters_update", { input: { id: rosterIdGiven, ...record } });
    rosterId = rosterIdGiven;
  } else {
    rosterId = await invoke<number>("rosters_create", { input: { ...record, template_id: null } });
  }
  await invoke("roster_team_settings_replace", {
    rosterId,
    settings: slots.map((s, i) => ({ team_name: s.team, prefix: s.code, suffix: "", sort_index: i })),
  });
  await invoke("roster_rows_replace", { rosterId, rows, origin: rosterIdGiven !== null ? "refresh" : "feed" });
  await invoke("rosters_mark_fetched", { id: rosterId });
  // A refresh that names no code sets leaves the roster's assignments as they are.
  if (Array.isArray(input.code_set_ids) || rosterIdGiven === null) {
    const setIds = Array.isArray(input.code_set_ids)
      ? input.code_set_ids.filter((x): x is number => typeof x === "number")
      : [];
    await invoke("roster_code_set_assignments_replace_for_roster", { rosterId, setIds });
  }
  return { roster_id: rosterId, row_count: rows.length };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export interface FieldRosterFailure {
  id: string;
  name: string;
  error: string;
}

export const FIELD_ROSTER_FAILED_EVENT = "vyn:field-roster-request-failed";

// The window's own notice of a request that failed; the phone learns it from the request's status.
export function fieldRosterFailureText({ name, error }: Pick<FieldRosterFailure, "name" | "error">): string {
  const roster = name.trim() === "" ? "the roster" : `the roster “${name.trim()}”`;
  return `Couldn’t build ${roster} your phone asked for: ${error}`;
}

// One pass over the pending requests, in ascending id order. onFailed hears
// each request that failed, before its outcome is handed to the core.
export async function runFieldRosterRequests(
  invoke: Invoke,
  onFailed: (failure: FieldRosterFailure) => void = () => {},
): Promise<void> {
  const text = await invoke<string | null>("settings_get", { key: FIELD_ROSTER_REQUESTS_KEY });
  let all: unknown;
  try {
    all = JSON.parse(text ?? "{}");
  } catch {
    return;
  }
  if (!all || typeof all !== "object" || Array.isArray(all)) return;
  const pending = Object.entries(all as Record<string, unknown>)
    .filter(([, r]) => !!r && typeof r === "object" && (r as FieldRosterRequest).status === "pending")
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  for (const [id, raw] of pending) {
    const request = raw as FieldRosterRequest;
    let outcome: Record<string, unknown>;
    try {
      outcome = { status: "done", ...(await handle(invoke, request.input ?? {})) };
    } catch (err) {
      const error = errorText(err);
      outcome = { status: "error", error };
      const name = typeof request.input?.name === "string" ? request.input.name : "";
      onFailed({ id, name, error });
    }
    await invoke("field_roster_request_merge", { id, request, outcome });
  }
}

export const run_field_roster_requests = runFieldRosterRequests;
