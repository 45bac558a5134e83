// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { badgeView, createIngestRosterBinder, onRosterBindingChanged, raiseRosterBindingChanged, targetFolder } from "./binding";
import { selectionCodes, slotCodes } from "./builder";
import { codeLookupMap, folderDialogChecks, scopeOfSubjects } from "./codeLookup";

const none = { roster_id: null, version_id: null, inherited_from: null, league: null, home_team: null, template_id: null };

describe("the effective-roster badge", () => {
  it.each([
    ["own roster", { ...none, roster_id: 3 }, "Roster · Owls", false, "/rosters/3", "Active roster: Owls\nLeague: NCAA\n1 row"],
    ["inherited roster", { ...none, roster_id: 3, inherited_from: "/S" }, "Roster · Owls (inherited)", false, "/rosters/3", "Inherited from: /S"],
    ["vetoed", { ...none, inherited_from: "/S/Local" }, "Roster · none (vetoed)", false, "/rosters", "inheritance vetoed by Local."],
    ["none", none, "Roster · none", true, "/rosters", "No roster bound to this folder."],
  ])("%s", (_n, effective, label, dimmed, target, tip) => {
    const roster = effective.roster_id ? { id: 3, name: "Owls", league: "NCAA", row_count: 1 } : null;
    const view = badgeView(effective, roster);
    expect(view).toMatchObject({ label, dimmed, target });
    expect(view.tooltip).toContain(tip);
    expect(view.tooltip.endsWith("\n\nClick to open Settings → Rosters.")).toBe(true);
  });
});

describe("the binding change event", () => {
  it("reaches listeners of the folder and its sub-folders, never of an ancestor", () => {
    const heard: string[] = [];
    const stops = ["/S", "/S/G1", "/S/G1/a", "/S/G10", "/T", "C:\\S\\G1\\"].map((f) => onRosterBindingChanged(f, () => heard.push(f)));
    raiseRosterBindingChanged("/S/G1/");
    raiseRosterBindingChanged("C:\\S\\G1");
    stops.forEach((s) => s());
    expect(heard).toEqual(["/S/G1", "/S/G1/a", "C:\\S\\G1\\"]);
  });
});

describe("the ingest's automatic binding", () => {
  it("binds each planned folder once, toasts once and goes on after a failure", async () => {
    const calls: unknown[] = [];
    const toasts: string[] = [];
    const log: string[] = [];
    let first = true;
    const invoke = async <T,>(_name: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push(args.folderPath);
      if (first) {
        first = false;
        throw new Error("database is locked");
      }
      return "created" as T;
    };
    const binder = createIngestRosterBinder({
      invoke,
      log: (l) => log.push(l),
      toast: (t) => toasts.push(t),
      roster: { id: 4, name: "Owls" },
      plannedFolders: ["/dest/A", "/dest/B"],
    });
    void binder.landed("/dest/A/sub");
    void binder.landed("/dest/A");
    await binder.landed("/dest/B");
    expect(calls).toEqual(["/dest/A", "/dest/B"]);
    expect(toasts).toEqual(["Roster not set: database is locked"]);
    expect(log).toEqual([
      "roster 4 binds to each folder as its first file lands",
      "roster bind FAILED: database is locked",
      "roster bind 4 → /dest/B (created)",
    ]);
    expect(targetFolder("/other/x", ["/dest/A"])).toBe("/other/x");
  });

  it("shows no toast when every answer is unchanged", async () => {
    const toasts: string[] = [];
    const binder = createIngestRosterBinder({
      invoke: async <T,>() => "unchanged" as T,
      log: () => {},
      toast: (t) => toasts.push(t),
      roster: { id: 4, name: "Owls" },
      plannedFolders: ["/a", "/b"],
    });
    void binder.landed("/a");
    await binder.landed("/b");
    expect(toasts).toEqual([]);
  });
});

describe("the builder's team codes", () => {
  it("gives a later team the first free letter of its name, but teams of one change the same letter", () => {
    const one = selectionCodes(new Map(), ["Hawks"]);
    const two = selectionCodes(one, ["Hawks", "Hornets"]);
    expect([...two.values()].map((c) => c.prefix)).toEqual(["h", "o"]);
    const together = selectionCodes(new Map(), ["Hawks", "Hornets"]);
    expect([...together.values()].map((c) => c.prefix)).toEqual(["h", "h"]);
    expect(selectionCodes(new Map([["Hawks", { prefix: "x", suffix: "1" }]]), ["Hawks"]).get("Hawks")).toEqual({ prefix: "x", suffix: "1" });
  });

  it("fills the slot codes from the first four teams", () => {
    const teams = ["A1", "B2", "C3", "D4", "E5"];
    const codes = new Map(teams.map((t) => [t, { prefix: t.toLowerCase(), suffix: "" }]));
    expect(slotCodes(teams, codes)).toEqual(["a1", "b2", "c3", "d4"]);
    expect(slotCodes([], codes)).toEqual(["h", "a", "", ""]);
  });
});

describe("the code lookup map", () => {
  it("takes a code from the first set holding it and skips an unreadable set", async () => {
    const rows: Record<number, unknown> = {
      1: [{ code: "HC", col_b: "Head Coach {team1}", col_c: null }],
      3: [{ code: "hc", col_b: "Other" }, { code: "ref", col_b: "Referee" }],
    };
    const invoke = async <T,>(_n: string, args: Record<string, unknown> = {}): Promise<T> => {
      const got = rows[args.setId as number];
      if (!got) throw new Error("no such set");
      return got as T;
    };
    const map = await codeLookupMap(invoke, [2, 1, 3], { slots: [{ team_name: "Owls", sort_index: 0 }], league: null });
    expect(map.get("hc")).toEqual(["Head Coach Owls", "", "", "", ""]);
    expect(map.get("ref")?.[0]).toBe("Referee");
    expect((await codeLookupMap(invoke, [1])).get("hc")?.[0]).toBe("Head Coach {team1}");
  });

  it("scopes to the smallest team id, else the smallest category id", () => {
    expect(scopeOfSubjects([{ category_id: 2, subcategory_id: 9 }, { category_id: 1, subcategory_id: 5 }])).toEqual({ kind: "subcategory", id: 5 });
    expect(scopeOfSubjects([{ category_id: 7 }, { category_id: 3, subcategory_id: null }])).toEqual({ kind: "category", id: 3 });
    expect(scopeOfSubjects([{}])).toBeNull();
  });
});

describe("the folder Tagwise dialog's first checks", () => {
  it("reads the selection's list, else its first team alone, else its category", async () => {
    const asked: unknown[] = [];
    const invoke = async <T,>(_n: string, args: Record<string, unknown> = {}): Promise<T> => {
      asked.push(args);
      return [9] as T;
    };
    expect(await folderDialogChecks(invoke, null)).toEqual([]);
    expect(await folderDialogChecks(invoke, { codeSetIds: [3, 1] })).toEqual([3, 1]);
    expect(await folderDialogChecks(invoke, { teamIds: [4, 2], categoryId: 8 })).toEqual([9]);
    expect(await folderDialogChecks(invoke, { teamIds: [], categoryId: 8 })).toEqual([9]);
    expect(await folderDialogChecks(invoke, { categoryId: 0 })).toEqual([]);
    expect(asked).toEqual([
      { subcategoryId: 4, categoryId: null },
      { subcategoryId: null, categoryId: 8 },
    ]);
  });
});
