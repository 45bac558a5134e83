import { describe, expect, it } from "vitest";
import {
  allOrgsQuestion,
  allOrgsToast,
  NO_SELECTION,
  clickSelect,
  csvFileName,
  filterSubjects,
  inlineUpdate,
  moveToast,
  scopeLabel,
  sortSubjects,
  type Subject,
} from "./model";
import { subject } from "../screens/people/testFixtures";

describe("the CSV file name", () => {
  it.each([
    ["St. Mary's FC", "st_mary_s_fc_subjects.csv"],
    ["Riverdale-U_2025", "riverdale-u_2025_subjects.csv"],
    ["Équipe  Rouge", "_quipe_rouge_subjects.csv"],
    [undefined, "subjects_subjects.csv"],
  ])("%s gives %s", (name, file) => expect(csvFileName(name)).toBe(file));
});

describe("sorting and filtering", () => {
  const names = (list: Subject[]) => list.map((s) => s.display_name);

  it("orders numbers numerically before non-numbers, which go by position, then name", () => {
    const list = [
      subject(1, "Zed", { jersey_number: "A" }),
      subject(2, "Bo", { jersey_number: "10" }),
      subject(3, "Cy", { jersey_number: " 9 " }),
      subject(4, "Yan"),
      subject(5, "Al"),
    ];
    expect(names(sortSubjects(list, "number"))).toEqual(["Cy", "Bo", "Al", "Yan", "Zed"]);
  });

  it("orders by the last word without regard to case or accents, empty positions last", () => {
    const list = [subject(1, "ana ÉMERY"), subject(2, "Bob Adams"), subject(3, "Cher")];
    expect(names(sortSubjects(list, "last"))).toEqual(["Bob Adams", "Cher", "ana ÉMERY"]);
    const pos = [subject(1, "B"), subject(2, "A", { position: "wing" }), subject(3, "C", { position: "Back" })];
    expect(names(sortSubjects(pos, "position"))).toEqual(["C", "A", "B"]);
  });

  it("filters on name, Person ID, team, number and position", () => {
    const list = [
      subject(1, "Ann", { team_or_group: "Varsity" }),
      subject(2, "Ben", { jersey_number: "23" }),
      subject(3, "Cy", { position: "Goalie" }),
    ];
    expect(names(filterSubjects(list, "  VARS "))).toEqual(["Ann"]);
    expect(names(filterSubjects(list, "2"))).toEqual(["Ben"]);
    expect(names(filterSubjects(list, "p3"))).toEqual(["Cy"]);
    expect(names(filterSubjects(list, ""))).toEqual(["Ann", "Ben", "Cy"]);
  });
});

describe("selection by click", () => {
  const visible = [1, 2, 3, 4, 5];
  const plain = { toggle: false, range: false };
  const ids = (s: { ids: ReadonlySet<number> }) => [...s.ids].sort();

  it.each([
    ["plain click", NO_SELECTION, 3, plain, [3], 3],
    ["toggle adds", { ids: new Set([1]), anchor: 1 }, 3, { toggle: true, range: false }, [1, 3], 3],
    ["toggle removes", { ids: new Set([1, 3]), anchor: 1 }, 3, { toggle: true, range: false }, [1], 3],
    ["range from the anchor", { ids: new Set([2]), anchor: 2 }, 4, { toggle: false, range: true }, [2, 3, 4], 2],
    ["range without anchor", NO_SELECTION, 4, { toggle: false, range: true }, [4], 4],
    ["range with the anchor filtered out", { ids: new Set([9]), anchor: 9 }, 4, { toggle: false, range: true }, [4], 4],
  ] as const)("%s", (_, sel, id, mods, want, anchor) => {
    const next = clickSelect(sel, id, mods, visible);
    expect(ids(next)).toEqual(want);
    expect(next.anchor).toBe(anchor);
  });
});

describe("texts and payloads", () => {
  it("reports skipped people of a move", () => {
    expect(moveToast({ moved: 1, skipped: ["Ann Lee"] }, "there")).toEqual([
      "Moved 1 — skipped 1 (same Person ID already there): Ann Lee",
      "error",
    ]);
    expect(moveToast({ moved: 2, skipped: [] }, "destination")).toEqual(["Moved 2 people", "success"]);
    expect(moveToast({ moved: 0, skipped: ["A", "B"] }, "destination")[0]).toBe(
      "Moved 0 — skipped 2 (same Person ID already at destination): A, B",
    );
  });

  it("sends the whole row with one field changed, blanks as null", () => {
    const s = subject(7, "Ann", { jersey_number: "7", team_or_group: "Reds", notes: "n" });
    expect(inlineUpdate(s, "jersey_number", " 7 ")).toBeNull();
    expect(inlineUpdate(s, "jersey_number", "  ")).toMatchObject({ id: 7, jersey_number: null, team_or_group: "Reds", notes: "n" });
    expect(inlineUpdate(s, "display_name", "  ")).toMatchObject({ display_name: "" });
  });

  it("names the scope of a bulk delete", () => {
    const cats = [{ id: 1, organization_id: 1, name: "Uni", description: null, sort_order: 0 }];
    const subs = [{ id: 5, category_id: 1, name: "v", display_name: "Varsity", team_name: null, reference_base: null, sort_order: 0 }];
    expect(scopeLabel({ kind: "subcategory", categoryId: 1, subcategoryId: 5 }, cats, subs, "")).toBe("“Uni › Varsity”");
    expect(scopeLabel({ kind: "subcategory", categoryId: 2, subcategoryId: 5 }, cats, subs, "")).toBe("Subcategory “Varsity”");
    expect(scopeLabel({ kind: "all" }, cats, subs, " ann ")).toBe("All subjects matching “ann”");
  });

  it("words the all-organizations run for one organization and for many", () => {
    expect(allOrgsQuestion(1)).toBe(
      "Index saved headshots for ALL 1 organization? This runs serially and can take a few minutes per org with many subjects.",
    );
    const sum = { created: 0, total: 0, no_face: 0, errored: 0, done: 1, failed: 0 };
    expect(allOrgsToast(sum, 1)).toEqual(["All orgs — enrolled 0 of 0 subjects across 1/1 org. 0 no-face · 0 errored.", "info"]);
    expect(allOrgsToast({ ...sum, created: 4, total: 5, done: 2 }, 2)[0]).toBe(
      "All orgs — enrolled 4 of 5 subjects across 2/2 orgs. 0 no-face · 0 errored.",
    );
  });
});
