import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { buildExportTable, exportRosterTo, exportSlug } from "./exportTable";

function core(roster: Record<string, unknown>, rows: unknown[]) {
  const c = createFakeCore();
  c.on("rosters_get", () => ({ id: 1, league: "NFL", template_id: null, ...roster }));
  c.on("roster_rows_list", () => rows);
  c.on("roster_team_settings_list", () => [{ team_name: "Owls", sort_index: 0 }]);
  c.on("roster_code_set_assignments_for_roster", () => [5]);
  c.on("code_set_rows_list", () => [
    { code: "td", col_b: "touchdown {team1_the}", col_c: "TD" },
    { code: "int", col_b: "interception" },
  ]);
  return c;
}

const ann = { shortcode: "o12", full_name: "Ann Lee", jersey: "12", position: "QB", team: "Owls" };

describe("export table", () => {
  it("writes typed cells as they are, as wide as the widest text", async () => {
    const c = core({ column_count: 6 }, [
      { shortcode: "a", full_name: "x", custom_json: '{"cols":["one","","three","",""]}' },
      { shortcode: "b", full_name: "y", custom_json: '{"cols":["uno"," ","","",""]}' },
    ]);
    expect(await buildExportTable(c.invoke, 1)).toEqual({
      header: [],
      rows: [
        ["a", "one", "", "three"],
        ["b", "uno", " ", ""],
      ],
      defaultLayout: false,
    });
    expect(c.named("code_set_rows_list")).toEqual([]);
  });

  it("uses the default layout at least three wide, with code sets sorted after", async () => {
    const c = core({ column_count: 2, columns_config_json: '{"style":{"long":"long3"}}' }, [ann]);
    expect(await buildExportTable(c.invoke, 1)).toEqual({
      header: ["shortcode", "Full Name", "Long Form 3", "Number → 12"],
      rows: [
        ["o12", "Ann Lee", "Owls quarterback Ann Lee", "12"],
        ["int", "interception", "", ""],
        ["td", "touchdown the Owls", "TD", ""],
      ],
      defaultLayout: true,
    });
  });

  it("uses the configured layout, custom columns by letter", async () => {
    const config = '{"col2":{"type":"preset","value":"pos1"},"col4":{"type":"custom","value":"{#}"}}';
    const c = core({ column_count: 4, columns_config_json: config }, [ann]);
    const t = await buildExportTable(c.invoke, 1);
    expect(t.header).toEqual(["shortcode", "Pos. → QB", "Select Option", "Column D"]);
    expect(t.rows[0]).toEqual(["o12", "QB", "", "#12"]);
    expect(t.defaultLayout).toBe(false);
  });

  it.each([
    ["Varsity Boys '26!", "varsity-boys-26"],
    ["---", "roster"],
  ])("slug of %s", (name, slug) => expect(exportSlug(name)).toBe(slug));

  it("routes by extension and says what was written", async () => {
    const c = core({ column_count: 2 }, [ann]);
    c.on("rosters_export_xlsx", (a) => (a.rows as unknown[]).length);
    c.on("rosters_export_tsv", () => {
      throw "write /x.tsv: Permission denied";
    });
    expect(await exportRosterTo(c.invoke, 1, "/t/r.XLSX", "list")).toBe("Exported 3 rows · default layout");
    expect(c.named("rosters_export_xlsx")[0]?.header).toEqual(["shortcode", "Full Name", "Long Form 2", "Number → 12"]);
    expect(await exportRosterTo(c.invoke, 1, "/x.tsv", "editor")).toBe("Export failed: write /x.tsv: Permission denied");
  });
});
