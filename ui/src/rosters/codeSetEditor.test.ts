import { describe, expect, it } from "vitest";
import {
  addAllStandard,
  addStandardCode,
  blankCodeRow,
  codeRowRecords,
  codeSetFileStem,
  codeSetProblem,
  mergeCodeRows,
  parseCodeLines,
  sortByCode,
  type CodeRow,
} from "./codeSetEditor";
import { newTemplateForm, templateFormOf, templateInput } from "./templateForm";

const row = (code: string, ...values: string[]): CodeRow => ({
  code,
  values: [0, 1, 2, 3, 4].map((i) => values[i] ?? "") as CodeRow["values"],
});

describe("merging pasted or uploaded codes", () => {
  it.each([
    {
      name: "codes already present, in any case, add nothing",
      rows: [row("HC", "Head Coach")],
      count: 2,
      text: "hc\tHead Coach\nhc, Head Coach, extra\n",
      message: "All pasted codes are already in this set",
      codes: ["HC"],
      after: 2,
    },
    {
      name: "a fourth cell raises a two-column set to four",
      rows: [row(""), row("ref", "Referee")],
      count: 2,
      text: "ump,Umpire,,Plate",
      message: "Imported 1 row",
      codes: ["ref", "ump", ""],
      after: 4,
    },
    {
      name: "duplicates within the paste are counted",
      rows: [],
      count: 3,
      text: "a\tA\nA\tagain\r\nb\tB",
      message: "Imported 2 rows (1 duplicate skipped)",
      codes: ["a", "b", ""],
      after: 3,
    },
    { name: "no code at all", rows: [row("x")], count: 2, text: "\tvalue only", message: "No rows found — expected code in column A", codes: ["x"], after: 2 },
  ])("$name", ({ rows, count, text, message, codes, after }) => {
    const got = mergeCodeRows(rows, count, parseCodeLines(text));
    expect(got.message).toBe(message);
    expect(got.changed ? got.rows.map((r) => r.code) : rows.map((r) => r.code)).toEqual(codes);
    expect(got.changed ? got.columnCount : count).toBe(after);
  });

  it("adds a sport's standard codes once", () => {
    const first = addAllStandard([blankCodeRow()], 2, "basketball");
    expect(first.message).toBe("Added 15 basketball codes");
    expect(first.rows).toHaveLength(16);
    expect(addAllStandard(first.rows, 2, "basketball").message).toBe("All 15 basketball codes are already in this set");
    const some = addAllStandard([row("DRV")], 2, "basketball");
    expect(some.message).toBe("Added 14 basketball codes (1 already present)");
    expect(addStandardCode([row("drv")], 2, "drv", "drives to the basket")).toMatchObject({ message: '"drv" is already in this set', changed: false });
    expect(addStandardCode([], 2, "sht", "shoots a jumper").rows[0]).toEqual(row("sht", "shoots a jumper"));
  });
});

describe("saving a code set", () => {
  it("stops on a name, a count or a duplicate code", () => {
    expect(codeSetProblem(" ", 2, [])).toBe("Give the code set a name");
    expect(codeSetProblem("x", 7, [])).toBe("Column count must be 2–6");
    expect(codeSetProblem("x", 2, [row("hc"), row(" HC ")])).toBe('Duplicate code "HC" — codes must be unique within the set');
    expect(codeSetProblem("x", 2, [row("hc"), row("", "value without code")])).toBeNull();
  });

  it("sends values past the column count as null, untrimmed values as typed", () => {
    expect(codeRowRecords([row(" hc ", " Head Coach ", "", "D", "E", "F"), row("", "dropped")], 3)).toEqual([
      { code: "hc", col_b: " Head Coach ", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 },
    ]);
  });

  it("sorts codes with numbers by value and leaves codeless rows last", () => {
    expect(sortByCode([row(""), row("t10"), row("T2"), row("a")]).map((r) => r.code)).toEqual(["a", "T2", "t10", ""]);
  });

  it.each([
    ["U12 / Game #3", "U12-Game-3"],
    ["!!!", "codes"],
  ])("names the export of %s %s", (name, stem) => expect(codeSetFileStem(name)).toBe(stem));
});

describe("saving a roster template", () => {
  it("shifts AWAY's team up when HOME is empty and saves cleared codes as the defaults", () => {
    const f = { ...newTemplateForm(), name: " Soccer ", teams: ["", "Wolves", "", ""] as [string, string, string, string], coach: "  ", staff: "" };
    const input = templateInput(f);
    expect(input.default_teams_json).toBe('["Wolves"]');
    expect(input.coach_code).toBe("hc");
    expect(input.staff_code).toBe("ac");
    expect(input.name).toBe("Soccer");
    expect(input.description).toBeNull();
    const reopened = templateFormOf({ id: 1, ...input }, []);
    expect(reopened.teams[0]).toBe("Wolves");
  });

  it("saves slots past the team count as empty codes and keeps the typed ones in the form", () => {
    const f = { ...newTemplateForm(), name: "x", teamCount: 2, codes: ["h", "a", "c", "d"] as [string, string, string, string] };
    expect(templateInput(f).shortcode_codes_json).toBe('["h","a","",""]');
    expect(f.codes).toEqual(["h", "a", "c", "d"]);
  });
});
