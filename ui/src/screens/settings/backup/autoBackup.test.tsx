// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { raise } from "../../../core/windowBus";
import { installFakeBridge } from "../../../test/fakeBridge";
import { backupTabPage } from "./backupTabTesting";
import { bindingLine, estimateLines, type AutoBackupStatus, type BackupSpaceEstimate } from "./autoBackup";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const card = () => host.querySelector<HTMLElement>('section[aria-label="Automatic backup"]')!;
const role = (r: string) => card().querySelector<HTMLElement>(`[data-role="${r}"]`);
const button = (label: RegExp) =>
  [...card().querySelectorAll("button")].find((b) => label.test(b.textContent ?? "")) as HTMLButtonElement;
const switchBox = () => card().querySelector<HTMLInputElement>(".vyn-auto-backup-switch input")!;
const previewsBox = () => card().querySelector<HTMLInputElement>(".vyn-backup-check input")!;
const selects = () => [...card().querySelectorAll("select")];
const controls = () => [switchBox(), previewsBox(), ...selects(), button(/drive folder/)];
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [t.querySelector(".vyn-toast-message")?.textContent, t.className]);
const deferred = <T,>() => {
  let resolve: (v: T) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};

const DEST = "/media/ann/Backup SSD/Lumora";
const status = (over: Partial<AutoBackupStatus> = {}): AutoBackupStatus => ({
  enabled: false,
  volume_uuid: "0a1b-2c3d",
  volume_label: "Backup SSD",
  rel_dir: "Lumora",
  include_previews: false,
  interval_hours: 24,
  keep: 5,
  last_at: null,
  last_result: null,
  drive_online: true,
  dest_dir: DEST,
  backups_present: 2,
  mirror_present: false,
  ...over,
});
const unbound = () =>
  status({ volume_uuid: null, volume_label: null, rel_dir: null, drive_online: false, dest_dir: null, backups_present: 0 });
const offline = () => status({ drive_online: false, dest_dir: null, backups_present: 0 });

const GB = 2 ** 30;
const estimate = (over: Partial<BackupSpaceEstimate> = {}): BackupSpaceEstimate => ({
  dest_dir: DEST,
  avail_bytes: 100 * GB,
  block_bytes: 4096,
  base_footprint: 2 * GB,
  preview_files: 12345,
  preview_bytes: 3 * GB,
  preview_footprint: 4 * GB,
  preview_store_online: true,
  ...over,
});

async function show() {
  act(() => root.render(backupTabPage()));
  await settle();
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("activity_log_append", () => null);
  bridge.on("native_log_append", () => null);
  bridge.on("backup_info", () => ({ data_dir: "/d", db_bytes: 0, headshot_files: 0, headshot_bytes: 0 }));
  bridge.on("catalog_store_info", () => ({ exists: true, bytes: 3 * GB }));
  bridge.on("auto_backup_status", () => status());
  bridge.on("backup_space_estimate", () => estimate());
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the binding line", () => {
  it.each<[string, AutoBackupStatus | null, string]>([
    ["no status", null, "No drive bound yet."],
    ["no binding", unbound(), "No drive bound yet."],
    ["a labelled folder, not connected", offline(), "Backup SSD / Lumora · not connected"],
    ["the root of an unlabelled drive, not connected", status({ volume_label: null, rel_dir: null, drive_online: false, dest_dir: null }), "Drive · not connected"],
    ["one backup there", status({ backups_present: 1 }), "Backup SSD / Lumora · connected · 1 backup there"],
    ["none there", status({ backups_present: 0, rel_dir: null }), "Backup SSD · connected · 0 backups there"],
    ["two and the mirror", status({ mirror_present: true }), "Backup SSD / Lumora · connected · 2 backups there, previews mirrored"],
  ])("%s", (_, s, line) => {
    expect(
      bindingLine(s)
        .map((x) => x.text)
        .join(""),
    ).toBe(line);
  });

  it("shows the label in bold on the card", async () => {
    await show();
    expect(role("auto-backup-binding")?.textContent).toBe("Backup SSD / Lumora · connected · 2 backups there");
    expect(role("auto-backup-binding")?.querySelector("strong")?.textContent).toBe("Backup SSD");
  });
});

describe("the estimate lines", () => {
  const room = "100.00 GB free · database + headshots need 2.00 GB";
  const previews = `Previews: ${(12345).toLocaleString()} files, 3.00 GB on this computer, 4.00 GB on that drive`;
  it.each<[string, Partial<BackupSpaceEstimate>, boolean, [string, string, boolean][]]>([
    ["room for all", {}, true, [["auto-backup-room", room, false], ["auto-backup-previews", previews, false]]],
    ["previews left out", {}, false, [["auto-backup-room", room, false]]],
    ["the preview store unplugged", { preview_store_online: false }, true, [["auto-backup-room", room, false]]],
    [
      "too little for the database",
      { avail_bytes: GB },
      true,
      [
        ["auto-backup-room", "1.00 GB free · database + headshots need 2.00 GB — not enough room", true],
        ["auto-backup-previews", `${previews} — won't fit`, true],
      ],
    ],
    [
      "room for the database but not the previews",
      { avail_bytes: 5 * GB },
      true,
      [
        ["auto-backup-room", "5.00 GB free · database + headshots need 2.00 GB", false],
        ["auto-backup-previews", `${previews} — won't fit`, true],
      ],
    ],
    [
      "exactly enough",
      { avail_bytes: 6 * GB },
      true,
      [
        ["auto-backup-room", "6.00 GB free · database + headshots need 2.00 GB", false],
        ["auto-backup-previews", previews.replace("100.00", "6.00"), false],
      ],
    ],
    [
      "a 400 KB place, its two sizes apart below 1 MB",
      { avail_bytes: 400 * 1024, base_footprint: 612 * 1024 + 512 },
      false,
      [["auto-backup-room", "400.0 KB free · database + headshots need 612.5 KB — not enough room", true]],
    ],
    ["32 KB units", { block_bytes: 32_768 }, false, [["auto-backup-room", room, false]]],
    [
      "64 KB units, previews off",
      { block_bytes: 65_536 },
      false,
      [
        ["auto-backup-room", room, false],
        [
          "auto-backup-allocation",
          "This drive allocates 64.0 KB per file, so the previews would take about 4.00 GB there instead of 3.00 GB. Keep previews off for this drive, or use one formatted ext4 or with small clusters.",
          false,
        ],
      ],
    ],
  ])("%s", (_, over, includePreviews, expected) => {
    const lines = estimateLines(estimate(over), includePreviews);
    expect(lines.map((l) => [l.role, l.segments.map((s) => s.text).join(""), l.danger])).toEqual(expected);
  });

  it("shows them under a connected drive in the danger colour, the previews' footprint in bold", async () => {
    bridge.on("auto_backup_status", () => status({ include_previews: true }));
    bridge.on("backup_space_estimate", () => estimate({ avail_bytes: 5 * GB, block_bytes: 131_072 }));
    await show();
    expect(bridge.named("backup_space_estimate")).toEqual([{ destDir: DEST }]);
    expect(role("auto-backup-room")?.className).toBe("vyn-auto-backup-line");
    expect(role("auto-backup-previews")?.className).toBe("vyn-auto-backup-line vyn-auto-backup-danger");
    expect(role("auto-backup-previews")?.querySelector("strong")?.textContent).toBe("4.00 GB");
    expect(role("auto-backup-allocation")?.textContent).toMatch(/^This drive allocates 128.0 KB per file/);
  });

  it("asks for no estimate and shows none while the drive is not connected", async () => {
    bridge.on("auto_backup_status", () => offline());
    await show();
    expect(bridge.named("backup_space_estimate")).toEqual([]);
    expect(card().querySelector(".vyn-auto-backup-line")).toBeNull();
  });
});

describe("the card", () => {
  it("assumes off with defaults while no status is read, and binds with them", async () => {
    bridge.on("auto_backup_status", () => {
      throw "status join: worker gone";
    });
    bridge.on("plugin:dialog.open", () => "/media/ann/Stick");
    bridge.on("auto_backup_configure", () => status({ enabled: true, volume_label: null, dest_dir: "/media/ann/Stick" }));
    await show();
    expect(role("auto-backup-binding")?.textContent).toBe("No drive bound yet.");
    expect(switchBox().checked).toBe(false);
    expect(switchBox().disabled).toBe(true);
    expect(card().querySelector(".vyn-auto-backup-switch")?.textContent).toBe("Off");
    expect(button(/Back up now/).disabled).toBe(true);
    expect(card().querySelector("select")).toBeNull();
    expect(role("auto-backup-last")).toBeNull();

    act(() => button(/Choose drive folder…/).click());
    await settle();
    await settle();
    expect(bridge.named("plugin:dialog.open")).toEqual([
      { title: "Automatic backup folder… (on the external drive)", directory: true, multiple: false },
    ]);
    expect(bridge.named("auto_backup_configure")).toEqual([
      { input: { enabled: true, dest_dir: "/media/ann/Stick", include_previews: false, interval_hours: 24, keep: 5 } },
    ]);
    expect(toasts()).toEqual([["Automatic backup bound to the drive.", "vyn-toast vyn-toast-success"]]);
    expect(card().querySelector(".vyn-auto-backup-switch")?.textContent).toBe("On");
    expect(button(/drive folder/).textContent).toBe("Change drive folder…");
    // The newly bound folder gets its figures.
    expect(bridge.named("backup_space_estimate")).toEqual([{ destDir: "/media/ann/Stick" }]);
  });

  it("rebinds keeping the current settings and names the drive", async () => {
    bridge.on("auto_backup_status", () => status({ enabled: true, include_previews: true, interval_hours: 168, keep: 10 }));
    bridge.on("plugin:dialog.open", () => "/media/ann/Other/B");
    bridge.on("auto_backup_configure", () => status({ volume_label: "Other", dest_dir: "/media/ann/Other/B" }));
    await show();
    act(() => button(/Change drive folder…/).click());
    await settle();
    await settle();
    expect(bridge.named("auto_backup_configure")).toEqual([
      { input: { enabled: true, dest_dir: "/media/ann/Other/B", include_previews: true, interval_hours: 168, keep: 10 } },
    ]);
    expect(toasts()).toEqual([["Automatic backup bound to Other.", "vyn-toast vyn-toast-success"]]);
  });

  it("binds nothing when the picker is cancelled", async () => {
    bridge.on("plugin:dialog.open", () => null);
    await show();
    act(() => button(/Change drive folder…/).click());
    await settle();
    expect(bridge.named("auto_backup_configure")).toEqual([]);
  });

  const base = { enabled: false, dest_dir: null, include_previews: false, interval_hours: 24, keep: 5 };
  it.each<[string, () => void, Record<string, unknown>]>([
    ["the switch", () => switchBox().click(), { enabled: true }],
    ["the previews box", () => previewsBox().click(), { include_previews: true }],
    ["At most", () => pick(0, "0"), { interval_hours: 0 }],
    ["Keep last", () => pick(1, "10"), { keep: 10 }],
  ])("%s sends the current settings with its own changed, locks the controls meanwhile and shows the answer", async (_, act_, changed) => {
    const answer = deferred<unknown>();
    bridge.on("auto_backup_configure", () => answer.promise);
    await show();
    act(act_);
    await settle();
    expect(bridge.named("auto_backup_configure")).toEqual([{ input: { ...base, ...changed } }]);
    expect(controls().map((c) => c.disabled)).toEqual([true, true, true, true, true]);
    expect(button(/Back up now/).disabled).toBe(true);

    await act(async () => answer.resolve(status({ ...changed, backups_present: 7 })));
    await settle();
    expect(role("auto-backup-binding")?.textContent).toMatch(/· 7 backups there$/);
    expect(controls().map((c) => c.disabled)).toEqual([false, false, false, false, false]);
    expect(button(/Back up now/).disabled).toBe(false);
  });

  it("shows a refused change as an error and keeps what was shown", async () => {
    bridge.on("auto_backup_configure", () => {
      throw "choose a drive folder before turning automatic backup on";
    });
    await show();
    act(() => switchBox().click());
    await settle();
    await settle();
    expect(toasts()).toEqual([["choose a drive folder before turning automatic backup on", "vyn-toast vyn-toast-error"]]);
    expect(switchBox().checked).toBe(false);
    expect(switchBox().disabled).toBe(false);
  });

  it("offers the choices and the preview store's size once bound", async () => {
    await show();
    expect(selects().map((s) => [...s.options].map((o) => [o.value, o.textContent]))).toEqual([
      [
        ["0", "every connect"],
        ["24", "daily"],
        ["168", "weekly"],
      ],
      [
        ["3", "3"],
        ["5", "5"],
        ["10", "10"],
      ],
    ]);
    expect(selects().map((s) => s.value)).toEqual(["24", "5"]);
    expect(card().textContent).toContain("At most every connectdailyweekly");
    expect(card().textContent).toContain("Keep last 3510 backups");
    expect(previewsBox().parentElement?.textContent).toBe("Include previews (3.00 GB, first time only; incremental after)");
  });

  it.each<[string, boolean, AutoBackupStatus]>([
    ["no drive bound", true, unbound()],
    ["the drive not connected", true, offline()],
    ["the drive connected", false, status()],
  ])("Back up now with %s: disabled %s", async (_, disabled, s) => {
    bridge.on("auto_backup_status", () => s);
    await show();
    expect(button(/Back up now/).disabled).toBe(disabled);
    expect(button(/Back up now/).title).toBe(
      "Run the automatic backup now, even if nothing changed or the interval hasn't passed",
    );
  });

  it("Back up now forces a run through the runner, stays shut while it runs, then reads the card again", async () => {
    const run = deferred<unknown>();
    bridge.on("auto_backup_run", () => run.promise);
    await show();
    expect(bridge.named("auto_backup_status")).toHaveLength(1);
    act(() => button(/Back up now/).click());
    await settle();
    expect(bridge.named("auto_backup_run")).toEqual([{ force: true }]);
    expect(button(/Back up now/).disabled).toBe(true);
    // Configure does not take the catalog slot: the settings stay open.
    expect(switchBox().disabled).toBe(false);

    bridge.on("auto_backup_status", () => status({ backups_present: 3, last_at: "2026-12-20T18:40:05+00:00", last_result: "Backed up — 0 MB database, 0 headshot files" }));
    await act(async () =>
      run.resolve({ ran: { db_bytes: 3 * 2 ** 20, headshot_files: 2 }, skipped: null, pruned: 0, dest_dir: DEST }),
    );
    await settle();
    expect(toasts()).toContainEqual(["Backed up — 3 MB database + 2 headshot files", "vyn-toast vyn-toast-success"]);
    expect(role("auto-backup-binding")?.textContent).toMatch(/· 3 backups there$/);
    expect(role("auto-backup-last")?.textContent).toBe(
      `Last checked ${new Date("2026-12-20T18:40:05+00:00").toLocaleString()} — Backed up — 0 MB database, 0 headshot files`,
    );
    expect(button(/Back up now/).disabled).toBe(false);
    // The estimate is read again with the status after the task.
    expect(bridge.named("backup_space_estimate").length).toBeGreaterThanOrEqual(2);
  });

  it.each(["vyn:volumes-changed", "vyn:mounts-changed"])("reads the status alone again on %s", async (event) => {
    let plugged = false;
    bridge.on("auto_backup_status", () => (plugged ? status() : offline()));
    await show();
    expect(role("auto-backup-binding")?.textContent).toBe("Backup SSD / Lumora · not connected");
    plugged = true;
    act(() => raise(event, []));
    await settle();
    expect(bridge.named("auto_backup_status")).toHaveLength(2);
    expect(bridge.named("backup_info")).toHaveLength(1);
    expect(bridge.named("backup_space_estimate")).toEqual([]);
    expect(role("auto-backup-binding")?.textContent).toBe("Backup SSD / Lumora · connected · 2 backups there");
    expect(button(/Back up now/).disabled).toBe(false);
  });

  it("a drive change overtaking the opening reading still brings the estimate, and the late answer is dropped", async () => {
    const opening = deferred<unknown>();
    let readings = 0;
    bridge.on("auto_backup_status", () => (++readings === 1 ? opening.promise : status({ backups_present: 4 })));
    await show();
    act(() => raise("vyn:mounts-changed", { added: [] }));
    await settle();
    expect(bridge.named("backup_space_estimate")).toEqual([{ destDir: DEST }]);
    await act(async () => opening.resolve(offline()));
    await settle();
    expect(role("auto-backup-binding")?.textContent).toMatch(/· 4 backups there$/);
    expect(role("auto-backup-room")).not.toBeNull();
  });

  it("hides an estimate of another folder than the status names", async () => {
    let dest = DEST;
    bridge.on("auto_backup_status", () => status({ dest_dir: dest }));
    await show();
    expect(role("auto-backup-room")).not.toBeNull();
    dest = "/media/ann/Backup SSD 1/Lumora";
    act(() => raise("vyn:mounts-changed", { added: [] }));
    await settle();
    expect(role("auto-backup-room")).toBeNull();
  });

  it("shows the last check without a result text", async () => {
    bridge.on("auto_backup_status", () => status({ last_at: "2026-12-20T08:00:00.250+00:00" }));
    await show();
    expect(role("auto-backup-last")?.textContent).toBe(
      `Last checked ${new Date("2026-12-20T08:00:00.250Z").toLocaleString()}`,
    );
  });
});

function pick(index: number, value: string) {
  const select = selects()[index];
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}
