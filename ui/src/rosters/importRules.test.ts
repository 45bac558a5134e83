import { describe, expect, it } from "vitest";
import {
  detectedColumns,
  droppedRosterFile,
  importedToast,
  importProblem,
  importRowRecords,
  importTeamSettings,
  isTitleCase,
  proposeCommonFlags,
  sourceLabel,
  splitImportName,
  type RosterImport,
  type RosterImportRow,
} from "./importRules";

const row = (fields: Partial<RosterImportRow>): RosterImportRow => ({
  shortcode: null,
  name: null,
  first_name: null,
  last_name: null,
  jersey: null,
  position: null,
  team: null,
  conf: null,
  league: null,
  prefix: null,
  suffix: null,
  cols: [],
  ...fields,
});
const answer = (rows: RosterImportRow[]) => ({ source_kind: "tsv", headers: [], rows });

describe("roster import rules", () => {
  it("proposes codes without a digit as common codes", () => {
    const rows = [row({ shortcode: "hc" }), row({ shortcode: "h12" }), row({ shortcode: " ace " }), row({ shortcode: " " })];
    expect([...proposeCommonFlags(rows)]).toEqual([0, 2]);
    expect(isTitleCase("Head Coach")).toBe(true);
    expect(isTitleCase("touchdown by")).toBe(false);
    expect(isTitleCase("ACE")).toBe(false);
  });

  it.each([
    [["h12", "H12"], 'Duplicate shortcodes — "h12" on rows 1 and 2. Every code'],
    [["b", "a", "B", "a", "c", "C", "d", "D", "x"], 'Duplicate shortcodes — "a" on rows 2 and 4; "b" on rows 1 and 3; "c" on rows 5 and 6; and 1 more. Every'],
  ])("stops repeated shortcodes %j", (codes, start) => {
    const text = importProblem(answer(codes.map((c) => row({ shortcode: c }))));
    expect(text?.startsWith(start)).toBe(true);
    expect(text?.endsWith('so "p1" becomes "hp1" and "vp1".')).toBe(true);
  });

  it("stops files without rows or shortcodes", () => {
    expect(importProblem(answer([]))).toBe("File has no data rows");
    expect(importProblem(answer([row({ name: "Ann" })]))).toBe(
      "No shortcode column detected — every row needs a shortcode in the file",
    );
    expect(importProblem(answer([row({ shortcode: "a" }), row({})]))).toBeNull();
  });

  it("takes the first dropped roster file", () => {
    expect(droppedRosterFile(["/a/b.pdf", "/a/c.CSV", "/a/d.xlsx"])).toEqual({ path: "/a/c.CSV" });
    expect(droppedRosterFile(["/a/b.pdf", "/a/xlsx"])).toEqual({
      error: "Drop a roster spreadsheet (.xlsx, .xls, .xlsm, .tsv, .csv, .txt)",
    });
  });

  it("builds rows, skipping those without a shortcode and keeping their positions", () => {
    const rows = [
      row({ shortcode: "h12", name: "Jane Van Doe", team: "Owls", prefix: "h" }),
      row({}),
      row({ shortcode: "c1", cols: ["Cy", "", "7"] }),
      row({ shortcode: "c2", cols: [""] }),
      row({ shortcode: "hc", first_name: "Bo", team: "Hawks", prefix: "v" }),
    ];
    const { rows: records, skipped } = importRowRecords(rows, new Set([4]));
    expect(skipped).toBe(1);
    expect(records.map((r) => r.sort_index)).toEqual([0, 2, 3, 4]);
    expect(records[0]).toMatchObject({ first_name: "Jane", last_name: "Van Doe", full_name: "Jane Van Doe", prefix: "h", custom_json: null });
    expect(records[1]).toMatchObject({ full_name: "c1", custom_json: '{"cols":["Cy","","7"]}', prefix: "" });
    expect(records[2].full_name).toBe("c2");
    expect(records[3]).toMatchObject({ first_name: "Bo", last_name: null, full_name: "Bo", is_common_code: true });
    expect(importTeamSettings(rows)).toEqual([
      { team_name: "Owls", prefix: "h", suffix: "", sort_index: 0 },
      { team_name: "Hawks", prefix: "v", suffix: "", sort_index: 1 },
    ]);
    expect(splitImportName(row({ name: "Cher" }))).toEqual({ first: "Cher", last: "", full: "Cher" });
  });

  it("describes what it found and what it imported", () => {
    expect(detectedColumns(answer([row({ shortcode: "a", cols: ["x", "y"], jersey: "1" })]))).toBe("shortcode, B, C, jersey");
    expect(detectedColumns(answer([row({ shortcode: "a", name: "N", team: "T" })]))).toBe("shortcode, name, team");
    expect(importedToast(1, 0, 0, 0)).toBe("Imported 1 row");
    expect(importedToast(5, 1, 2, 2)).toBe("Imported 5 rows (1 as common code) (skipped 2 with no shortcode), 2 code sets assigned");
  });
});

describe("the Source tile", () => {
  it.each<[RosterImport["delimiter"], string, string]>([
    ["comma", "tsv", "CSV"],
    ["tab", "tsv", "TSV"],
    [null, "xlsx", "XLSX"],
    [undefined, "tsv", "TSV"],
  ])("a %s file stored as %s reads %s", (delimiter, source_kind, label) =>
    expect(sourceLabel({ source_kind, headers: [], rows: [], delimiter })).toBe(label),
  );
});
