import { describe, expect, it } from "vitest";
import { createFakeCore } from "../../../test/fakeCore";
import type { FtpDestination } from "./destinations";
import {
  applySharedDestination,
  destinationPayload,
  lockedDestinations,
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
