import { describe, expect, it } from "vitest";
import {
  addRowsToStep,
  editorAsSet,
  newEditorState,
  parsePasted,
  PRESETS,
  presetOf,
  removeStep,
  rowRecords,
  saveProblem,
  stepName,
  toggleFill,
  type EditorState,
} from "./editor";
import { matchSet, type ShotmarkKey } from "./matching";
import { deleteQuestion, usageOf, usedByLine } from "./usage";

const serial: ShotmarkKey = { source: "exif", tag: "ExifIFD:SerialNumber", transform: "exact", fills: ["col_b"] };
const card: ShotmarkKey = { source: "exif", tag: "XMP-Lumora:CardFolder", transform: "contains", fills: ["col_c"] };
const row = (step: number, match: string, ...cols: string[]) => ({
  step,
  match,
  cols: [0, 1, 2, 3, 4].map((i) => cols[i] ?? "") as [string, string, string, string, string],
});
const state = (over: Partial<EditorState>): EditorState => ({ ...newEditorState(), name: "Cams", ...over });

describe("pasting and importing rows into a step", () => {
  it("splits at TABs where a line has one, else at commas, and skips blank lines", () => {
    expect(parsePasted("A1\tJane, Doe\tRights\r\n\n  \nB2, Bo ,x\n")).toEqual([
      { match: "A1", cols: ["Jane, Doe", "Rights"] },
      { match: "B2", cols: ["Bo", "x"] },
    ]);
  });

  it.each([
    {
      name: "duplicates of the step ignore case and are counted",
      rows: [row(0, "ab1", "x"), row(0, "", ""), row(1, "cd2")],
      incoming: [{ match: "AB1", cols: ["y"] }, { match: "cd2", cols: [] }, { match: " ef3 ", cols: [" z "] }],
      message: "Imported 2 rows (1 duplicate skipped)",
      matches: ["ab1", "cd2", "ef3", "", "cd2"],
      count: 2,
    },
    {
      name: "a value in column D raises a two-column set to four",
      rows: [],
      incoming: [{ match: "101", cols: ["", "", "Half 1"] }],
      message: "Imported 1 row",
      matches: ["101", ""],
      count: 4,
    },
    {
      name: "rows without a match value are refused",
      rows: [row(0, "a")],
      incoming: [{ match: "  ", cols: ["x"] }],
      message: "No rows found — expected the match value in column A",
      matches: ["a"],
      count: 2,
    },
    {
      name: "nothing new",
      rows: [row(0, "a")],
      incoming: [{ match: "A", cols: [] }],
      message: "All imported values are already in this step",
      matches: ["a"],
      count: 2,
    },
  ])("$name", ({ rows, incoming, message, matches, count }) => {
    const got = addRowsToStep(state({ rows }), 0, incoming);
    expect(got.message).toBe(message);
    expect(got.state.rows.map((r) => r.match)).toEqual(matches);
    expect(got.state.columnCount).toBe(count);
  });
});

describe("editing steps", () => {
  it("moves later steps' rows up when a step is removed", () => {
    const s = state({ steps: [serial, card, serial], rows: [row(0, "a"), row(1, "b"), row(2, "c")] });
    const next = removeStep(s, 0);
    expect(next.rows.map((r) => [r.step, r.match])).toEqual([
      [0, "b"],
      [1, "c"],
    ]);
  });

  it("keeps ticked columns in column order and names steps", () => {
    expect(toggleFill(toggleFill({ ...serial, fills: ["col_d"] }, "col_b"), "col_d").fills).toEqual(["col_b"]);
    expect(toggleFill({ ...serial, fills: ["col_d"] }, "col_b").fills).toEqual(["col_b", "col_d"]);
    expect(stepName(card)).toBe("Card folder contains");
    expect(stepName({ source: "folder", tag: "", transform: "prefix", fills: [] })).toBe("Folder name prefix");
    expect(stepName({ ...serial, label: "Body" })).toBe("Body");
    expect(presetOf({ source: "exif", tag: "IFD0:Make", transform: "exact", fills: [] }).id).toBe("make");
    expect(presetOf({ source: "exif", tag: "Other:Tag", transform: "exact", fills: [] })).toBe(PRESETS[0]);
  });
});

describe("saving a set", () => {
  it.each([
    [{ name: "  " }, "Give the Shotmark set a name"],
    [{ steps: [] }, "Add at least one way to identify the photo"],
    [{ steps: [serial, { ...card, fills: [] }] }, "Step 2 (Card folder contains) doesn't fill any column — tick at least one"],
    [
      { steps: [serial], rows: [row(0, "ab1"), row(0, " AB1 ")] },
      '"AB1" appears twice under ExifIFD:SerialNumber — match values must be unique within a step',
    ],
    [{ steps: [serial, card], rows: [row(0, "ab1"), row(1, "AB1")] }, null],
  ])("%o gives %s", (over, problem) => {
    expect(saveProblem(state(over as Partial<EditorState>))).toBe(problem);
  });

  it("sends hidden columns and empty texts as null and leaves untouched rows out", () => {
    const s = state({ columnCount: 2, rows: [row(0, " 101 ", " B ", "C", "D"), row(0, ""), row(0, "102", "")] });
    expect(rowRecords(s)).toEqual([
      { key_index: 0, match_value: "101", col_b: " B ", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 },
      { key_index: 0, match_value: "102", col_b: null, col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 1 },
    ]);
  });

  it("tests the rows on screen, hidden columns filling nothing", () => {
    const s = state({ columnCount: 3, steps: [{ ...card, fills: ["col_b", "col_c", "col_d"] }], rows: [row(0, "101", "", "", "hidden"), row(0, "101EOS_B", "Body B", "Half")] });
    const got = matchSet(editorAsSet(s), "/s/x.jpg", { "XMP-Lumora:CardFolder": "101EOS_B" });
    expect(got.values).toEqual({ col_b: "Body B", col_c: "Half" });
  });
});

describe("where a set is used", () => {
  const usage = usageOf(
    JSON.stringify({ Game: { shotmarkSetId: 2 }, Other: { shotmarkSetId: null } }),
    { folders: { "/shoots/Game 1": 2 }, defaultId: 2 },
  );
  it("lists templates, folders and the default", () => {
    expect(usedByLine(usage.get(2))).toBe("Used by “Game”, Game 1, default template");
    expect(usedByLine(usage.get(9))).toBe("Not linked yet — bind it in Ctrl+I");
    expect(deleteQuestion("Cams", 1, usage.get(2))).toBe(
      'Delete Shotmark set "Cams"? Its 1 row go with it. Still pointed at by template "Game", folder "Game 1", the global default — those keep their binding and simply stop filling {exif_*}.',
    );
    expect(deleteQuestion("Cams", 3, undefined)).toContain("Its 3 rows go with it. Any template still pointing");
  });
});
