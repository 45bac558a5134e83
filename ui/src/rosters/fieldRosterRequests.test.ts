import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { fieldRosterFailureText, runFieldRosterRequests, type FieldRosterFailure } from "./fieldRosterRequests";

function core(requests: Record<string, unknown>) {
  const c = createFakeCore();
  c.on("settings_get", () => JSON.stringify(requests));
  c.on("roster_linecast_roster", () => [
    { jersey: "3", name: "Al Fox", team: "Owls" },
    { jersey: "3", name: "Bo Ray", team: "Hawks" },
  ]);
  c.on("rosters_create", () => 11);
  c.on("rosters_update", () => null);
  c.on("rosters_get", (args) => ({ id: args.id, column_count: 2, columns_config_json: "{}" }));
  for (const n of ["roster_team_settings_replace", "roster_rows_replace", "rosters_mark_fetched", "roster_code_set_assignments_replace_for_roster", "field_roster_request_merge"])
    c.on(n, () => null);
  return c;
}

describe("field roster requests", () => {
  it("handles pending requests in id order and hands each outcome to the core", async () => {
    const c = core({
      b: { id: "b", status: "pending", input: { name: "Two", league: "NBA", teams: ["Owls", "Hawks"], codes: ["O "] } },
      a: {
        id: "a",
        status: "pending",
        input: { name: " One ", league: "NBA", teams: ["Owls", " ", "Hawks"], codes: [" O", "H"], roster_id: 5, code_set_ids: [2] },
      },
      c: { id: "c", status: "done", input: {} },
    });
    await runFieldRosterRequests(c.invoke);
    const merges = c.named("field_roster_request_merge");
    expect(merges.map((m) => [m.id, m.outcome])).toEqual([
      ["a", { status: "done", roster_id: 5, row_count: 4 }],
      ["b", { status: "error", error: "one shortcode prefix per team required" }],
    ]);
    expect(c.named("rosters_create")).toEqual([]);
    expect(c.named("rosters_update")[0]?.input).toMatchObject({ id: 5, name: "One", shortcode_codes_json: '["o","h","",""]', column_count: 2 });
    const rows = c.named("roster_rows_replace")[0];
    expect(rows?.origin).toBe("refresh");
    expect((rows?.rows as { shortcode: string }[]).map((r) => r.shortcode)).toEqual(["o3", "h3", "o", "h"]);
    expect(c.named("roster_team_settings_replace")[0]?.settings).toEqual([
      { team_name: "Owls", prefix: "o", suffix: "", sort_index: 0 },
      { team_name: "Hawks", prefix: "h", suffix: "", sort_index: 1 },
    ]);
  });

  it("leaves a request queued during a pass to the next pass", async () => {
    const queue: Record<string, Record<string, unknown>> = {
      a: { id: "a", status: "pending", input: { name: "A", league: "NBA", teams: ["Owls"], codes: ["o"] } },
    };
    const c = core({});
    c.on("settings_get", () => JSON.stringify(queue));
    c.on("field_roster_request_merge", (m) => {
      // the phone server queues b while a is handled
      queue.b = { id: "b", status: "pending", input: { name: "B", league: "NBA", teams: ["Hawks"], codes: ["h"] } };
      queue[m.id as string] = { ...queue[m.id as string], ...(m.outcome as object) };
      return null;
    });
    await runFieldRosterRequests(c.invoke);
    expect(c.named("field_roster_request_merge").map((m) => m.id)).toEqual(["a"]);
    await runFieldRosterRequests(c.invoke);
    expect(c.named("field_roster_request_merge").map((m) => m.id)).toEqual(["a", "b"]);
    expect(queue.a?.status).toBe("done");
  });

  it("tells the window of each request that failed, and of none that was built", async () => {
    const c = core({
      a: { id: "a", status: "pending", input: { name: "Varsity", league: "NBA", teams: ["Owls"], codes: ["o"] } },
      b: { id: "b", status: "pending", input: { name: "JV", league: "NBA", teams: ["Hawks"], codes: ["h"] } },
      c: { id: "c", status: "pending", input: { teams: [" "], codes: [] } },
    });
    c.on("roster_linecast_roster", (args) => {
      if ((args.teams as string[])[0] === "Hawks") throw "Couldn't reach the roster feed";
      return [];
    });
    const failed: FieldRosterFailure[] = [];
    await runFieldRosterRequests(c.invoke, (f) => failed.push(f));
    expect(failed).toEqual([
      { id: "b", name: "JV", error: "Couldn't reach the roster feed" },
      { id: "c", name: "", error: "no teams" },
    ]);
    expect(failed.map(fieldRosterFailureText)).toEqual([
      "Couldn’t build the roster “JV” your phone asked for: Couldn't reach the roster feed",
      "Couldn’t build the roster your phone asked for: no teams",
    ]);
    expect(c.named("field_roster_request_merge").map((m) => (m.outcome as { status: string }).status)).toEqual(["done", "error", "error"]);
  });

  it("marks a request without teams as an error", async () => {
    const c = core({ x: { id: "x", status: "pending", input: { teams: [" "], codes: [] } } });
    await runFieldRosterRequests(c.invoke);
    expect(c.named("field_roster_request_merge")[0]?.outcome).toEqual({ status: "error", error: "no teams" });
  });

  describe("new roster or refresh", () => {
    const base = { name: "V", league: "NBA", teams: ["Owls"], codes: ["o"] };
    const stored = { id: 5, column_count: 4, columns_config_json: '{"w":1}' };
    const cases: {
      what: string;
      input: Record<string, unknown>;
      created: boolean;
      layout: { column_count: number; columns_config_json: string };
      setIds: number[] | null; // null: the assignments are left alone
    }[] = [
      { what: "roster_id 0 creates", input: { roster_id: 0 }, created: true, layout: { column_count: 2, columns_config_json: "{}" }, setIds: [] },
      { what: "no roster_id creates", input: { code_set_ids: [3] }, created: true, layout: { column_count: 2, columns_config_json: "{}" }, setIds: [3] },
      { what: "a refresh naming nothing keeps the roster's own", input: { roster_id: 5 }, created: false, layout: { column_count: 4, columns_config_json: '{"w":1}' }, setIds: null },
      { what: "a refresh keeps what it does not name", input: { roster_id: 5, column_count: 3 }, created: false, layout: { column_count: 3, columns_config_json: '{"w":1}' }, setIds: null },
      {
        what: "a refresh naming everything sets it",
        input: { roster_id: 5, column_count: 6, columns_config_json: "{}", code_set_ids: [] },
        created: false,
        layout: { column_count: 6, columns_config_json: "{}" },
        setIds: [],
      },
    ];
    for (const t of cases) {
      it(t.what, async () => {
        const c = core({ r: { id: "r", status: "pending", input: { ...base, ...t.input } } });
        c.on("rosters_get", (args) => (args.id === 5 ? stored : null));
        await runFieldRosterRequests(c.invoke);
        const rosterId = t.created ? 11 : 5;
        expect(c.named("field_roster_request_merge")[0]?.outcome).toMatchObject({ status: "done", roster_id: rosterId });
        const written = t.created ? c.named("rosters_create") : c.named("rosters_update");
        expect(written).toHaveLength(1);
        expect(c.named(t.created ? "rosters_update" : "rosters_create")).toEqual([]);
        expect(written[0]?.input).toMatchObject(t.layout);
        if (!t.created) expect(written[0]?.input).toMatchObject({ id: 5 });
        expect(c.named("roster_rows_replace")[0]?.origin).toBe(t.created ? "feed" : "refresh");
        const assigned = c.named("roster_code_set_assignments_replace_for_roster");
        expect(assigned.map((a) => a.setIds)).toEqual(t.setIds === null ? [] : [t.setIds]);
        if (t.setIds !== null) expect(assigned[0]?.rosterId).toBe(rosterId);
      });
    }
  });
});
