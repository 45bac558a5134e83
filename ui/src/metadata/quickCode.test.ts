import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { addQuickCode, quickCodeProblem } from "./quickCode";

const roster = { id: 4, name: "Wolves" };
const taken = (c: string) => c === "td" || c === "12";

describe("a new quick code", () => {
  it.each([
    [null, "hnd", "shakes hands", "Bind a roster to this folder first"],
    [roster, "  ", "shakes hands", "A code is one word, no spaces — e.g. hnd"],
    [roster, "h nd", "shakes hands", "A code is one word, no spaces — e.g. hnd"],
    [roster, "hnd", "  ", "Enter the phrase the code writes"],
    [roster, " TD ", "scores", '"td" is already a code or a player on this roster'],
    [roster, "12", "scores", '"12" is already a code or a player on this roster'],
    [roster, " HND ", "shakes hands", null],
  ])("%j %j %j", (r, code, phrase, expected) => {
    expect(quickCodeProblem(r, code, phrase, taken)).toBe(expected);
  });

  function core(sets: { id: number; name: string }[], assigned: number[]) {
    const f = createFakeCore();
    const rows = new Map<number, unknown[]>([[9, [{ code: "ko", col_b: "kicks off", col_c: null }]]]);
    f.on("code_sets_list", () => sets);
    f.on("code_sets_create", () => 21);
    f.on("roster_code_set_assignments_for_roster", () => assigned);
    f.on("roster_code_set_assignments_replace_for_roster", () => null);
    f.on("code_set_rows_list", ({ setId }) => rows.get(setId as number) ?? []);
    f.on("code_set_rows_replace", ({ setId, rows: r }) => void rows.set(setId as number, r as unknown[]));
    return { ...f, rows };
  }

  it("makes the roster's set on first use and assigns it", async () => {
    const c = core([{ id: 3, name: "Other" }], [3]);
    const out = await addQuickCode(c.invoke, { id: 4, name: "" }, "HND", " shakes hands ", () => false);
    expect(out).toEqual({ ok: true, code: "hnd", setName: "Quick codes · roster", columns: ["shakes hands", "", "", "", ""] });
    expect(c.calls.find((x) => x.name === "code_sets_create")?.args).toEqual({
      input: { name: "Quick codes · roster", column_count: 2, description: "Codes added from the photo panel", source: "local" },
    });
    expect(c.calls.find((x) => x.name === "roster_code_set_assignments_replace_for_roster")?.args).toEqual({ rosterId: 4, setIds: [3, 21] });
    expect(c.rows.get(21)).toEqual([{ code: "hnd", col_b: "shakes hands", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 }]);
  });

  it("appends to an existing set, keeping its rows, and reports failures", async () => {
    const c = core([{ id: 9, name: "Quick codes · Wolves" }], [9]);
    expect((await addQuickCode(c.invoke, roster, "hnd", "shakes hands", () => false)).ok).toBe(true);
    expect(c.calls.map((x) => x.name)).not.toContain("code_sets_create");
    expect(c.calls.map((x) => x.name)).not.toContain("roster_code_set_assignments_replace_for_roster");
    expect((c.rows.get(9) as { code: string; col_b: string }[]).map((r) => [r.code, r.col_b])).toEqual([
      ["ko", "kicks off"],
      ["hnd", "shakes hands"],
    ]);
    c.on("code_set_rows_replace", () => {
      throw "database is locked";
    });
    expect(await addQuickCode(c.invoke, roster, "wave", "waves", () => false)).toEqual({
      ok: false,
      error: "Couldn't add the code: database is locked",
    });
  });
});
