import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { rebuildAllShortcodes } from "./editorRules";
import { buildFeedRoster, refreshFeedRoster, refreshSummary, type NewFeedRoster } from "./feedRoster";
import type { RosterRowInput } from "./shortcodes";

type Feed = Record<string, string | null>[];

// A core that keeps one roster's record, team settings and rows in memory.
function rosterCore(feed: Feed) {
  const core = createFakeCore();
  const state = {
    roster: null as Record<string, unknown> | null,
    settings: [] as Record<string, unknown>[],
    rows: [] as RosterRowInput[],
    feed,
  };
  core.on("roster_linecast_roster", () => state.feed);
  core.on("rosters_create", (a) => {
    state.roster = { id: 1, ...(a.input as object) };
    return 1;
  });
  core.on("rosters_get", () => state.roster);
  core.on("roster_team_settings_replace", (a) => (state.settings = a.settings as never));
  core.on("roster_team_settings_list", () => state.settings);
  core.on("roster_rows_replace", (a) => (state.rows = structuredClone(a.rows as RosterRowInput[])));
  core.on("roster_rows_list", () => state.rows);
  core.on("rosters_mark_fetched", () => null);
  core.on("roster_code_set_assignments_replace_for_roster", () => null);
  return { core, state };
}

const newRoster = (over: Partial<NewFeedRoster> = {}): NewFeedRoster => ({
  name: " Game day ",
  league: "NBA",
  slots: [
    { team: "Owls", code: "p" },
    { team: "Hawks", code: "h" },
  ],
  structure: "prefix",
  mlbCoachPositionBased: true,
  mlbCoachNumberBased: false,
  templateId: null,
  customizeColumns: false,
  columnCount: 4,
  columns: {},
  style: { long: "long2" },
  teamRows: { enabled: true, col_c: { kind: "players_of", text: "" } },
  codeSetIds: [9, 3],
  ...over,
});

const feed: Feed = [
  { jersey: "12", name: "Ann Lée", position: "G", team: "Owls", conf: "East", league: "NBA" },
  { jersey: "12", name: "Bo Diaz", position: "F", team: "Owls" },
  { jersey: null, name: "Cy Young", position: "Head Coach", team: "Hawks" },
  { jersey: "p", name: "Team Code Clash", position: "", team: null },
  { jersey: "5", name: "Not Asked", team: "Elsewhere" },
];

describe("building from the feed", () => {
  it("builds codes, team rows and the roster record", async () => {
    const { core, state } = rosterCore(feed);
    expect(await buildFeedRoster(core.invoke, newRoster())).toEqual({ rosterId: 1, rowCount: 7 });
    expect(state.rows.map((r) => r.shortcode)).toEqual(["p12a", "p12b", "hhc", "pp", "p5", "p", "h"]);
    expect(state.rows[0]).toMatchObject({ first_name: "Ann", last_name: "Lee", full_name: "Ann Lee", conf: "East" });
    expect(state.rows[5]?.custom_json).toBe(
      '{"cols":["Owls","Players of the Owls","","",""],"team_row":{"col_c":{"kind":"players_of","text":""}}}',
    );
    expect(state.roster).toMatchObject({ name: "Game day", shortcode_codes_json: '["p","h","",""]', column_count: 4 });
    expect(core.named("roster_code_set_assignments_replace_for_roster")[0]?.setIds).toEqual([3, 9]);
    expect(core.named("roster_rows_replace")[0]?.origin).toBe("feed");
  });

  it("keeps a suffix roster's team code through a refresh", async () => {
    const { core, state } = rosterCore(feed.slice(0, 1));
    await buildFeedRoster(core.invoke, newRoster({ structure: "suffix" }));
    expect(state.settings[0]).toMatchObject({ team_name: "Owls", prefix: "p", suffix: "" });
    const before = state.rows.map((r) => r.shortcode);
    expect(before).toEqual(["12p", "p", "h"]);
    await refreshFeedRoster(core.invoke, 1);
    expect(state.rows.map((r) => r.shortcode)).toEqual(before);
    const rebuilt = rebuildAllShortcodes(state.rows, state.settings as never, "suffix", "hc", "ac", "NBA");
    expect(rebuilt).toEqual({ codes: before, changed: 0 });
  });
});

describe("refreshing", () => {
  async function built(rows: Feed) {
    const env = rosterCore(rows);
    await buildFeedRoster(env.core.invoke, newRoster({ teamRows: { enabled: false, col_c: { kind: "blank", text: "" } } }));
    return env;
  }

  it("keeps a correction until the feed catches up, then releases it", async () => {
    const env = await built([{ jersey: "7", name: "Ann Smith", team: "Owls" }]);
    await refreshFeedRoster(env.core.invoke, 1);
    // the user corrects the last name
    const row = env.state.rows[0]!;
    row.last_name = "Smyth";
    row.locked_fields = '["last_name"]';
    let r = await refreshFeedRoster(env.core.invoke, 1);
    expect(env.state.rows[0]).toMatchObject({ last_name: "Smyth", full_name: "Ann Smyth", locked_fields: '["last_name"]' });
    expect(r).toMatchObject({ heldCount: 1, releasedFields: [] });
    expect(refreshSummary(r)).toBe(" · 1 manual correction kept");

    env.state.feed = [{ jersey: "7", name: "Ann  SMÝTH ", team: "Owls" }];
    r = await refreshFeedRoster(env.core.invoke, 1);
    expect(env.state.rows[0]).toMatchObject({ locked_fields: null, last_name: "SMYTH" });
    expect(r).toMatchObject({ heldCount: 0, releasedFields: ["Last name"] });
    expect(refreshSummary(r)).toBe(" · feed caught up on Last name — now tracking again");
  });

  it("matches by jersey when two held rows share a name key", async () => {
    const env = await built([
      { jersey: "1", name: "Al Fox", team: "Owls" },
      { jersey: "2", name: "Al Fox", team: "Owls" },
    ]);
    await refreshFeedRoster(env.core.invoke, 1);
    env.state.rows.forEach((r, i) => {
      r.position = i === 0 ? "Guard" : "Forward";
      r.locked_fields = '["position"]';
    });
    await refreshFeedRoster(env.core.invoke, 1);
    expect(env.state.rows.map((r) => r.position)).toEqual(["Guard", "Forward"]);
  });

  it("without keeping corrections takes the feed's values", async () => {
    const env = await built([{ jersey: "7", name: "Ann Smith", team: "Owls" }]);
    await refreshFeedRoster(env.core.invoke, 1);
    env.state.rows[0]!.last_name = "Smyth";
    env.state.rows[0]!.locked_fields = '["last_name"]';
    await refreshFeedRoster(env.core.invoke, 1, false);
    expect(env.state.rows[0]).toMatchObject({ last_name: "Smith", locked_fields: null });
  });

  it.each([
    [{ source_kind: "tsv" }, "Refresh isn't supported for tsv rosters."],
    [{ league: null }, "Roster has no league — can't refresh from the Lumora Roster Feed."],
    [{ teams_json: "{" }, "Roster teams_json is malformed."],
    [{ teams_json: "[]" }, "Roster has no teams selected."],
  ])("refuses %o", async (over, text) => {
    const env = await built([]);
    Object.assign(env.state.roster!, over);
    const writes = env.core.named("roster_rows_replace").length;
    await expect(refreshFeedRoster(env.core.invoke, 1)).rejects.toThrow(text);
    expect(env.core.named("roster_rows_replace").length).toBe(writes);
  });

  it("summarises collisions", () => {
    expect(refreshSummary({ rowCount: 3, collisionCount: 2, heldCount: 1, releasedFields: ["Jersey", "Team"] })).toBe(
      " · 2 collisions disambiguated · 1 manual correction kept · feed caught up on Jersey, Team — now tracking again",
    );
  });
});
