import { describe, expect, it } from "vitest";
import { createTeamSharing, readRegistry } from "../../../rosters/teamSharing";
import { createFakeCore } from "../../../test/fakeCore";
import type { FtpDestination } from "./destinations";
import {
  applySharedDestination,
  destinationPayload,
  lockedDestinations,
  registerDestinationSharing,
  type Registry,
  shareToast,
  type SharedItem,
} from "./teamDestinations";

const local: FtpDestination = {
  id: 4,
  name: "Wire",
  host: "ftp.old.example",
  port: 21,
  username: "ann",
  remote_path: "/in",
  max_long_edge: 2048,
  dont_enlarge: true,
  jpeg_quality: 85,
  max_file_size_kb: 0,
  embed_metadata: true,
  secure: false,
  transport: "ftp",
  password_present: true,
  last_tested_at: null,
  last_test_ok: false,
  last_test_error: null,
  sort_index: 3,
  created_at: "",
  updated_at: "",
  watermark_preset_id: null,
  sharpen: "off",
  filename_pattern: "x_{seq}",
  watch_folder: "/watch",
  filename_seq_start: 120,
  filename_seq_mode: "continue",
  local_copy_dir: "/copies",
  local_copy_dated: false,
  parallel_uploads: 2,
};

const item = (destination: Record<string, unknown>, extra: Record<string, unknown> = {}): SharedItem => ({
  item_type: "destination",
  item_key: "k-dest",
  version: 2,
  locked: true,
  payload: { ...destinationPayload(local, "k-mark"), ...extra, destination },
});

const registry: Registry = {
  "k-dest": { type: "destination", local_id: 4, version: 1, name: "Wire" },
  "k-mark": { type: "preset", local_id: 9, version: 1, name: "Logo" },
};

function core(row: FtpDestination | null) {
  const c = createFakeCore();
  c.on("ftp_destinations_get", () => row);
  c.on("ftp_destinations_update", () => null);
  c.on("ftp_destinations_create", () => 11);
  c.on("ftp_destinations_set_password", () => null);
  c.on("ftp_destinations_clear_password", () => null);
  return c;
}

describe("shared destinations", () => {
  it("publishes the shared fields only", () => {
    const p = destinationPayload(local, null);
    expect(Object.keys(p.destination)).toEqual([
      "name", "host", "port", "username", "remote_path", "max_long_edge", "dont_enlarge",
      "jpeg_quality", "max_file_size_kb", "embed_metadata", "secure", "transport", "sharpen",
      "filename_pattern",
    ]);
    expect(p).toMatchObject({ v: 1, watermark_key: null });
    expect(shareToast("Wire", 1, true)).toBe("Wire shared with the team, password included.");
    expect(shareToast("Wire", 1, false)).toBe("Wire shared with the team (no password set).");
    expect(shareToast("Wire", 3, true)).toBe("Wire: team copy updated (v3).");
  });

  it("keeps the local place and numbering, and drops the password when the host changed", async () => {
    const c = core(local);
    const shared = destinationPayload({ ...local, host: "ftp.new.example", sort_index: 0 }, "k-mark");
    expect(await applySharedDestination(c.invoke, item(shared.destination), registry)).toBe(4);
    const update = c.named("ftp_destinations_update")[0].input as Record<string, unknown>;
    expect(update).toMatchObject({
      id: 4,
      host: "ftp.new.example",
      sort_index: 3,
      watch_folder: "/watch",
      filename_seq_start: 120,
      filename_seq_mode: "continue",
      watermark_preset_id: 9,
    });
    // The three keep-fields are left out, so the local copy keeps them.
    for (const kept of ["local_copy_dir", "local_copy_dated", "parallel_uploads"])
      expect(update).not.toHaveProperty(kept);
    expect(c.named("ftp_destinations_clear_password")).toEqual([{ id: 4 }]);
  });

  it.each([
    ["the same host and user", {}, 0],
    ["another user", { username: "bob" }, 1],
  ])("with %s clears %d passwords", async (_what, change, clears) => {
    const c = core(local);
    const shared = destinationPayload({ ...local, ...change }, null);
    await applySharedDestination(c.invoke, item(shared.destination), registry);
    expect(c.named("ftp_destinations_clear_password")).toHaveLength(clears);
  });

  it("stores a shared password, and creates a destination that is gone locally", async () => {
    const c = core(null);
    const shared = destinationPayload({ ...local, host: "ftp.new.example" }, "k-mark");
    const id = await applySharedDestination(
      c.invoke,
      item(shared.destination, { password: "pw" }),
      registry,
    );
    expect(id).toBe(11);
    expect(c.named("ftp_destinations_create")[0].input).toMatchObject({ host: "ftp.new.example" });
    expect(c.named("ftp_destinations_clear_password")).toHaveLength(0);
    expect(c.named("ftp_destinations_set_password")).toEqual([{ id: 11, password: "pw" }]);
  });

  it("locks the destinations the team locked", () => {
    expect(
      lockedDestinations({
        a: { type: "destination", local_id: 1, version: 1, name: "A", locked: true },
        b: { type: "destination", local_id: 2, version: 1, name: "B" },
        c: { type: "preset", local_id: 3, version: 1, name: "C", locked: true },
      }),
    ).toEqual(new Set([1]));
  });
});

describe("destination order of steps", () => {
  it("clears the old password before the host changes, and stops there when that fails", async () => {
    const c = core(local);
    c.on("ftp_destinations_clear_password", () => {
      throw "the secrets store is not open";
    });
    const shared = destinationPayload({ ...local, host: "ftp.new.example" }, null);
    await expect(applySharedDestination(c.invoke, item(shared.destination), registry)).rejects.toBe(
      "the secrets store is not open",
    );
    // The next pull still sees the old host, so it clears the password then.
    expect(c.named("ftp_destinations_update")).toHaveLength(0);
  });

  it("clears a password the flag does not know of, and compares hosts as stored", async () => {
    const c = core({ ...local, password_present: false });
    const moved = destinationPayload({ ...local, host: "ftp.new.example" }, null);
    await applySharedDestination(c.invoke, item(moved.destination), registry);
    expect(c.named("ftp_destinations_clear_password")).toEqual([{ id: 4 }]);

    const d = core(local);
    const padded = destinationPayload({ ...local, host: " ftp.old.example ", username: "ann " }, null);
    await applySharedDestination(d.invoke, item(padded.destination), registry);
    expect(d.named("ftp_destinations_clear_password")).toHaveLength(0);
  });
});

// A core that keeps settings and destinations in memory, for the
// team-sharing module with destinations registered.
function sharingCore() {
  const c = createFakeCore();
  const settings = new Map<string, string>();
  const rows = new Map<number, FtpDestination>();
  let nextId = 20;
  const a = (args: Record<string, unknown>) => args as Record<string, never>;
  c.on("settings_get", (args) => settings.get(a(args).key) ?? null);
  c.on("settings_set", (args) => void settings.set(a(args).key, a(args).value));
  c.on("ftp_destinations_get", (args) => rows.get(a(args).id) ?? null);
  c.on("ftp_destinations_create", (args) => {
    const id = nextId++;
    rows.set(id, { ...local, password_present: false, ...(a(args).input as object), id });
    return id;
  });
  c.on("ftp_destinations_update", (args) => {
    const input = a(args).input as FtpDestination;
    rows.set(input.id, { ...rows.get(input.id)!, ...input });
  });
  c.on("ftp_destinations_set_password", (args) => {
    rows.get(a(args).id)!.password_present = true;
  });
  c.on("ftp_destinations_clear_password", (args) => {
    rows.get(a(args).id)!.password_present = false;
  });
  const sharing = createTeamSharing(c.invoke, { uuid: () => "new-key" });
  registerDestinationSharing(sharing, c.invoke);
  return { c, settings, rows, sharing, registry: () => readRegistry(settings.get("team_items")) };
}

const bundle = (items: SharedItem[]) =>
  JSON.stringify({ config_version: 5, items, removed: [] });

describe("destinations in team sharing", () => {
  it("pulls a shared destination once, and moves it to a new host without the old password", async () => {
    const t = sharingCore();
    const first = item(destinationPayload(local, null).destination, { password: "team pw" });
    t.c.on("license_team_sync", () => bundle([first]));
    expect((await t.sharing.pull()).destinations).toBe(1);
    expect(t.registry()["k-dest"]).toEqual({ type: "destination", local_id: 20, version: 2, name: "Wire", locked: true });
    expect(t.rows.get(20)).toMatchObject({ host: "ftp.old.example", password_present: true });
    expect(await t.sharing.lockedIds("destination")).toEqual(new Set([20]));

    expect((await t.sharing.pull()).destinations).toBe(0);
    expect(t.c.named("ftp_destinations_create")).toHaveLength(1);

    t.rows.get(20)!.sort_index = 7;
    const moved = { ...item(destinationPayload({ ...local, host: "ftp.new.example" }, null).destination), version: 3 };
    t.c.on("license_team_sync", () => bundle([moved]));
    expect((await t.sharing.pull()).destinations).toBe(1);
    expect(t.rows.get(20)).toMatchObject({ host: "ftp.new.example", password_present: false, sort_index: 7 });
    expect(t.c.named("ftp_destinations_create")).toHaveLength(1);
  });

  it("a pull that fails at the password keeps the destination for the next pull", async () => {
    const t = sharingCore();
    t.c.on("ftp_destinations_set_password", () => {
      throw "password store refused";
    });
    t.c.on("license_team_sync", () => bundle([item(destinationPayload(local, null).destination, { password: "pw" })]));
    await expect(t.sharing.pull()).rejects.toBe("password store refused");
    expect(t.registry()["k-dest"]).toMatchObject({ local_id: 20, version: 0 });

    t.c.on("ftp_destinations_set_password", () => null);
    await t.sharing.pull();
    expect(t.c.named("ftp_destinations_create")).toHaveLength(1);
    expect(t.c.named("ftp_destinations_update").map((u) => (u.input as { id: number }).id)).toEqual([20]);
    expect(t.registry()["k-dest"]).toMatchObject({ local_id: 20, version: 2 });
  });

  it("publishes a destination with its password and its watermark's key", async () => {
    const t = sharingCore();
    t.rows.set(4, { ...local, watermark_preset_id: 9 });
    t.settings.set("team_items", JSON.stringify({ "k-mark": { type: "preset", local_id: 9, version: 1, name: "Logo" } }));
    t.c.on("license_team_sync", () => JSON.stringify({ version: 1, config_version: 6 }));
    const answer = await t.sharing.publish("destination", 4);
    expect(answer).toMatchObject({ version: 1, item_key: "new-key" });
    const sent = t.c.named("license_team_sync")[0]!;
    expect(sent).toMatchObject({ action: "publish", itemType: "destination", itemKey: "new-key", name: "Wire", attachFtpPasswordFor: 4 });
    expect(JSON.parse(sent.payload as string)).toEqual(destinationPayload(local, "k-mark"));
    expect(t.registry()["new-key"]).toEqual({ type: "destination", local_id: 4, version: 1, name: "Wire" });
    expect(t.settings.get("team_config_version")).toBe("6");

    t.rows.set(5, { ...local, id: 5, password_present: false });
    await t.sharing.publish("destination", 5);
    expect(t.c.named("license_team_sync")[1]).not.toHaveProperty("attachFtpPasswordFor");
  });

  it("publishes an unshared watermark first, and refuses what cannot be shared", async () => {
    const t = sharingCore();
    t.rows.set(4, { ...local, watermark_preset_id: 9 });
    t.c.on("license_team_sync", () => JSON.stringify({ version: 1, config_version: 6 }));
    await expect(t.sharing.publish("destination", 4)).rejects.toBe("Sharing preset items is not available in this build");
    await expect(t.sharing.publish("destination", 8)).rejects.toBe("Destination 8 not found");
    expect(t.c.named("license_team_sync")).toHaveLength(0);

    let keys = 0;
    const keyed = createTeamSharing(t.c.invoke, { uuid: () => `key-${++keys}` });
    registerDestinationSharing(keyed, t.c.invoke);
    keyed.registerPublisher("preset", async () => ({ name: "Logo", payload: { v: 1, kind: "watermark" } }));
    await keyed.publish("destination", 4);
    const sent = t.c.named("license_team_sync");
    expect(sent.map((s) => s.itemType)).toEqual(["preset", "destination"]);
    expect(JSON.parse(sent[1]!.payload as string).watermark_key).toBe("key-1");
  });
});
