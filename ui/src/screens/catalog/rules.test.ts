import { describe, expect, it } from "vitest";
import {
  driveLine,
  driveRows,
  driveSignature,
  folderLabel,
  folderName,
  forgotMissingToast,
  missingOutcome,
  notCheckedText,
  parseRowKey,
  pendingButton,
  pollNeedsRefresh,
  reindexRequests,
  removalLabel,
  removalTexts,
  removalToast,
  rootName,
  rowIngest,
  rowKey,
  statsLine,
  stopReindexToast,
  taskLines,
} from "./rules";
import type { CatalogFolder, CatalogRoot, CatalogStats, CatalogVolume, PruneMissingResult } from "./types";

const grouped = (n: number) => new Intl.NumberFormat().format(n);

const volume = (fields: Partial<CatalogVolume> = {}): CatalogVolume => ({
  id: 1,
  volume_uuid: "u-1",
  label: "Field SSD",
  mount_path: "/media/ann/Field SSD",
  total_bytes: null,
  last_seen_at: null,
  created_at: "2026-01-01 00:00:00",
  is_online: true,
  ...fields,
});
const root = (rel_path: string, label = rel_path, volume_id = 1): CatalogRoot => ({
  volume_id,
  rel_path,
  label,
  asset_count: 0,
  bytes: 0,
  last_indexed_at: null,
});
const folder = (name: string, asset_count = 0, bytes = 0, volume_id = 1): CatalogFolder => ({
  volume_id,
  folder: name,
  asset_count,
  bytes,
});
const prune = (fields: Partial<PruneMissingResult> = {}): PruneMissingResult => ({
  volumes_checked: 1,
  volumes_skipped: [],
  instances_checked: 0,
  missing: 0,
  removed: 0,
  assets_removed: 0,
  derivative_files_removed: 0,
  cancelled: false,
  dry_run: true,
  ...fields,
});

describe("the drive poll", () => {
  const a = [volume({ id: 1, is_online: true }), volume({ id: 2, is_online: false })];
  it("signs every drive with its online state", () => {
    expect(driveSignature(a)).toBe("1:1,2:0");
    expect(driveSignature([])).toBe("");
  });
  it.each([
    ["same drives, same states", "1:1,2:0", "1:1,2:0", false],
    ["a drive came online", "1:1,2:0", "1:1,2:1", true],
    ["a drive went offline", "1:1,2:0", "1:0,2:0", true],
    ["a drive was forgotten", "1:1,2:0", "1:1", true],
    ["the first drive was catalogued", "", "1:1", true],
    ["nothing has loaded yet", null, "1:1", true],
  ])("%s → refresh %s", (_, previous, next, refresh) => {
    expect(pollNeedsRefresh(previous, next)).toBe(refresh);
  });
});

describe("row keys", () => {
  it.each([
    [3, ""],
    [3, "Shoots/2026: Finals"],
  ])("%s:%s goes and comes back", (id, path) => {
    expect(parseRowKey(rowKey(id, path))).toEqual({ volumeId: id, path });
  });
});

describe("the drive line", () => {
  // The drive's own distinct count, not a sum over folders that may share a photo.
  const stats: CatalogStats = {
    asset_count: 1304,
    instance_count: 1400,
    volume_count: 2,
    derivative_bytes: 0,
    drives: [
      { volume_id: 1, asset_count: 1205, bytes: 3.2 * 1024 ** 3 },
      { volume_id: 2, asset_count: 99, bytes: 1 },
    ],
  };
  it.each([
    ["online", volume(), `${grouped(1205)} photos · 3.2 GB on drive · /media/ann/Field SSD`],
    [
      "offline",
      volume({ is_online: false }),
      `${grouped(1205)} photos · 3.2 GB on drive · /media/ann/Field SSD · offline — previews still browsable`,
    ],
    ["never mounted", volume({ mount_path: null, is_online: false }), `${grouped(1205)} photos · 3.2 GB on drive · offline — previews still browsable`],
    ["empty drive", volume({ id: 9 }), "0 photos · 0 KB on drive · /media/ann/Field SSD"],
  ])("%s", (_, v, text) => {
    expect(driveLine(v, stats)).toBe(text);
  });
  it("reads nothing as no photos", () => {
    expect(driveLine(volume(), null)).toBe("0 photos · 0 KB on drive · /media/ann/Field SSD");
    expect(driveLine(volume(), { ...stats, drives: undefined })).toBe("0 photos · 0 KB on drive · /media/ann/Field SSD");
  });
});

describe("the folder rows of a drive", () => {
  const folders = [folder(""), folder("Games"), folder("Shoots"), folder("Other", 0, 0, 2)];
  it("lists the folders outside the roots under the second heading", () => {
    const rows = driveRows(1, [root("Shoots"), root("Kept", "Kept", 2)], folders);
    expect(rows.roots.map((r) => r.rel_path)).toEqual(["Shoots"]);
    expect(rows.others?.map((f) => f.folder)).toEqual(["", "Games"]);
  });
  it("shows no second heading when a root is the whole drive", () => {
    const rows = driveRows(1, [root(""), root("Shoots")], folders);
    expect(rows.roots.map((r) => r.rel_path)).toEqual(["", "Shoots"]);
    expect(rows.others).toBeNull();
  });
  it("lists every folder of a drive without roots", () => {
    expect(driveRows(1, [], folders).others?.map((f) => f.folder)).toEqual(["", "Games", "Shoots"]);
  });
  it.each([
    [rootName, "", "(entire drive)"],
    [rootName, "Shoots/2026", "Shoots/2026"],
    [folderName, "", "(files at drive root)"],
    [folderName, "Games", "Games"],
  ])("%#: names %j as %s", (name, path, text) => {
    expect(name(path)).toBe(text);
  });
});

describe("Re-index folders", () => {
  const roots = [root("", "Field SSD"), root("Shoots/Finals", "Finals"), root("Games", "Games"), root("X", "X", 2)];
  it.each([
    ["a mount path", "/media/ann/Field SSD"],
    ["a mount path with a trailing slash", "/media/ann/Field SSD/"],
  ])("starts one ingest per listed folder from %s", (_, mount_path) => {
    expect(reindexRequests(volume({ mount_path }), roots)).toEqual([
      { root: "/media/ann/Field SSD/Shoots/Finals", label: "Finals" },
      { root: "/media/ann/Field SSD/Games", label: "Games" },
    ]);
  });
  it("joins a drive mounted at / with a single slash", () => {
    expect(reindexRequests(volume({ mount_path: "/" }), [root("srv/photos", "photos")])).toEqual([
      { root: "/srv/photos", label: "photos" },
    ]);
  });
  it("finds nothing to do when the only root is the whole drive", () => {
    expect(reindexRequests(volume(), [root("", "Field SSD")])).toEqual([]);
  });
});

describe("a row's own ingest", () => {
  it.each([
    ["the drive's top", "/media/ann/Card/", "", { root: "/media/ann/Card/", label: "Field SSD" }],
    ["a folder", "/media/ann/Card/", "DCIM/100", { root: "/media/ann/Card/DCIM/100", label: "DCIM/100" }],
    ["a folder on a drive at /", "/", "srv", { root: "/srv", label: "srv" }],
  ])("%s", (_, mount_path, path, request) => {
    expect(rowIngest(volume({ mount_path }), path)).toEqual(request);
  });
  it("has nothing to ingest without a mount path", () => {
    expect(rowIngest(volume({ mount_path: null }), "A")).toBeNull();
  });
});

describe("the picked folder's label", () => {
  it.each([
    ["/media/ann/Field SSD/Shoots/", "Shoots"],
    ["/media/ann/Card", "Card"],
    ["D:\\Photos\\2026\\", "2026"],
    ["/", "/"],
  ])("%s → %s", (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});

describe("the header", () => {
  it("writes the totals", () => {
    expect(statsLine(null)).toBeNull();
    expect(statsLine({ asset_count: 12345, instance_count: 0, volume_count: 1, derivative_bytes: 640 * 1024 })).toBe(
      `${grouped(12345)} photos · 1 volume · 640 KB of previews`,
    );
    expect(statsLine({ asset_count: 0, instance_count: 0, volume_count: 2, derivative_bytes: 0 })).toBe(
      "0 photos · 2 volumes · 0 KB of previews",
    );
  });
  it.each([
    ["no counts yet", null, null],
    ["an empty queue", { waiting: 0, conflicts: 0, failed: 0 }, null],
    [
      "one conflict and two waiting",
      { waiting: 2, conflicts: 1, failed: 0 },
      { text: "Pending Edits (3)", warning: true, tooltip: "1 edit held on a conflict — review needed" },
    ],
    [
      "two conflicts",
      { waiting: 0, conflicts: 2, failed: 0 },
      { text: "Pending Edits (2)", warning: true, tooltip: "2 edits held on a conflict — review needed" },
    ],
    [
      "waiting and failed",
      { waiting: 1, conflicts: 0, failed: 4 },
      { text: "Pending Edits (5)", warning: false, tooltip: "Offline metadata edits waiting to write back to the originals" },
    ],
  ])("Pending Edits with %s", (_, counts, button) => {
    expect(pendingButton(counts)).toEqual(button);
  });
});

describe("the running task's lines", () => {
  const p = (phase: string, done = 0, total = 0, current = "") => ({ phase, done, total, current });
  it.each([
    ["no progress yet", null, "Starting…", null, 3],
    ["a scan that found nothing yet", p("scan"), "Scanning…", null, 3],
    ["a scan under way", p("scan", 1500), `Scanning… ${grouped(1500)} files found`, null, 3],
    ["the check", p("check", 1, 4), "Checking already-cataloged photos…", "1 / 4", 25],
    ["regenerating", p("regenerate", 2, 3), "Regenerating previews…", "2 / 3", 67],
    ["the metadata sync", p("metadata-refresh", 0, 10), "Refreshing search metadata…", "0 / 10", 0],
    ["the store move", p("move-store", 10, 10), "Moving preview store…", "10 / 10", 100],
    ["a backup", p("backup"), "Backing up…", null, 3],
    ["a restore", p("restore"), "Staging restore…", null, 3],
    ["the write-back", p("write-back", 1, 2), "Writing edits to originals…", "1 / 2", 50],
    ["the ingest's last step", p("done", 5, 5), "Cataloging", "5 / 5", 100],
    ["an ingest", p("ingest", 1234, 5000, "DSC_0001.NEF"), "Cataloging DSC_0001.NEF", `${grouped(1234)} / ${grouped(5000)}`, 25],
  ])("%s", (_, progress, phase, count, percent) => {
    expect(taskLines(progress)).toEqual({ phase, count, percent });
  });
});

describe("find missing files", () => {
  it.each([
    ["a cancelled check", prune({ cancelled: true, missing: 3 }), "Scan cancelled — nothing changed.", "info"],
    [
      "a drive that was refused",
      prune({ volumes_checked: 0, volumes_skipped: ["Field SSD: not connected", "B: not connected"] }),
      "Field SSD: not connected",
      "error",
    ],
    ["no drive checked and no reason", prune({ volumes_checked: 0 }), "Couldn't check that drive right now.", "error"],
    [
      "nothing missing",
      prune({ instances_checked: 40 }),
      "Every cataloged photo on “Field SSD” is still on the drive.",
      "success",
    ],
  ])("%s is a toast", (_, r, text, type) => {
    expect(missingOutcome(r, "Field SSD")).toEqual({ kind: "toast", text, type });
  });

  it.each([
    [
      prune({ instances_checked: 1, missing: 1 }),
      "Forget 1 missing file on “Field SSD”?",
      "Checked 1 cataloged file; 1 are no longer on the drive",
      null,
    ],
    [
      prune({ instances_checked: 2500, missing: 12, volumes_skipped: ["a", "b"] }),
      "Forget 12 missing files on “Field SSD”?",
      `Checked ${grouped(2500)} cataloged files; 12 are no longer on the drive`,
      "Skipped: a; b.",
    ],
  ])("missing files ask first (%#)", (r, title, bodyStart, skipped) => {
    const outcome = missingOutcome(r, "Field SSD");
    expect(outcome.kind).toBe("confirm");
    if (outcome.kind !== "confirm") return;
    expect(outcome.confirm.title).toBe(title);
    expect(outcome.confirm.body.startsWith(bodyStart)).toBe(true);
    expect(outcome.confirm.body).toContain(
      "Nothing on any drive is modified, and re-cataloging brings anything back.",
    );
    expect(outcome.confirm.skipped).toBe(skipped);
  });

  it.each([
    ["a drive that was checked", prune({ removed: 2, dry_run: false }), null],
    ["a run cancelled before any drive", prune({ volumes_checked: 0, cancelled: true, dry_run: false }), null],
    ["a drive pulled meanwhile", prune({ volumes_checked: 0, volumes_skipped: ["Field SSD: not connected"], dry_run: false }), "Field SSD: not connected"],
    ["no drive and no reason", prune({ volumes_checked: 0, dry_run: false }), "Couldn't check that drive right now."],
  ])("forgetting them after %s: refused with %j", (_, r, text) => {
    expect(notCheckedText(r)).toBe(text);
  });

  it.each([
    [
      prune({ removed: 1, assets_removed: 1, dry_run: false }),
      "Forgot 1 missing file on “Field SSD” — 1 photo left the catalog. Nothing on any drive was touched.",
      "success",
    ],
    [
      prune({ removed: 12, assets_removed: 0, dry_run: false }),
      "Forgot 12 missing files on “Field SSD” — 0 photos left the catalog. Nothing on any drive was touched.",
      "success",
    ],
    [prune({ cancelled: true, dry_run: false }), "Scan cancelled — nothing changed.", "info"],
  ])("forgetting them answers (%#)", (r, text, type) => {
    expect(forgotMissingToast(r, "Field SSD")).toEqual([text, type]);
  });
});

describe("removals", () => {
  const v = volume();
  const drive = { kind: "drive", volume: v } as const;
  const top = { kind: "folder", volume: v, folder: "", label: removalLabel(v, "") } as const;
  const games = { kind: "folder", volume: v, folder: "Games/Finals", label: removalLabel(v, "Games/Finals") } as const;

  it.each([
    [drive, "Forget drive “Field SSD”?", "Forget Drive"],
    [top, "Remove “Field SSD root files” from the catalog?", "Remove Folder"],
    [games, "Remove “Games/Finals” from the catalog?", "Remove Folder"],
  ])("%#: asks %s", (target, title, confirm) => {
    const t = removalTexts(target);
    expect([t.title, t.confirm]).toEqual([title, confirm]);
  });

  it.each([
    [drive, { volume_label: "Old Name", assets_removed: 1, derivative_files_removed: 1 }, "Forgot “Old Name” — 1 photo left the catalog. Files on the drive are untouched."],
    [games, { folder: "Games/Finals", assets_removed: 1500, derivative_files_removed: 0 }, `Removed “Games/Finals” — ${grouped(1500)} photos left the catalog. Files on the drive are untouched.`],
    [top, { folder: "", assets_removed: 0, derivative_files_removed: 0 }, "Removed “Field SSD root files” — 0 photos left the catalog. Files on the drive are untouched."],
  ])("%#: toasts %s", (target, answer, text) => {
    expect(removalToast(target, answer)).toBe(text);
  });

  it.each([
    ["Games", "“Games” stays in the catalog — it just won't be re-indexed"],
    ["", "“Field SSD” stays in the catalog — it just won't be re-indexed"],
  ])("stopping %j", (relPath, text) => {
    expect(stopReindexToast(v, relPath)).toBe(text);
  });
});
