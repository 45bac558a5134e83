import { describe, expect, it } from "vitest";
import { createFakeCore, flush, type FakeCore } from "../test/fakeCore";
import { createTeamSharing, pullSummary, readRegistry, type BundleItem } from "./teamSharing";

// A fake core that keeps settings, rosters and code sets in memory.
function teamCore() {
  const core = createFakeCore();
  const settings = new Map<string, string>();
  const rosters = new Map<number, Record<string, unknown>>();
  const rows = new Map<number, unknown[]>();
  const teamSettings = new Map<number, unknown[]>();
  const assignments = new Map<number, number[]>();
  const sets = new Map<number, Record<string, unknown>>();
  const setRows = new Map<number, unknown[]>();
  let nextId = 1;
  const a = (args: Record<string, unknown>) => args as Record<string, never>;
  core.on("settings_get", (args) => settings.get(a(args).key) ?? null);
  core.on("settings_set", (args) => void settings.set(a(args).key, a(args).value));
  core.on("rosters_get", (args) => rosters.get(a(args).id) ?? null);
  core.on("rosters_create", (args) => {
    const id = nextId++;
    rosters.set(id, { ...(a(args).input as object), id });
    return id;
  });
  core.on("rosters_update", (args) => {
    const input = a(args).input as { id: number };
    rosters.set(input.id, { ...input });
  });
  core.on("roster_team_settings_list", (args) => teamSettings.get(a(args).rosterId) ?? []);
  core.on("roster_team_settings_replace", (args) => void teamSettings.set(a(args).rosterId, a(args).settings));
  core.on("roster_rows_list", (args) => rows.get(a(args).rosterId) ?? []);
  core.on("roster_rows_replace", (args) => void rows.set(a(args).rosterId, a(args).rows));
  core.on("roster_code_set_assignments_for_roster", (args) => assignments.get(a(args).rosterId) ?? []);
  core.on("roster_code_set_assignments_replace_for_roster", (args) => void assignments.set(a(args).rosterId, a(args).setIds));
  core.on("code_sets_list", () => [...sets.values()]);
  core.on("code_sets_get", (args) => sets.get(a(args).id) ?? null);
  core.on("code_sets_create", (args) => {
    const id = nextId++;
    sets.set(id, { ...(a(args).input as object), id });
    return id;
  });
  core.on("code_sets_update", (args) => {
    const input = a(args).input as { id: number };
    sets.set(input.id, { ...input });
  });
  core.on("code_set_rows_list", (args) => setRows.get(a(args).setId) ?? []);
  core.on("code_set_rows_replace", (args) => void setRows.set(a(args).setId, a(args).rows));
  return { core, settings, rosters, rows, sets, assignments, registry: () => readRegistry(settings.get("team_items")) };
}

const rosterItem = (key: string, version: number, name = "Owls 2026", locked = true): BundleItem => ({
  item_type: "roster",
  item_key: key,
  version,
  locked,
  payload: {
    v: 1,
    roster: { name, league: "b10", teams_json: '["Owls"]', column_count: 4 },
    team_settings: [{ team_name: "Owls", prefix: "o", suffix: "", sort_index: 0 }],
    rows: [{ shortcode: "o1", full_name: "Ann Lee", team: "Owls", sort_index: 0 }],
    code_set_keys: ["set-1", "unknown"],
  },
});
const setItem = (key: string, name: string): BundleItem => ({
  item_type: "code_set",
  item_key: key,
  version: 1,
  locked: false,
  payload: { v: 1, set: { name, column_count: 2, description: null }, rows: [{ code: "td", col_b: "touchdown", sort_index: 0 }] },
});

function answerBundle(core: FakeCore, items: BundleItem[], removed: string[] = []) {
  core.on("license_team_sync", (args) =>
    (args as { action: string }).action === "bundle"
      ? JSON.stringify({ config_version: 9, items, removed: removed.map((item_key) => ({ item_key })) })
      : JSON.stringify({ version: 1, config_version: 10 }),
  );
}

let n = 0;
const uuid = () => `uuid-${++n}`;

describe("team sharing", () => {
  it("applies a bundle once: a second pull of it adds nothing", async () => {
    const t = teamCore();
    answerBundle(t.core, [rosterItem("r-1", 3), setItem("set-1", "Football")]);
    const sharing = createTeamSharing(t.core.invoke, { uuid, now: () => new Date("2026-01-31T18:04:05.123Z") });
    const first = await sharing.pull();
    expect(first).toEqual({ config_version: 9, rosters: 1, code_sets: 1, templates: 0, destinations: 0, presets: 0, removed: 0 });
    expect(t.rosters.size).toBe(1);
    const [rosterId] = [...t.rosters.keys()];
    expect(t.rosters.get(rosterId!)).toMatchObject({ name: "Owls 2026", source_kind: "blank", auto_update: false, template_id: null });
    // The code set is applied first, so the roster finds it through the registry.
    expect(t.assignments.get(rosterId!)).toEqual([t.registry()["set-1"]!.local_id]);
    expect(t.registry()["r-1"]).toEqual({ type: "roster", local_id: rosterId, version: 3, name: "Owls 2026", locked: true });
    expect(t.settings.get("team_last_sync_at")).toBe("2026-01-31T18:04:05.123Z");
    expect(t.settings.get("team_config_version")).toBe("9");

    const copy = await sharing.copyRosterLocally(rosterId!);
    expect(t.rosters.get(copy)).toMatchObject({ name: "Owls 2026 (local copy)", source_kind: "blank", league: "b10" });
    expect(t.rows.get(copy)).toEqual(t.rows.get(rosterId!));
    expect(await sharing.sharingState("roster", copy)).toBeNull();
    expect(await sharing.sharingState("roster", rosterId!)).toEqual({ item_key: "r-1", version: 3, locked: true });

    const second = await sharing.pull();
    expect(pullSummary(second)).toBe("Team sharing is up to date.");
    expect(t.rosters.size).toBe(2); // the team copy and the local copy
    expect(t.core.named("rosters_update")).toHaveLength(0);
  });

  it("never makes a second roster after a pull that failed midway", async () => {
    const t = teamCore();
    answerBundle(t.core, [rosterItem("r-1", 2)]);
    let failures = 1;
    t.core.on("roster_rows_replace", () => {
      if (failures-- > 0) throw "disk I/O error";
    });
    const sharing = createTeamSharing(t.core.invoke, { uuid });
    await expect(sharing.pull()).rejects.toBe("disk I/O error");
    expect(t.rosters.size).toBe(1);
    expect(t.registry()["r-1"]!.version).toBe(0); // known, but applied again next time
    expect(t.settings.has("team_last_sync_at")).toBe(false);

    const again = await sharing.pull();
    expect(again.rosters).toBe(1);
    expect(t.rosters.size).toBe(1);
    expect(t.core.named("rosters_update")).toHaveLength(1);
    expect(t.registry()["r-1"]!.version).toBe(2);
  });

  it("keeps a publish's key when it lands during a pull", async () => {
    const t = teamCore();
    const local = await t.core.invoke<number>("rosters_create", { input: { name: "Mine" } });
    answerBundle(t.core, [rosterItem("r-1", 1)]);
    const held = t.core.hold("roster_team_settings_replace");
    const sharing = createTeamSharing(t.core.invoke, { uuid });
    const pulling = sharing.pull();
    await flush();
    expect(held).toHaveLength(1);
    const published = await sharing.publishRoster(local);
    expect(published).toEqual({ version: 1, config_version: 10 });
    held[0]!.resolve(null);
    await pulling;
    const key = Object.keys(t.registry()).find((k) => t.registry()[k]!.local_id === local);
    expect(key).toBeDefined();
    expect(t.registry()[key!]).toEqual({ type: "roster", local_id: local, version: 1, name: "Mine" });

    t.core.on("roster_team_settings_replace", () => null);
    await sharing.publishRoster(local);
    const keys = t.core.named("license_team_sync").filter((c) => c.action === "publish").map((c) => c.itemKey);
    expect(keys).toEqual([key, key]);
  });

  it("publishes a roster's unshared code sets first and lists their keys", async () => {
    const t = teamCore();
    const setId = await t.core.invoke<number>("code_sets_create", { input: { name: "Football", column_count: 2 } });
    const rosterId = await t.core.invoke<number>("rosters_create", { input: { name: "Owls" } });
    t.assignments.set(rosterId, [setId]);
    answerBundle(t.core, []);
    const sharing = createTeamSharing(t.core.invoke, { uuid });
    await sharing.publishRoster(rosterId);
    const [setCall, rosterCall] = t.core.named("license_team_sync");
    expect(setCall).toMatchObject({ action: "publish", itemType: "code_set", name: "Football" });
    expect(rosterCall).toMatchObject({ action: "publish", itemType: "roster", name: "Owls" });
    expect(JSON.parse(rosterCall!.payload as string).code_set_keys).toEqual([setCall!.itemKey]);
    expect(t.registry()[setCall!.itemKey as string]).toEqual({ type: "code_set", local_id: setId, version: 1, name: "Football" });
    await expect(sharing.publishRoster(999)).rejects.toBe("Roster 999 not found");
  });

  it("names pulled code sets apart from local ones", async () => {
    const t = teamCore();
    await t.core.invoke("code_sets_create", { input: { name: "football" } });
    await t.core.invoke("code_sets_create", { input: { name: "Football (team 2)" } });
    answerBundle(t.core, [setItem("a", "Football"), setItem("b", "Hockey")]);
    await createTeamSharing(t.core.invoke, { uuid }).pull();
    expect([...t.sets.values()].map((s) => s.name)).toEqual(["football", "Football (team 2)", "Football (team 3)", "Hockey"]);
    expect(t.core.named("code_sets_create").at(-1)).toMatchObject({ input: { source: "import" } });
  });

  it("runs one pull at a time and drops removed items from the registry", async () => {
    const t = teamCore();
    answerBundle(t.core, [rosterItem("r-1", 1)]);
    const sharing = createTeamSharing(t.core.invoke, { uuid });
    const [a, b] = [sharing.pull(), sharing.pull()];
    expect(await a).toBe(await b);
    expect(t.core.named("license_team_sync")).toHaveLength(1);
    expect(await sharing.lockedIds("roster")).toEqual(new Set([[...t.rosters.keys()][0]]));

    answerBundle(t.core, [], ["r-1", "never-known"]);
    expect((await sharing.pull()).removed).toBe(1);
    expect(t.registry()).toEqual({});
    expect(t.rosters.size).toBe(1); // the local roster stays
    expect(pullSummary({ config_version: 1, rosters: 1, code_sets: 2, templates: 0, destinations: 0, presets: 1, removed: 4 })).toBe(
      "Synced 1 roster, 2 code sets, 1 watermark from the team.",
    );
  });

  it("stores a shared template beside an unlinked local one of its name", async () => {
    const t = teamCore();
    t.settings.set("metadata_templates", JSON.stringify({ Game: { headline: "mine", shotmarkSetId: 4 } }));
    const template: BundleItem = {
      item_type: "template",
      item_key: "t-1",
      version: 2,
      locked: true,
      payload: { v: 1, name: "Game", template: { headline: "team's" } },
    };
    answerBundle(t.core, [template]);
    const sharing = createTeamSharing(t.core.invoke, { uuid });
    expect((await sharing.pull()).templates).toBe(1);
    const stored = JSON.parse(t.settings.get("metadata_templates")!);
    expect(stored.Game).toEqual({ headline: "mine", shotmarkSetId: 4 });
    expect(stored["Game (team)"]).toEqual({ headline: "team's", shotmarkSetId: null, team: { item_key: "t-1", version: 2, locked: true } });
    expect(t.registry()["t-1"]).toMatchObject({ type: "template", local_id: 0, local_name: "Game (team)" });
    expect((await sharing.pull()).templates).toBe(0);

    answerBundle(t.core, [], ["t-1"]);
    await sharing.pull();
    expect(JSON.parse(t.settings.get("metadata_templates")!)["Game (team)"].team).toBeUndefined();

    t.settings.set("metadata_templates", "{not json");
    answerBundle(t.core, [{ ...template, item_key: "t-2" }]);
    await expect(sharing.pull()).rejects.toThrow();
  });

  it("publishes an editor template under its name, so its own next pull updates it in place", async () => {
    const t = teamCore();
    const fields = { values: { headline: "Final" }, apply: { headline: true }, mode: {} };
    t.settings.set("metadata_templates", JSON.stringify({ Game: { ...fields, shotmarkSetId: 3 } }));
    t.core.on("license_team_sync", () => JSON.stringify({ version: 1, config_version: 5 }));
    const sharing = createTeamSharing(t.core.invoke, { uuid });
    const answer = await sharing.publishTemplate("Game", fields);
    const [call] = t.core.named("license_team_sync");
    expect(call).toMatchObject({ action: "publish", itemType: "template", itemKey: answer.item_key, name: "Game" });
    expect(JSON.parse(call!.payload as string)).toEqual({ v: 1, name: "Game", template: fields });
    expect(t.registry()[answer.item_key!]).toMatchObject({ type: "template", local_name: "Game", version: 1 });

    const again = await sharing.publishTemplate("Game", fields);
    expect(again.item_key).toBe(answer.item_key);

    answerBundle(t.core, [
      { item_type: "template", item_key: answer.item_key!, version: 2, locked: false, payload: { v: 1, name: "Game", template: fields } },
    ]);
    await sharing.pull();
    const stored = JSON.parse(t.settings.get("metadata_templates")!);
    expect(Object.keys(stored)).toEqual(["Game"]);
    expect(stored.Game).toMatchObject({ shotmarkSetId: 3, team: { item_key: answer.item_key, version: 2, locked: false } });
  });
});

