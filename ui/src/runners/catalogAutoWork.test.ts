import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { raise } from "../core/windowBus";
import { createCardWatcher } from "../app/notices/cardWatcher";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../test/fakeCore";
import { installFakeWindow } from "../test/fakeWindow";
import {
  AUTO_BACKUP_COMMANDS,
  AUTO_FLUSH_COMMANDS,
  AUTO_SYNC_COMMANDS,
  startCatalogAutoWork,
  type CatalogAutoTarget,
} from "./catalogAutoWork";
import { createCatalogRunner, type AutoBackupOutcome } from "./catalogRunner";

let core: FakeCore;
let stop: (() => void) | null;
let online: number[];
let autoSync: string | null;
let built: string[];

function target(backup: () => AutoBackupOutcome | null = () => null) {
  const calls: string[] = [];
  const t: CatalogAutoTarget = {
    runAutoBackup: async (force) => {
      calls.push(`backup ${force}`);
      return backup();
    },
    startMetaRefresh: async (force, options) =>
      void calls.push(`sync ${force} ${options.auto}`),
    startFlush: async (options) => void calls.push(`flush ${options.auto}`),
  };
  return { t, calls };
}

const outcome = (skipped: string | null): AutoBackupOutcome => ({
  ran: skipped ? null : {},
  skipped,
  pruned: 0,
  dest_dir: null,
});

const seconds = (s: number) => vi.advanceTimersByTimeAsync(s * 1000);

beforeEach(() => {
  vi.useFakeTimers();
  installFakeWindow();
  core = createFakeCore();
  online = [];
  autoSync = null;
  built = [
    ...AUTO_BACKUP_COMMANDS,
    ...AUTO_SYNC_COMMANDS,
    ...AUTO_FLUSH_COMMANDS,
  ];
  core.on("app_command_names", () => built);
  core.on("catalog_volumes", () => [
    { id: 1, is_online: online.includes(1) },
    { id: 2, is_online: online.includes(2) },
  ]);
  core.on("settings_get", ({ key }) => (key === "catalog_auto_sync" ? autoSync : null));
  stop = null;
});
afterEach(() => {
  stop?.();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the automatic backup", () => {
  it("runs 15 s after start, and retries a busy one every 60 s at most 5 times", async () => {
    const { t, calls } = target(() => null);
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(14.9);
    expect(calls).toEqual([]);
    await seconds(0.1);
    expect(calls).toEqual(["backup false"]);
    await seconds(59);
    expect(calls).toHaveLength(1);
    await seconds(1);
    expect(calls).toHaveLength(2);
    await seconds(60 * 10);
    expect(calls).toHaveLength(6);
  });

  it.each([
    ["skipped busy", outcome("busy"), 6],
    ["ran", outcome(null), 1],
    ["skipped unchanged", outcome("unchanged"), 1],
    ["failed", outcome("failed"), 1],
  ])("%s: %i runs in all", async (_, answer, runs) => {
    const { t, calls } = target(() => answer);
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(15 + 60 * 10);
    expect(calls).toHaveLength(runs);
  });

  it("a volume change restarts the wait and the retry count", async () => {
    const { t, calls } = target(() => null);
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(15 + 60 * 3);
    expect(calls).toHaveLength(4);
    raise("vyn:volumes-changed", []);
    await seconds(14);
    expect(calls).toHaveLength(4);
    await seconds(1 + 60 * 10);
    expect(calls).toHaveLength(10);
  });

  it("a mount change alone restarts the wait and the retry count too", async () => {
    const { t, calls } = target(() => null);
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(15 + 60 * 3);
    expect(calls).toHaveLength(4);
    raise("vyn:mounts-changed", { added: ["/media/u/Backup"] });
    await seconds(14);
    expect(calls).toHaveLength(4);
    await seconds(1 + 60 * 10);
    expect(calls).toHaveLength(10);
  });

  // The frame's watcher decides which events a plug-in raises: a card both,
  // a plain backup drive the mount change alone.
  it.each<[string, string[], string[]]>([
    ["a camera card", ["/media/u/CARD"], ["/media/u/CARD"]],
    ["a backup drive without camera folders", [], ["/media/u/Backup"]],
  ])("plugging in %s runs one backup 15 s later", async (_, cards, points) => {
    let plugged = false;
    core.on("browse_list_volumes", () => (plugged ? cards.map((path) => ({ name: path, path })) : []));
    core.on("browse_mount_points", () => (plugged ? points : []));
    const watcher = createCardWatcher(core.invoke, raise);
    await watcher.round();
    const { t, calls } = target(() => outcome("unchanged"));
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(20);
    expect(calls).toEqual(["backup false"]);
    plugged = true;
    await watcher.round();
    await seconds(14.9);
    expect(calls).toHaveLength(1);
    await seconds(0.1);
    expect(calls).toEqual(["backup false", "backup false"]);
    await seconds(60 * 10);
    expect(calls).toHaveLength(2);
  });
});

describe("the automatic metadata sync", () => {
  const syncs = (calls: string[]) => calls.filter((c) => c.startsWith("sync"));

  it("starts 10 s after a catalogued drive is online at start", async () => {
    online = [1];
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(9.9);
    expect(syncs(calls)).toEqual([]);
    await seconds(0.1);
    expect(syncs(calls)).toEqual(["sync false true"]);
  });

  it("starts again only when a drive that was offline comes online", async () => {
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(20);
    expect(syncs(calls)).toEqual([]);
    online = [2];
    raise("vyn:volumes-changed", []);
    await seconds(10);
    expect(syncs(calls)).toHaveLength(1);
    raise("vyn:volumes-changed", []);
    await seconds(10);
    expect(syncs(calls)).toHaveLength(1);
    online = [2, 1];
    raise("vyn:volumes-changed", []);
    await seconds(5);
    // A second change within the wait restarts it: still one sync.
    online = [1];
    raise("vyn:volumes-changed", []);
    online = [1, 2];
    raise("vyn:volumes-changed", []);
    await seconds(10);
    expect(syncs(calls)).toHaveLength(2);
  });

  // The frame's watcher decides which events a plug-in raises.
  it.each<[string, string[], string[]]>([
    ["a camera card", ["/media/u/CARD"], ["/media/u/CARD"]],
    ["a plain archive drive", [], ["/media/u/Archive"]],
  ])("plugging in %s that holds a catalogued drive syncs 10 s later", async (_, cards, points) => {
    let plugged = false;
    core.on("browse_list_volumes", () => (plugged ? cards.map((path) => ({ name: path, path })) : []));
    core.on("browse_mount_points", () => (plugged ? points : []));
    const watcher = createCardWatcher(core.invoke, raise);
    await watcher.round();
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(20);
    plugged = true;
    online = [2];
    await watcher.round();
    await seconds(9.9);
    expect(syncs(calls)).toEqual([]);
    await seconds(0.1);
    expect(syncs(calls)).toEqual(["sync false true"]);
  });

  it.each([
    ["0", 0],
    ["1", 1],
    [null, 1],
  ])("catalog_auto_sync %s gives %i syncs", async (value, count) => {
    online = [1];
    autoSync = value;
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(30);
    expect(syncs(calls)).toHaveLength(count);
  });

  it("an automatic sync refused because a task runs shows nothing and waits for the next change", async () => {
    online = [1];
    const page = fakeRunnerEnv(core);
    core.on("backup_info", () => ({}));
    core.hold("catalog_ingest");
    core.on("auto_backup_run", () => outcome("unchanged"));
    const runner = createCatalogRunner(page.env);
    void runner.start({ root: "/a", label: "A" });
    stop = startCatalogAutoWork(core.invoke, runner);
    await seconds(120);
    expect(page.shown).toEqual([]);
    expect(page.tasks.tasks().map((x) => x.name)).toEqual(["Catalog · A"]);
    expect(core.named("catalog_refresh_metadata")).toEqual([]);
  });
});

describe("the automatic write-back", () => {
  const flushes = (calls: string[]) => calls.filter((c) => c.startsWith("flush"));

  it("writes back 3 s after the last saved edit while a drive is online", async () => {
    online = [2];
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    raise("vyn:pending-edits-changed", { reason: "save" });
    await seconds(2);
    raise("vyn:pending-edits-changed", { reason: "apply" });
    await seconds(2.9);
    expect(flushes(calls)).toEqual([]);
    await seconds(0.1);
    expect(flushes(calls)).toEqual(["flush true"]);
  });

  it.each([
    ["a flush of its own", { reason: "flush" }, [2]],
    ["no online drive", { reason: "save" }, []],
  ])("nothing for %s", async (_, detail, drives) => {
    online = drives;
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    raise("vyn:pending-edits-changed", detail);
    await seconds(5);
    expect(flushes(calls)).toEqual([]);
  });

  it("stops every timer when stopped", async () => {
    online = [1];
    const { t, calls } = target(() => null);
    const off = startCatalogAutoWork(core.invoke, t);
    await flush();
    raise("vyn:pending-edits-changed", { reason: "save" });
    off();
    await seconds(600);
    expect(calls).toEqual([]);
  });
});

describe("a core that has not built every part", () => {
  const asked = () => core.calls.map((c) => c.name);

  it.each<[string, string[], string[]]>([
    ["nothing", [], []],
    ["backups only", ["auto_backup_run"], ["backup false"]],
    [
      "the catalog but not backups",
      [...AUTO_SYNC_COMMANDS],
      ["sync false true", "flush true"],
    ],
    [
      "the catalog without its metadata refresh",
      [...AUTO_FLUSH_COMMANDS, "settings_get"],
      ["flush true"],
    ],
  ])("with %s built, starts only those parts", async (_, names, runs) => {
    built = names;
    online = [1];
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    raise("vyn:pending-edits-changed", { reason: "save" });
    await seconds(20);
    expect([...calls].sort()).toEqual([...runs].sort());
    // Nothing is called that the core does not serve.
    const served = new Set([...names, "app_command_names"]);
    expect(asked().filter((name) => !served.has(name))).toEqual([]);
  });

  it("asks the core once, however often the drives change", async () => {
    built = [];
    const { t } = target();
    stop = startCatalogAutoWork(core.invoke, t);
    for (let i = 0; i < 4; i++) {
      raise("vyn:volumes-changed", []);
      raise("vyn:pending-edits-changed", { reason: "save" });
      await seconds(16);
    }
    expect(core.named("app_command_names")).toHaveLength(1);
  });

  it("a start and a card insert show no error with backups not built", async () => {
    built = [...AUTO_SYNC_COMMANDS];
    core.on("backup_info", () => ({}));
    core.on("catalog_flush_pending", () => ({}));
    core.on("catalog_refresh_metadata", () => ({}));
    const page = fakeRunnerEnv(core);
    const runner = createCatalogRunner(page.env);
    stop = startCatalogAutoWork(core.invoke, runner);
    await seconds(16);
    online = [1];
    raise("vyn:volumes-changed", []);
    await seconds(16);
    expect(page.shown.filter(([, type]) => type === "error")).toEqual([]);
    expect(core.named("auto_backup_run")).toEqual([]);
    expect(core.named("catalog_refresh_metadata")).toHaveLength(1);
  });

  it("an unanswered list starts nothing and is asked again", async () => {
    let answer: () => unknown = () => {
      throw "the core is busy";
    };
    core.on("app_command_names", () => answer());
    const { t, calls } = target(() => outcome(null));
    stop = startCatalogAutoWork(core.invoke, t);
    await seconds(16);
    expect(calls).toEqual([]);
    answer = () => [...AUTO_BACKUP_COMMANDS];
    raise("vyn:volumes-changed", []);
    await seconds(16);
    expect(calls).toEqual(["backup false"]);
  });
});
