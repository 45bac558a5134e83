import { describe, expect, it } from "vitest";
import {
  editCell,
  editorRow,
  clickSortKey,
  displayOrder,
  moveTeam,
  naturalCompare,
  orderRows,
  rememberCells,
  rowsForSave,
  teamProblem,
  teamThenShortcodeOrder,
  type EditorTeam,
} from "./editorModel";

const cellsOf = (json: string | null) => (JSON.parse(json ?? "{}") as { cols: string[] }).cols;

describe("roster editor rules", () => {
  it("carries a renamed cell into whole words of the other cells and into equal fields", () => {
    const row = editorRow({
      shortcode: "t",
      full_name: "Tigers",
      team: "Tigers",
      jersey: "(12)",
      custom_json: JSON.stringify({ cols: ["Tigers", "Tigers score; Tigersfan cheers", "12", "", ""], extra: 1 }),
    });
    const remembered = rememberCells(row);
    // Typed one key at a time: every change starts from the remembered row.
    const partial = editCell(row, 0, "Li", remembered);
    const done = editCell(partial, 0, "Lions", remembered);
    expect(cellsOf(done.customJson)).toEqual(["Lions", "Lions score; Tigersfan cheers", "12", "", ""]);
    expect(done.fullName).toBe("Lions");
    expect(done.team).toBe("Lions");
    expect(JSON.parse(done.customJson ?? "").extra).toBe(1);

    const number = rememberCells(done);
    const renumbered = editCell(done, 2, "#7", number);
    expect(renumbered.jersey).toBe("7"); // "(12)" read as 12, the new text without "#"
    // Without a focus first only the cell (and for B, the full name) changes.
    const blind = editCell(done, 0, "Bears", null);
    expect(cellsOf(blind.customJson)).toEqual(["Bears", "Lions score; Tigersfan cheers", "12", "", ""]);
    expect(blind.team).toBe("Lions");
  });

  it.each([
    ["2", "10", -1],
    ["10", "9", 1],
    ["", "a", 1],
    ["a", "", -1],
    [" ", "", 0],
    ["Émile", "emile", 0],
    ["b", "A", 1],
    ["p10", "p9", -1], // not numbers: text order
  ])("compares %j with %j as %i", (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
  });

  it("names the first team problem", () => {
    const t = (team_name: string, prefix = "", suffix = ""): EditorTeam => ({ team_name, prefix, suffix });
    const none = new Set<string>();
    expect(teamProblem([t("Owls"), t(" ")], "prefix", none)).toBe("Every team needs a name.");
    expect(teamProblem([t("Owls"), t("owls ")], "prefix", none)).toBe('Two teams are both named "owls".');
    expect(teamProblem([t("Owls", "o"), t("Hawks")], "prefix", new Set(["Hawks"]))).toBe(
      "Give Hawks a prefix below — its players' codes are built from it.",
    );
    expect(teamProblem([t("Owls", "o"), t("Hawks", "h")], "suffix", new Set(["Hawks"]))).toBe(
      "Give Hawks a suffix below — its players' codes are built from it.",
    );
    expect(teamProblem([t("Owls"), t("Hawks")], "none", new Set(["Hawks"]))).toBeNull();
  });

  it("writes sort_index in team-then-shortcode order after a team moves", () => {
    const rows = [
      editorRow({ shortcode: "10", team: "Owls" }),
      editorRow({ shortcode: "td", is_common_code: true }),
      editorRow({ shortcode: "h2", team: "Hawks" }),
      editorRow({ shortcode: "9", team: "Owls" }),
      editorRow({ shortcode: "h1", team: "hawks" }),
    ];
    const teams = moveTeam(
      [
        { team_name: "Owls", prefix: "o", suffix: "" },
        { team_name: "Hawks", prefix: "h", suffix: "" },
      ],
      1,
      -1,
    );
    const saved = rowsForSave(teamThenShortcodeOrder(rows, teams));
    expect(saved.map((r) => [r.shortcode, r.sort_index])).toEqual([
      ["h1", 0],
      ["h2", 1],
      ["9", 2],
      ["10", 3],
      ["td", 4],
    ]);
  });

  it("saves trimmed fields, nulls for empty ones and the held fields of a feed row", () => {
    const feed_json = JSON.stringify({ first_name: "Ann", last_name: "Lee", jersey: "7", position: "G", team: "Owls" });
    const row = { ...editorRow({ shortcode: " p7 ", first_name: "Ann", last_name: "Lee", jersey: "7", position: "G", team: "Owls", feed_json }), lastName: " Leigh " };
    const [saved] = rowsForSave([row]);
    expect(saved).toMatchObject({ shortcode: "p7", last_name: "Leigh", full_name: "Ann Leigh", conf: null, league: null, locked_fields: '["last_name"]' });
    const [typed] = rowsForSave([editorRow({ shortcode: "x", custom_json: JSON.stringify({ cols: ["", "", "", "", ""] }) })]);
    expect(typed.full_name).toBe("x");
  });

  it("orders people by the chosen keys and keeps action codes after them", () => {
    const rows = [
      editorRow({ shortcode: "td", is_common_code: true, team: "A" }),
      editorRow({ shortcode: "b10", jersey: "10", team: "Hawks" }),
      editorRow({ shortcode: "a9", jersey: "9", team: "Hawks" }),
      editorRow({ shortcode: "c2", jersey: "2", team: "Owls" }),
      editorRow({ shortcode: "x", jersey: "", team: "Owls" }),
    ];
    const codes = (keys: Parameters<typeof orderRows>[1]) => orderRows(rows, keys).map((r) => r.shortcode);
    expect(codes([{ field: "jersey", descending: false }])).toEqual(["c2", "a9", "b10", "x", "td"]);
    expect(codes([{ field: "team", descending: true }, { field: "jersey", descending: false }])).toEqual(["c2", "x", "a9", "b10", "td"]);
  });

  it("sorts the display by clicked headers without touching the rows", () => {
    const rows = [
      editorRow({ shortcode: "td", is_common_code: true }),
      editorRow({ shortcode: "b", jersey: "10" }),
      editorRow({ shortcode: "a", jersey: "9" }),
    ];
    const value = (r: (typeof rows)[number], c: string) => (c === "jersey" ? r.jersey : r.shortcode);
    expect(displayOrder(rows, [], value)).toEqual([2, 1, 0]); // people first, then shortcode
    let keys = clickSortKey([], "jersey", false);
    expect(displayOrder(rows, keys, value)).toEqual([2, 1, 0]); // 9 before 10, the empty one last
    keys = clickSortKey(keys, "jersey", false);
    expect(keys).toEqual([{ column: "jersey", descending: true }]);
    expect(clickSortKey(keys, "shortcode", true)).toEqual([keys[0], { column: "shortcode", descending: false }]);
    expect(clickSortKey(keys, "shortcode", false)).toEqual([{ column: "shortcode", descending: false }]);
    expect(rows.map((r) => r.shortcode)).toEqual(["td", "b", "a"]);
  });
});
