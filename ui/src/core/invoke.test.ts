import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The fake core: answers the roster reads and records every call.
const calls: { name: string; args: Record<string, unknown> }[] = [];
let settle: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("./bridge", () => ({
  invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const answer = settle[name];
    if (!answer) throw `unknown command: ${name}`;
    return answer(args);
  }),
  listen: vi.fn(() => () => {}),
}));

const {
  invoke,
  isRosterWrite,
  setFieldRosterBuilder,
  scheduleFieldRosterCacheRefresh,
} = await import("./invoke");

const rewrites = () => calls.filter((c) => c.name === "settings_set");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-07T14:05:09Z"));
  calls.length = 0;
  settle = {
    rosters_list: () => [{ id: 7, name: "Varsity" }],
    roster_rows_list: ({ rosterId }) => [{ roster: rosterId, shortcode: "a1" }],
    roster_team_settings_list: () => [{ team_name: "Home" }],
    roster_rows_update: () => ({ updated: 1 }),
    roster_rows_delete: () => null,
    rosters_delete: () => null,
    rosters_create: () => 8,
    rosters_get: () => ({ id: 7 }),
    settings_set: () => null,
  };
  setFieldRosterBuilder((roster, rows, teams) => ({
    column_info: [{ index: 0, preset_value: String(roster.name) }],
    rows: rows.map(() => ({
      shortcode: "a1",
      cells: ["", "", "", "", ""],
      is_common_code: false,
      jersey: "",
      name: `${teams.length} team`,
      team: "",
      position: "",
      person: null,
    })),
  }));
});

afterEach(() => {
  vi.useRealTimers();
  setFieldRosterBuilder(null);
});

describe("isRosterWrite", () => {
  const writes = [
    "rosters_create",
    "rosters_update",
    "rosters_delete",
    "rosters_set_archived",
    "rosters_mark_fetched",
    "rosters_mark_imported",
    "rosters_export_tsv",
    "rosters_export_xlsx",
    "roster_rows_replace",
    "roster_rows_update",
    "roster_rows_delete",
    "roster_templates_create",
    "roster_templates_update",
    "roster_templates_delete",
    "roster_team_settings_replace",
    "roster_code_set_assignments_for_roster",
    "roster_code_set_assignments_replace_for_roster",
    "folder_roster_bindings_upsert",
    "roster_custom_code_update",
    "roster_custom_codes_replace",
  ];
  const others = [
    "rosters_list",
    "rosters_get",
    "roster_rows_list",
    "roster_templates_get",
    "roster_templates_list",
    "roster_team_settings_list",
    "roster_linecast_leagues",
    "roster_linecast_roster",
    "roster_linecast_teams",
    "roster_binding_upsert",
    "roster_effective_for_folder",
    "roster_import_read",
    "roster_version_get",
    "roster_versions_list",
    "code_sets_update",
    "settings_set",
    "xrosters_create",
    "roster_code_sets_export",
    "roster_code_setx_update",
    "folder_roster_bindings_list",
    "roster_custom_codes_get",
  ];
  it.each(writes)("%s rebuilds the cache", (name) =>
    expect(isRosterWrite(name)).toBe(true),
  );
  it.each(others)("%s does not", (name) =>
    expect(isRosterWrite(name)).toBe(false),
  );
});

describe("invoke", () => {
  it("passes results and error texts on unchanged", async () => {
    await expect(invoke("rosters_create", { name: "JV" })).resolves.toBe(8);
    await expect(invoke("nope")).rejects.toBe("unknown command: nope");
    expect(calls.map((c) => c.name)).toEqual(["rosters_create", "nope"]);
  });

  it("rebuilds the field roster cache once, 1.5 s after the last of two edits 1 s apart", async () => {
    await invoke("roster_rows_update", { id: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    await invoke("roster_rows_update", { id: 2 });
    await vi.advanceTimersByTimeAsync(1499);
    expect(rewrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(rewrites()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(rewrites()).toHaveLength(1);

    expect(calls.map((c) => c.name)).toEqual([
      "roster_rows_update",
      "roster_rows_update",
      "rosters_list",
      "roster_rows_list",
      "roster_team_settings_list",
      "settings_get",
      "settings_set",
    ]);
    expect(calls[3].args).toEqual({ rosterId: 7 });
    expect(calls[4].args).toEqual({ rosterId: 7 });
    const { key, value } = rewrites()[0].args as { key: string; value: string };
    expect(key).toBe("field_roster_cache");
    expect(JSON.parse(value)).toEqual({
      v: 1,
      generated_at: "2026-03-07T14:05:11.500Z",
      rosters: {
        "7": {
          column_info: [{ index: 0, preset_value: "Varsity" }],
          rows: [
            expect.objectContaining({
              shortcode: "a1",
              name: "1 team",
              person: null,
            }),
          ],
        },
      },
    });
  });

  it("does not rebuild after reads or failed writes", async () => {
    await invoke("rosters_get", { id: 7 });
    settle.rosters_update = () => {
      throw "Roster not found";
    };
    await expect(invoke("rosters_update", { id: 9 })).rejects.toBe(
      "Roster not found",
    );
    await vi.advanceTimersByTimeAsync(5000);
    expect(rewrites()).toHaveLength(0);
  });

  it("runs one rebuild at a time and one more 200 ms after a request during it", async () => {
    let release!: () => void;
    settle.rosters_list = () =>
      new Promise((resolve) => {
        release = () => resolve([]);
      });
    scheduleFieldRosterCacheRefresh(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.filter((c) => c.name === "rosters_list")).toHaveLength(1);

    await invoke("roster_rows_delete", { id: 3 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.filter((c) => c.name === "rosters_list")).toHaveLength(1);

    settle.rosters_list = () => [];
    release();
    await vi.advanceTimersByTimeAsync(199);
    expect(rewrites()).toHaveLength(1);
    expect(calls.filter((c) => c.name === "rosters_list")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rewrites()).toHaveLength(2);
  });

  it("logs a failed rebuild to the console only", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    settle.roster_rows_list = () => {
      throw "database is locked";
    };
    await invoke("rosters_delete", { id: 7 });
    await vi.advanceTimersByTimeAsync(1500);
    expect(error).toHaveBeenCalledWith(
      "field roster cache:",
      "database is locked",
    );
    expect(rewrites()).toHaveLength(0);
    error.mockRestore();
  });

  // What the stored cache holds, and whether a rebuild over it writes.
  const sameRosters = {
    "7": {
      column_info: [{ index: 0, preset_value: "Varsity" }],
      rows: [
        {
          shortcode: "a1",
          cells: ["", "", "", "", ""],
          is_common_code: false,
          jersey: "",
          name: "1 team",
          team: "",
          position: "",
          person: null,
        },
      ],
    },
  };
  const stored = (rosters: unknown) =>
    JSON.stringify({ v: 1, generated_at: "2026-03-01T08:00:00.000Z", rosters });
  it.each([
    ["the same rosters", false, stored(sameRosters)],
    [
      "another name in a row",
      true,
      stored({ "7": { ...sameRosters["7"], rows: [{ ...sameRosters["7"].rows[0], name: "2 team" }] } }),
    ],
    ["a roster fewer", true, stored({})],
    ["no cache yet", true, null],
    ["unreadable text", true, "{not json"],
    ["another version", true, JSON.stringify({ v: 2, rosters: sameRosters })],
  ])("over a stored cache with %s, a rebuild writes: %s", async (_, writes, value) => {
    settle.settings_get = ({ key }) => (key === "field_roster_cache" ? value : null);
    scheduleFieldRosterCacheRefresh(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(rewrites()).toHaveLength(writes ? 1 : 0);
  });

  it("writes the cache when the stored one cannot be read", async () => {
    settle.settings_get = () => {
      throw "database is locked";
    };
    scheduleFieldRosterCacheRefresh(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(rewrites()).toHaveLength(1);
  });

  it("writes nothing until the rosters screens install the row builder", async () => {
    setFieldRosterBuilder(null);
    await invoke("rosters_create", { name: "JV" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.map((c) => c.name)).toEqual(["rosters_create"]);
  });
});
