import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { lockedFieldsOnSave, playersOfAddedTeams, rebuildAllShortcodes, releaseCorrections } from "./editorRules";

describe("editor rules", () => {
  it("rebuilds every code but action codes", () => {
    const rows = [
      { shortcode: "x1", jersey: "1", position: "QB", team: "Owls" },
      { shortcode: "1", jersey: "1", position: "CB", team: "Owls" },
      { shortcode: "td", full_name: "touchdown", is_common_code: true },
      { shortcode: "zz", full_name: "Cy Young", team: "Hawks" },
    ];
    const settings = [
      { team_name: "Owls", prefix: "p", suffix: "", sort_index: 0 },
      { team_name: "Hawks", prefix: "h", suffix: "x", sort_index: 1 },
    ];
    expect(rebuildAllShortcodes(rows, settings, "prefix", "hc", "ac", "NFL")).toEqual({
      codes: ["p1o", "p1d", "td", "hcy"],
      changed: 3,
    });
    expect(rebuildAllShortcodes(rows.slice(2, 3), settings, "prefix", "hc", "ac", "NFL").changed).toBe(0);
  });

  it.each([
    [{ last_name: "Smyth" }, '["last_name"]'],
    [{ last_name: " SMÍTH " }, null],
    [{ jersey: "8", team: "Hawks" }, '["jersey","team"]'],
  ])("holds %o as %s", (edit, locked) => {
    const feed_json = JSON.stringify({ first_name: "Ann", last_name: "Smith", jersey: "7", position: "", team: "Owls" });
    const row = { shortcode: "p7", first_name: "Ann", last_name: "Smith", jersey: "7", team: "Owls", feed_json, ...edit };
    expect(lockedFieldsOnSave(row)).toEqual({ feed_json, locked_fields: locked });
  });

  it("holds nothing without a baseline, and releases both columns", () => {
    expect(lockedFieldsOnSave({ shortcode: "a", last_name: "X", feed_json: "[]" })).toEqual({ feed_json: "[]", locked_fields: null });
    expect(releaseCorrections({ shortcode: "a", feed_json: "{}", locked_fields: '["jersey"]' })).toMatchObject({
      feed_json: null,
      locked_fields: null,
    });
  });

  it("adds the players of added teams without reusing a code", async () => {
    const core = createFakeCore();
    core.on("roster_linecast_roster", () => [
      { jersey: "1", name: "Ål Fox", team: "Hawks" },
      { jersey: null, name: "Ål Fox", team: "Hawks" },
      { jersey: "9", name: "Other", team: "Owls" },
    ]);
    const existing = [
      { shortcode: "h1", team: "Owls", sort_index: 4 },
      { shortcode: "p", custom_json: '{"cols":["Owls","","","",""],"team_row":{"col_c":{"kind":"team_players","text":""}}}', sort_index: 5 },
    ];
    const settings = [
      { team_name: "Owls", prefix: "p", suffix: "", sort_index: 0 },
      { team_name: "Hawks", prefix: "h", suffix: "", sort_index: 1 },
    ];
    const out = await playersOfAddedTeams(
      core.invoke,
      { league: "NBA", teams: ["Owls"], structure: "prefix", coachCode: "hc", staffCode: "ac" },
      settings,
      existing,
      ["Owls", "Hawks", "Bears"],
    );
    expect(core.named("roster_linecast_roster")[0]?.teams).toEqual(["Hawks"]);
    expect(out.teams).toEqual(["Owls", "Hawks"]);
    expect(out.rows.map((r) => [r.shortcode, r.sort_index])).toEqual([
      ["h12", 6],
      ["haf", 7],
      ["h", 8],
    ]);
    expect(out.rows[2]?.custom_json).toContain('"Hawks players"');
  });
});
