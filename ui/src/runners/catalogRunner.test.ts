import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../test/fakeCore";
import {
  autoBackupMessage,
  CATALOG_BUSY,
  CATALOG_FILE_ERRORS,
  createCatalogRunner,
  ingestSummary,
  metaRefreshMessage,
  regenerateMessage,
} from "./catalogRunner";

let core: FakeCore;
let page: ReturnType<typeof fakeRunnerEnv>;

const ingestResult = (over = {}) => ({
  volume_label: "CARD",
  new_assets: 3,
  existing_assets: 1,
  skipped_unchanged: 0,
  pruned_missing: 0,
  derivative_errors: [],
  hash_errors: [],
  cancelled: false,
  ...over,
});
const nothingFlushed = {
  assets_flushed: 0,
  fields_written: 0,
  skipped_offline: 0,
  failed: 0,
  held_conflicts: 0,
  cancelled: false,
};

function runner() {
  const r = createCatalogRunner(page.env);
  r.attach();
  return r;
}

beforeEach(() => {
  vi.useFakeTimers();
  core = createFakeCore();
  page = fakeRunnerEnv(core);
  core.on("backup_info", () => ({ restore_staged: false }));
  core.on("app_command_names", () => ["backup_info"]);
  core.on("catalog_ingest_cancel", () => null);
});
afterEach(() => vi.useRealTimers());

describe("the catalog task runner", () => {
  it("runs one task at a time and lines up folder ingests", async () => {
    const regen = core.hold("catalog_regenerate_previews");
    const ingests = core.hold("catalog_ingest");
    const r = runner();
    void r.startRegenerate(false);
    await flush();
    void r.start({ root: "/x", label: "X" });
    void r.startMetaRefresh(false);
    r.startMany([
      { root: "/a", label: "A" },
      { root: "/b", label: "B" },
    ]);
    expect(page.shown).toEqual([
      ["A catalog ingest is already running — watch the tasks tray.", "info"],
      [CATALOG_BUSY, "info"],
      ["Queued 2 folders — ingests run one at a time.", "info"],
    ]);
    expect(r.state.get().isRunning).toBe(true);

    regen[0].resolve({ regenerated: 4, preview_dim: 2048, preview_quality: 82, errors: 0 });
    await flush();
    expect(ingests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ingests.map((i) => i.args)).toEqual([{ root: "/a" }]);
    ingests[0].resolve(ingestResult());
    await vi.advanceTimersByTimeAsync(1);
    expect(ingests.map((i) => i.args)).toEqual([{ root: "/a" }, { root: "/b" }]);
    ingests[1].resolve(ingestResult({ cancelled: true }));
    await vi.advanceTimersByTimeAsync(1);
    expect(page.shown.slice(3)).toEqual([
      ["Regenerated 4 previews at 2048px q82", "success"],
      ["Cataloged CARD: 3 new, 1 already known", "success"],
      ["Catalog ingest cancelled · B — kept 3 new, 1 already known", "info"],
    ]);
    expect(page.raised.filter((e) => e.name === "vyn:catalog-ingest-done")).toHaveLength(3);
    expect(r.state.get()).toEqual({ isRunning: false, progress: null, restoreStaged: false });
  });

  it("catalogs several folders back-to-back", async () => {
    core.on("catalog_ingest", () => ingestResult());
    runner().startMany([
      { root: "/a", label: "A" },
      { root: "/b", label: "B" },
      { root: "/c", label: "C" },
    ]);
    await vi.advanceTimersByTimeAsync(5);
    expect(core.named("catalog_ingest")).toEqual([{ root: "/a" }, { root: "/b" }, { root: "/c" }]);
    expect(page.shown[0]).toEqual([
      "Cataloging 3 folders back-to-back — watch the tasks tray.",
      "info",
    ]);
    expect(page.shown).toHaveLength(4);
  });

  it("a queued ingest waits for a task started before its turn came", async () => {
    const regen = core.hold("catalog_regenerate_previews");
    const refresh = core.hold("catalog_refresh_metadata");
    const ingests = core.hold("catalog_ingest");
    core.on("catalog_flush_pending", () => nothingFlushed);
    const r = runner();
    void r.startRegenerate(false);
    await flush();
    r.startMany([{ root: "/a", label: "A" }]);
    regen[0].resolve({ regenerated: 0, preview_dim: 2048, preview_quality: 80, errors: 0 });
    await flush();
    // The slot is free, but the queued ingest has not had its turn yet.
    void r.startMetaRefresh(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ingests).toHaveLength(0);
    refresh[0].resolve({ refreshed: 0, unchanged: 0, errors: 0, cancelled: false });
    await vi.advanceTimersByTimeAsync(1);
    expect(ingests.map((i) => i.args)).toEqual([{ root: "/a" }]);
    expect(page.shown.map(([text]) => text)).toEqual([
      "Queued 1 folder — ingests run one at a time.",
      "Regenerated 0 previews at 2048px q80",
      "Metadata sync — 0 updated, 0 re-read unchanged",
    ]);
  });

  it("cancels through the core and shows progress of the current task", async () => {
    core.hold("catalog_ingest");
    const r = runner();
    void r.start({ root: "/a", label: "Game" });
    await flush();
    core.emit("catalog-ingest-progress", { phase: "ingest", done: 5, total: 20, current: "x" });
    expect(page.task("Catalog · Game")).toMatchObject({ progress: 0.25, detail: "5 of 20" });
    expect(r.state.get().progress).toMatchObject({ done: 5, total: 20 });
    page.task("Catalog · Game")!.onCancel!();
    expect(page.task("Catalog · Game · cancelling…")).toBeDefined();
    expect(core.named("catalog_ingest_cancel")).toEqual([{}]);
  });

  it("ignores progress with no current task, and a total of 0 leaves the tray entry as it was", async () => {
    const ingests = core.hold("catalog_ingest");
    const r = runner();
    core.emit("catalog-ingest-progress", { phase: "scan", done: 1, total: 2, current: "" });
    expect(r.state.get().progress).toBeNull();
    void r.start({ root: "/a", label: "Game" });
    await flush();
    core.emit("catalog-ingest-progress", { phase: "scan", done: 0, total: 0, current: "" });
    expect(r.state.get().progress).toMatchObject({ phase: "scan", total: 0 });
    expect(page.task("Catalog · Game")?.progress).toBeUndefined();
    expect(page.task("Catalog · Game")?.detail).toBeUndefined();
    ingests[0].resolve(ingestResult());
    await flush();
    core.emit("catalog-ingest-progress", { phase: "done", done: 2, total: 2, current: "" });
    expect(r.state.get().progress).toBeNull();
    expect(page.task("Catalog · Game")?.progress).not.toBe(1);
  });

  it.each<[string, (r: ReturnType<typeof runner>) => Promise<unknown>, string, string, string]>([
    ["regenerate", (r) => r.startRegenerate(true), "catalog_regenerate_previews",
      "Catalog · regenerating previews", "Regenerate failed: boom"],
    ["move", (r) => r.startMoveStore("/d"), "catalog_move_derivatives",
      "Catalog · moving preview store", "Move failed — store unchanged: boom"],
    ["write-back", (r) => r.startFlush(), "catalog_flush_pending",
      "Catalog · writing back edits", "Write-back failed: boom"],
    ["metadata sync", (r) => r.startMetaRefresh(), "catalog_refresh_metadata",
      "Catalog · syncing metadata", "Metadata sync failed: boom"],
    ["prune", (r) => r.startPrune(1, true), "catalog_prune_missing",
      "Catalog · forgetting missing files", "Find missing files failed: boom"],
  ])("a failed %s fails its tray entry and toasts", async (_, run, command, name, text) => {
    core.on("catalog_flush_pending", () => nothingFlushed);
    core.on(command, () => Promise.reject("boom"));
    const r = runner();
    await run(r);
    expect(page.task(name)).toMatchObject({ status: "error", error: "boom" });
    expect(page.shown).toEqual([[text, "error"]]);
    expect(r.state.get()).toMatchObject({ isRunning: false, progress: null });
  });

  it("fails the task with the error text", async () => {
    core.on("catalog_ingest", () => Promise.reject("drive gone"));
    const r = runner();
    await r.start({ root: "/a", label: "Game" });
    expect(page.task("Catalog · Game")).toMatchObject({ status: "error", error: "drive gone" });
    expect(page.shown).toEqual([["Catalog ingest failed · Game: drive gone", "error"]]);
    expect(r.state.get().isRunning).toBe(false);
  });

  it("an automatic sync that changed nothing shows no toast; a manual one does", async () => {
    core.on("catalog_flush_pending", () => nothingFlushed);
    core.on("catalog_refresh_metadata", () => ({
      refreshed: 0, unchanged: 12, skipped_current: 0, skipped_offline: 0, errors: 0, cancelled: false,
    }));
    const r = runner();
    await r.startMetaRefresh(false, { auto: true });
    expect(page.task("Catalog · auto-syncing metadata")?.status).toBe("success");
    expect(page.shown).toEqual([]);
    await r.startMetaRefresh(true);
    expect(core.named("catalog_refresh_metadata")).toEqual([{ force: false }, { force: true }]);
    expect(page.shown).toEqual([["Metadata sync — 0 updated, 12 re-read unchanged", "success"]]);
  });

  const refreshed = (over = {}) => ({
    refreshed: 0, unchanged: 0, skipped_current: 0, skipped_offline: 0, errors: 0, cancelled: false, ...over,
  });
  it.each<[string, boolean, () => unknown, () => unknown, [string, string][], number]>([
    ["auto, something refreshed", true, () => nothingFlushed, () => refreshed({ refreshed: 2 }),
      [["Metadata sync — 2 updated, 0 re-read unchanged", "success"]], 1],
    ["auto, with errors", true, () => nothingFlushed, () => refreshed({ errors: 1 }),
      [["Metadata sync — 0 updated, 0 re-read unchanged · 1 errors", "info"]], 0],
    ["auto, cancelled", true, () => nothingFlushed, () => refreshed({ cancelled: true }),
      [["Metadata sync cancelled — 0 updated so far", "success"]], 0],
    ["manual, the write-back fails", false, () => Promise.reject("exiftool missing"), () => refreshed({ unchanged: 3 }),
      [["Write-back failed: exiftool missing", "error"], ["Metadata sync — 0 updated, 3 re-read unchanged", "success"]], 0],
    ["auto, the core's slot is taken", true, () => Promise.reject(CATALOG_BUSY), () => Promise.reject(CATALOG_BUSY),
      [], 0],
    ["auto, a write-back that did nothing", true, () => ({ ...nothingFlushed, skipped_offline: 2 }), () => refreshed(),
      [], 0],
  ])("metadata sync: %s", async (_, auto, flushAnswer, refreshAnswer, toasts, done) => {
    core.on("catalog_flush_pending", flushAnswer);
    core.on("catalog_refresh_metadata", refreshAnswer);
    await runner().startMetaRefresh(false, { auto });
    expect(core.named("catalog_refresh_metadata")).toEqual([{ force: false }]);
    expect(page.shown).toEqual(toasts);
    expect(page.raised.filter((e) => e.name === "vyn:catalog-ingest-done")).toHaveLength(done);
  });

  it("automatic starts keep quiet about a busy slot", async () => {
    core.hold("catalog_ingest");
    const r = runner();
    void r.start({ root: "/a", label: "A" });
    await flush();
    await r.startMetaRefresh(false, { auto: true });
    await r.startFlush({ auto: true });
    expect(await r.runAutoBackup(false)).toBeNull();
    expect(page.shown).toEqual([]);
    expect(await r.runAutoBackup(true)).toBeNull();
    expect(page.shown).toEqual([[CATALOG_BUSY, "info"]]);
  });

  it("an automatic write-back refused by the core's own slot is not toasted", async () => {
    core.on("catalog_flush_pending", () => Promise.reject(CATALOG_BUSY));
    const r = runner();
    await r.startFlush({ auto: true });
    expect(page.shown).toEqual([]);
    await r.startFlush();
    expect(page.shown).toEqual([[`Write-back failed: ${CATALOG_BUSY}`, "error"]]);
  });

  it.each([
    [{ ...nothingFlushed }, true, [["No queued edits to write.", "info"]], []],
    [{ ...nothingFlushed }, false, [], []],
    [{ ...nothingFlushed, skipped_offline: 1 }, true,
      [["1 photo waiting — connect the drive to write these edits", "info"]], []],
    [{ ...nothingFlushed, assets_flushed: 1, fields_written: 1 }, false,
      [["Wrote 1 edit to 1 photo", "success"]], ["flush", "done"]],
    [{ ...nothingFlushed, assets_flushed: 2, fields_written: 5, skipped_offline: 3, failed: 1, cancelled: true }, true,
      [["Wrote 5 edits to 2 photos · 3 still waiting for a drive · 1 failed (kept queued) · cancelled partway", "info"]],
      ["flush", "done"]],
    [{ ...nothingFlushed, failed: 2 }, true,
      [["Write-back failed for 2 photos — kept queued, see Pending Edits", "error"]], ["flush"]],
    [{ ...nothingFlushed, held_conflicts: 1, skipped_offline: 4 }, true,
      [["Edits on 1 photo need your review — Pending Edits on the Catalog page", "info"]], ["flush"]],
  ])("write-back %j (manual %s)", async (answer, manual, toasts, events) => {
    core.on("catalog_flush_pending", () => answer);
    await runner().startFlush({ auto: !manual });
    expect(page.shown).toEqual(toasts);
    expect(page.raised.map((e) => (e.name === "vyn:catalog-ingest-done" ? "done" : (e.detail as { reason: string }).reason))).toEqual(events);
  });

  it("reads a staged restore at start and follows staging and discarding", async () => {
    core.on("backup_info", () => ({ restore_staged: true }));
    const r = runner();
    await flush();
    expect(r.state.get().restoreStaged).toBe(true);

    core.on("backup_discard_staged", () => null);
    await r.discardStagedRestore();
    expect(r.state.get().restoreStaged).toBe(false);

    core.on("catalog_restore_stage", () => ({ had_manifest: true, headshot_files: 40, preview_files: 0, cancelled: false }));
    expect(await r.startRestore("/b/Lumora-Backup-1")).toBe(true);
    core.on("catalog_restore_stage", () => ({ had_manifest: false, headshot_files: 0, preview_files: 0, cancelled: false }));
    expect(await r.startRestore("/b/old.db")).toBe(true);
    core.on("catalog_restore_stage", () => ({ cancelled: true }));
    expect(await r.startRestore("/b/x")).toBe(false);
    core.on("catalog_restore_stage", () => Promise.reject("not a backup"));
    expect(await r.startRestore("/b/y")).toBe(false);
    expect(r.state.get().restoreStaged).toBe(true);
    expect(page.shown).toEqual([
      ["Staged restore discarded — nothing was changed.", "success"],
      ["Restore staged — relaunch Lumora to finish. 40 headshot files are waiting.", "success"],
      ["Restore staged — relaunch Lumora to finish. (Older .db-only backup — headshots aren't included.)", "success"],
      ["Restore cancelled — nothing was changed.", "info"],
      ["Restore failed: not a backup", "error"],
    ]);
  });

  it("a failed backup_info leaves no restore staged", async () => {
    core.on("backup_info", () => Promise.reject("no data folder"));
    const r = runner();
    await flush();
    expect(r.state.get().restoreStaged).toBe(false);
  });

  it("does not ask a core without backups whether a restore is staged", async () => {
    core.on("backup_info", () => ({ restore_staged: true }));
    core.on("app_command_names", () => ["catalog_ingest"]);
    const r = runner();
    await flush();
    expect(core.named("backup_info")).toEqual([]);
    expect(r.state.get().restoreStaged).toBe(false);
  });

  it("an automatic backup that fails answers the failed outcome", async () => {
    core.on("auto_backup_run", () => Promise.reject("disk full"));
    const r = runner();
    expect(await r.runAutoBackup(false)).toEqual({ ran: null, skipped: "failed", pruned: 0, dest_dir: null });
    expect(page.task("Catalog · automatic backup")).toMatchObject({ status: "error", error: "disk full" });
    expect(page.shown).toEqual([["Automatic backup failed: disk full", "error"]]);
  });

  it.each([
    ["drive not connected", true, [["Backup drive isn't connected.", "info"]]],
    ["unchanged", true, [["Nothing changed since the last backup.", "info"]]],
    ["recent", true, [["Backup skipped: recent", "info"]]],
    ["unchanged", false, []],
    ["disabled", false, []],
  ])("a skipped backup (%s, forced %s)", async (skipped, force, toasts) => {
    core.on("auto_backup_run", () => ({ ran: null, skipped, pruned: 0, dest_dir: null }));
    await runner().runAutoBackup(force);
    expect(page.shown).toEqual(toasts);
    // An automatic run that backed nothing up leaves no "✓ … automatic backup" in the tray.
    if (force) expect(page.task("Catalog · backing up")?.status).toBe("success");
    else expect(page.task("Catalog · automatic backup")).toBeUndefined();
  });

  it("a manual backup reports previews only when included", async () => {
    core.on("catalog_backup", () => ({
      db_bytes: 52_428_800, headshot_files: 1200, preview_files: 10, preview_bytes: 1610612736,
      preview_skipped: 900, preview_removed: 2, cancelled: true,
    }));
    const r = runner();
    await r.startBackup("/b", true);
    await r.startBackup("/b", false);
    expect(page.shown).toEqual([
      ["Backed up — 50 MB database + 1,200 headshot files · previews: 10 added (1.5 GB), 900 already there, 2 removed · previews sync cancelled partway", "success"],
      ["Backed up — 50 MB database + 1,200 headshot files", "success"],
    ]);
    expect(core.named("catalog_backup")).toEqual([
      { destDir: "/b", includePreviews: true },
      { destDir: "/b", includePreviews: false },
    ]);
  });

  it("a manual backup with unreadable headshots says it is incomplete and names them", async () => {
    core.on("catalog_backup", () => ({
      db_bytes: 52_428_800, headshot_files: 7, cancelled: false,
      missing: ["thumbnails/03", "ref_thumbs", "thumbnails/a.jpg", "thumbnails/b.jpg"],
    }));
    await runner().startBackup("/b", false);
    expect(page.shown).toEqual([
      ["Backed up — 50 MB database + 7 headshot files · incomplete — couldn't read thumbnails/03, ref_thumbs, thumbnails/a.jpg and 1 more", "info"],
    ]);
  });

  it("moves the preview store", async () => {
    core.on("catalog_move_derivatives", () => ({ files_moved: 300, bytes_moved: 2147483648, new_dir: "/d/p", old_removed: false, cancelled: false }));
    await runner().startMoveStore("/d/p");
    expect(page.shown).toEqual([
      ["Preview store moved — 300 files (2.0 GB) now at /d/p · old folder couldn't be removed — safe to delete by hand", "success"],
    ]);
  });

  it.each([
    [{ files_moved: 0, bytes_moved: 0, new_dir: "/d/p", old_removed: false, cancelled: true },
      "Move cancelled — the store stays where it was; partial copies were cleaned up."],
    [{ files_moved: 1500, bytes_moved: 1_352_914_698, new_dir: "/d/p", old_removed: true, cancelled: false },
      "Preview store moved — 1,500 files (1.3 GB) now at /d/p"],
  ])("a move store answer %#", async (answer, text) => {
    core.on("catalog_move_derivatives", () => answer);
    await runner().startMoveStore("/d/p");
    expect(core.named("catalog_move_derivatives")).toEqual([{ dest: "/d/p" }]);
    expect(page.shown).toEqual([[text, "success"]]);
    expect(page.raised.map((e) => e.name)).toEqual(["vyn:catalog-ingest-done"]);
  });

  it("a prune answers the command's result, or none", async () => {
    core.on("catalog_prune_missing", () => ({ missing: 3 }));
    const r = runner();
    expect(await r.startPrune(4, false)).toEqual({ missing: 3 });
    expect(page.task("Catalog · checking for missing files")).toBeDefined();
    core.on("catalog_prune_missing", () => Promise.reject("offline"));
    expect(await r.startPrune(4, true)).toBeNull();
    expect(page.shown).toEqual([["Find missing files failed: offline", "error"]]);
  });
});

describe("an ingest with file errors", () => {
  it("says how many and offers their list, which Show Files raises for the frame", async () => {
    const errors = ["/card/DCIM/bad.jpg: decode failed", "/card/DCIM/cut.NEF: short read"];
    core.on("catalog_ingest", () => ingestResult({ derivative_errors: [errors[0]], hash_errors: [errors[1]] }));
    runner().startMany([{ root: "/card/DCIM", label: "DCIM" }]);
    await vi.advanceTimersByTimeAsync(5);
    expect(page.shown).toEqual([["Cataloged CARD: 3 new, 1 already known · 2 file errors", "info"]]);
    const toast = page.toasts.toasts().find((t) => t.message.includes("2 file errors"));
    expect(toast?.action?.label).toBe("Show Files");
    toast!.action!.onClick();
    expect(page.raised.filter((e) => e.name === CATALOG_FILE_ERRORS)).toEqual([
      { name: CATALOG_FILE_ERRORS, detail: { label: "DCIM", unpreviewed: [errors[0]], uncatalogued: [errors[1]] } },
    ]);
  });
});

describe("catalog messages", () => {
  it.each([
    [{ new_assets: 1200, existing_assets: 0 }, "1200 new, 0 already known"],
    [
      { new_assets: 12000, existing_assets: 3400, skipped_unchanged: 1500, pruned_missing: 2000, derivative_errors: Array(1000).fill("x"), hash_errors: ["y"] },
      "12000 new, 3400 already known · 1,500 unchanged (fast-skipped) · 2,000 no longer on the drive (forgotten) · 1,001 file errors",
    ],
    [
      { new_assets: 1, existing_assets: 2, skipped_unchanged: 3, pruned_missing: 4, derivative_errors: ["a"], hash_errors: ["b", "c"] },
      "1 new, 2 already known · 3 unchanged (fast-skipped) · 4 no longer on the drive (forgotten) · 3 file errors",
    ],
    [{ new_assets: 1, existing_assets: 0, hash_errors: ["a"] }, "1 new, 0 already known · 1 file error"],
  ])("ingest summary %#", (r, text) => expect(ingestSummary(r)).toBe(text));

  it.each([
    [{ regenerated: 2, cancelled: true, skipped_offline: 1 }, ["Regenerate cancelled — 2 done · 1 on unplugged drives", "success"]],
    [{ regenerated: 1, preview_dim: 1600, preview_quality: 80, skipped_current: 9, errors: 2 },
      ["Regenerated 1 previews at 1600px q80 · 9 already at these settings · 2 errors", "info"]],
    [{ regenerated: 1200, preview_dim: 3072, preview_quality: 85, skipped_current: 0, skipped_offline: 0, errors: 0, cancelled: false },
      ["Regenerated 1,200 previews at 3072px q85", "success"]],
  ])("regenerate %#", (r, out) => expect(regenerateMessage(r)).toEqual(out));

  it.each([
    [{ refreshed: 3, cancelled: true, errors: 1 }, ["Metadata sync cancelled — 3 updated so far · 1 errors", "info"]],
    [{ refreshed: 5, unchanged: 2, skipped_current: 7, skipped_offline: 1 },
      ["Metadata sync — 5 updated, 2 re-read unchanged · 7 skipped (unchanged since last sync) · 1 on unplugged drives", "success"]],
  ])("metadata sync %#", (r, out) => expect(metaRefreshMessage(r)).toEqual(out));

  it.each([
    [{ ran: { db_bytes: 3_670_016, headshot_files: 12 }, skipped: null, pruned: 1, dest_dir: "/b" },
      "Backed up — 4 MB database + 12 headshot files · 1 old backup removed"],
    [{ ran: { db_bytes: 0, preview_files: 3, preview_removed: 0, cancelled: true }, skipped: null, pruned: 2, dest_dir: "/b" },
      "Previews synced · previews 3 added, 0 removed · 2 old backups removed · cancelled partway"],
    [{ ran: { db_bytes: 3_670_016, headshot_files: 12, missing: ["thumbnails/03"] }, skipped: null, pruned: 0, dest_dir: "/b" },
      "Backed up — 4 MB database + 12 headshot files · incomplete — couldn't read thumbnails/03"],
  ])("automatic backup %#", (o, text) => expect(autoBackupMessage(o)).toBe(text));
});
