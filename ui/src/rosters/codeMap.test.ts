import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { bindingChangeConcerns, compareCodes, expandAll, expandAtCursor, readDelimiter } from "./codeMap";
import { fieldRosterEntry, loadBoundCodes } from "./rosterCodes";
import type { Cells } from "./rows";

const cells = (...c: string[]) => [...c, "", "", "", "", ""].slice(0, 5) as Cells;

describe("expansion", () => {
  const lookup = new Map<string, Cells>([
    ["p12", cells("Ann Lee", "Ann Lee #12 of the Owls", "12")],
    ["td", cells("touchdown")],
  ]);
  it.each([
    ["|", "shot of |p12|", 13, "shot of Ann Lee"],
    ["|", "shot of \\p12\\", 13, null],
    ["\\", "shot of \\P12\\", 13, "shot of Ann Lee"],
    ["\\", "\\p12#2\\ runs", 7, "Ann Lee #12 of the Owls runs"],
    ["\\", "\\p12#3\\", 7, "12"],
    ["\\", "\\p12#4\\", 7, null], // an empty cell
    ["\\", "\\p12#6\\", 7, null],
    ["\\", "\\p 12\\", 6, null],
    ["\\", "\\\\", 2, null],
    ["\\", "\\nope\\", 6, null],
  ])("%s %s", (d, text, cursor, out) => {
    const r = expandAtCursor(text, cursor, d, lookup);
    expect(r?.text ?? null).toBe(out);
  });
  it("puts the cursor after the inserted cell", () => {
    expect(expandAtCursor("a \\td\\ b", 6, "\\", lookup)).toEqual({ text: "a touchdown b", cursor: 11 });
  });
  it("expands a whole text, leaving what does not resolve", () => {
    expect(expandAll("\\p12\\ scores a \\TD\\, \\p12#6\\ \\x\\", "\\", lookup)).toBe(
      "Ann Lee scores a touchdown, \\p12#6\\ \\x\\",
    );
  });
  it.each([
    ["|", "|"],
    ["||", "\\"],
    [null, "\\"],
    ["", "\\"],
  ])("delimiter %s → %s", (v, d) => expect(readDelimiter(v)).toBe(d));
});

describe("code order and binding rule", () => {
  it("orders numbered codes by number and side", () => {
    const codes = ["td", "p2", "p1a", "p1s", "p1d", "p1o", "hc"];
    expect([...codes].sort(compareCodes).slice(0, 5)).toEqual(["p1o", "p1d", "p1s", "p1a", "p2"]);
  });
  it.each([
    ["/a/b/c", "/a/b", true],
    ["/a/b/c", "/a/b/", true],
    ["C:\\shoots\\game", "C:/shoots", true],
    ["/a/b/c", "/a/b/c", true],
    ["/a/bc", "/a/b", false],
    ["/a", "/a/b", false],
  ])("%s concerns %s: %s", (bound, changed, yes) => expect(bindingChangeConcerns(bound, changed)).toBe(yes));
});

describe("loading a bound roster", () => {
  const core = createFakeCore();
  const person = (shortcode: string, full_name: string, jersey: string) => ({
    shortcode,
    full_name,
    jersey,
    team: "Owls",
    is_common_code: false,
  });
  core.on("roster_effective_for_folder", () => ({ roster_id: 1, version_id: 7 }));
  core.on("rosters_get", () => ({ id: 1, league: "NBA", columns_config_json: "{}", current_version_id: 9, template_id: null }));
  core.on("roster_team_settings_list", () => [{ team_name: "Owls", sort_index: 0, prefix: "o" }, { team_name: "Bahamas", sort_index: 1 }]);
  core.on("roster_rows_list", () => [
    person("o12", "Today Player", "12"),
    { shortcode: "td", full_name: "x", custom_json: '{"cols":["scores against {team2_the}","","","",""]}', is_common_code: true },
    { shortcode: "ts", full_name: "roster", custom_json: '{"cols":["roster wins","","","",""]}', is_common_code: true },
  ]);
  core.on("roster_code_set_assignments_for_roster", () => [3]);
  core.on("code_set_rows_list", () => [
    { code: "TS", col_b: "code set loses" },
    { code: "blk", col_b: "blocks {team1}" },
  ]);
  core.on("roster_version_get", () => ({ id: 7, roster_id: 1, league: "NBA", columns_config_json: "{}" }));
  core.on("roster_version_rows_list", () => [
    person("o12", "Old Player", "12"),
    { shortcode: "td", full_name: "x", custom_json: '{"cols":["old action","","","",""]}', is_common_code: true },
  ]);

  it("overlays today's common codes on a pinned version", async () => {
    const loaded = await loadBoundCodes(core.invoke, { folder: "/shoots/game" });
    const first = (code: string) => loaded.map.lookup.get(code)?.[0];
    expect(first("o12")).toBe("Old Player");
    expect(first("td")).toBe("scores against the Bahamas");
    expect(first("ts")).toBe("roster wins");
    expect(first("blk")).toBe("blocks Owls");
    expect(loaded.map.people.get("o12")?.person_name).toBe("Old Player");
    expect(loaded.pinnedVersionId).toBe(7);
    expect(loaded.activeVersionId).toBe(7);
  });

  it("builds the field roster entry with resolved action codes", async () => {
    const rows = await core.invoke<never[]>("roster_rows_list", { rosterId: 1 });
    const settings = await core.invoke<never[]>("roster_team_settings_list", { rosterId: 1 });
    const entry = fieldRosterEntry({ id: 1, league: "NBA", columns_config_json: "{}" }, rows, settings);
    expect(entry.column_info[0]).toEqual({ index: 1, preset_value: "name" });
    expect(entry.rows[0]?.cells).toEqual(["Today Player", "Today Player #12 of the Owls", "12", "Owls", ""]);
    expect(entry.rows[0]?.person?.long).toBe("Today Player #12 of the Owls");
    expect(entry.rows[1]).toMatchObject({ shortcode: "td", is_common_code: true, person: null, jersey: "" });
    expect(entry.rows[1]?.cells[0]).toBe("scores against the Bahamas");
  });

  it("gives empty maps on a failure", async () => {
    const broken = createFakeCore();
    const loaded = await loadBoundCodes(broken.invoke, { rosterId: 4 });
    expect(loaded.map.lookup.size).toBe(0);
  });
});
