// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../../test/fakeBridge";
import { backupTabPage } from "./backupTabTesting";
import { bannerLines } from "./restore";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const button = (label: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement | undefined;
const must = (label: string) => {
  const b = button(label);
  if (!b) throw new Error(`no button "${label}" in: ${host.textContent}`);
  return b;
};
const card = (name: string) => host.querySelector<HTMLElement>(`section[aria-label="${name}"]`);
const banner = () => card("Running catalog task");
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [t.querySelector(".vyn-toast-message")?.textContent, t.className]);
const deferred = <T,>() => {
  let resolve: (v: T) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
};

const STAGED =
  "Restore staged — relaunch to finish. The current database and headshots are kept alongside as .pre-restore copies, so this is reversible.";
const FOLDER_PICKER = { title: "Restore from backup… (pick the Lumora-Backup-… folder)", directory: true, multiple: false };
const FILE_PICKER = {
  title: "Restore from an older .db snapshot…",
  multiple: false,
  filters: [{ name: "Catalog snapshot", extensions: ["db"] }],
};
const BACKUP = "/media/ann/Drive/Lumora-Backup-20260301-101500";
const ENTRIES = ["lumora-local.db.pre-restore-1766000000", "lumora-local.db.pre-restore-1766000000-wal", "thumbnails.pre-restore-1766000000"];

const info = (over: Record<string, unknown> = {}) => ({
  data_dir: "/home/ann/.local/share/com.lumora.local",
  db_bytes: 2 ** 20,
  headshot_files: 3,
  headshot_bytes: 2048,
  restore_staged: false,
  pre_restore_entries: [],
  pre_restore_bytes: 0,
  ...over,
});
const withCopies = (over: Record<string, unknown> = {}) =>
  info({ pre_restore_entries: ENTRIES, pre_restore_bytes: 5.5 * 2 ** 20, ...over });

async function show() {
  act(() => root.render(backupTabPage()));
  await settle();
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("activity_log_append", () => null);
  bridge.on("native_log_append", () => null);
  bridge.on("backup_info", () => info());
  // The automatic-backup card beside it reads no binding.
  bridge.on("auto_backup_status", () => null);
  bridge.on("catalog_store_info", () => ({ dir: "/p", is_default: true, exists: true, files: 0, bytes: 0 }));
  bridge.on("catalog_ingest_cancel", () => null);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the running-task banner", () => {
  const p = (phase: string, done = 0, total = 0) => ({ phase, done, total, current: "" });
  const tail = " · buttons come back when it finishes";
  it.each([
    ["no progress yet", null, "Catalog task running…", `Preparing…${tail}`],
    ["the backup's snapshot", p("backup"), "Backing up…", `Writing the database snapshot…${tail}`],
    ["the backup's copies", p("backup", 3, 12345), "Backing up…", `3 / ${(12345).toLocaleString()} files${tail}`],
    ["the restore's start", p("restore"), "Staging restore…", `Preparing…${tail}`],
    ["the restore's copies", p("restore", 40, 80), "Staging restore…", `40 / 80 files${tail}`],
    ["another task", p("regenerate", 0, 0), "Catalog task running…", `Preparing…${tail}`],
    ["another task with counts", p("ingest", 1, 2), "Catalog task running…", `1 / 2 files${tail}`],
  ])("%s", (_, progress, title, line) => {
    expect(bannerLines(progress)).toEqual({ title, line });
  });

  it("shows over the tab while a task runs, follows its progress, cancels it and goes when it ends", async () => {
    const staging = deferred<unknown>();
    bridge.on("plugin:dialog.open", () => BACKUP);
    bridge.on("catalog_restore_stage", () => staging.promise);
    await show();
    expect(banner()).toBeNull();

    act(() => must("Restore from Backup…").click());
    await settle();
    expect(host.firstElementChild?.firstElementChild).toBe(banner());
    expect(banner()?.textContent).toBe("Catalog task running…Preparing… · buttons come back when it finishesCancel");
    act(() => bridge.emit("catalog-ingest-progress", { phase: "restore", done: 7, total: 20, current: "" }));
    expect(banner()?.querySelector('[data-role="banner-title"]')?.textContent).toBe("Staging restore…");
    expect(banner()?.querySelector('[data-role="banner-line"]')?.textContent).toBe(
      "7 / 20 files · buttons come back when it finishes",
    );

    const cancel = banner()!.querySelector("button")!;
    expect(cancel.title).toBe("Stop the copy. A backup keeps what's already complete; a restore staging is discarded.");
    expect(cancel.disabled).toBe(false);
    act(() => cancel.click());
    await settle();
    expect(bridge.named("catalog_ingest_cancel")).toEqual([{}]);

    await act(async () => staging.resolve({ cancelled: true, headshot_files: 7, preview_files: 0, had_manifest: true }));
    await settle();
    expect(banner()).toBeNull();
    expect(toasts()).toContainEqual(["Restore cancelled — nothing was changed.", "vyn-toast vyn-toast-info"]);
    expect(host.textContent).not.toContain(STAGED);
  });
});

describe("the Restore card", () => {
  it("offers a backup folder and an older snapshot when nothing is staged", async () => {
    await show();
    const restore = card("Restore")!;
    expect(restore.textContent).toContain(
      "Pick a Lumora-Backup-… folder. It replaces this computer's database and headshots on the next launch; the current copies are kept as .pre-restore files. Works across computers — stored paths are rewritten for this machine.",
    );
    expect(restore.querySelector("code")?.textContent).toBe("Lumora-Backup-…");
    expect(must("Restore an older .db snapshot…").title).toBe("Backups made before headshots were included are a single .db file");
    const note = restore.querySelector('[data-role="restore-note"]')?.textContent ?? "";
    expect(note).toMatch(/FTP passwords and the cloud sign-in .* not carry them across/);
    expect(note).toContain("Photos on drives that aren't connected to the new computer show as offline until they are.");
    expect(button("Relaunch Now")).toBeUndefined();
    // Backing up first, restoring after, then what earlier restores left.
    expect([...host.querySelectorAll("section")].map((s) => s.getAttribute("aria-label"))).toEqual([
      "Back up",
      "Automatic backup",
      "Restore",
    ]);
  });

  it.each<[string, string, Record<string, unknown>, unknown, string]>([
    [
      "a backup folder",
      "Restore from Backup…",
      FOLDER_PICKER,
      BACKUP,
      `Restore staged — relaunch Lumora to finish. ${(1234).toLocaleString()} headshot files and 5 previews are waiting.`,
    ],
    [
      "an older snapshot",
      "Restore an older .db snapshot…",
      FILE_PICKER,
      ["/media/ann/Old/lumora-local.db"],
      "Restore staged — relaunch Lumora to finish. (Older .db-only backup — headshots aren't included.)",
    ],
  ])("stages %s from its picker, is busy until the staging ends, then offers the relaunch", async (what, label, picker, picked, toast) => {
    const staging = deferred<unknown>();
    bridge.on("plugin:dialog.open", () => picked);
    bridge.on("catalog_restore_stage", () => staging.promise);
    bridge.on("app_restart", () => new Promise(() => {}));
    await show();
    act(() => must(label).click());
    await settle();
    expect(bridge.named("plugin:dialog.open")).toEqual([picker]);
    const path = Array.isArray(picked) ? picked[0] : picked;
    expect(bridge.named("catalog_restore_stage")).toEqual([{ backupPath: path }]);
    expect(must("Restore from Backup…").disabled).toBe(true);
    expect(must("Restore an older .db snapshot…").disabled).toBe(true);
    expect(must("Restore from Backup…").getAttribute("aria-busy")).toBe(String(what === "a backup folder"));

    const manifest = what === "a backup folder";
    await act(async () =>
      staging.resolve({
        staged_db: "/d/restore-pending.db",
        headshot_files: manifest ? 1234 : 0,
        preview_files: manifest ? 5 : 0,
        had_manifest: manifest,
        source_app_version: manifest ? "1.4.0" : null,
        cancelled: false,
      }),
    );
    await settle();
    expect(toasts()).toContainEqual([toast, "vyn-toast vyn-toast-success"]);
    expect(card("Restore")?.querySelector('[data-role="restore-staged"]')?.textContent).toBe(STAGED);
    expect(button("Restore from Backup…")).toBeUndefined();
    // The task's end reads the data folder again.
    expect(bridge.named("backup_info")).toHaveLength(2);

    act(() => must("Relaunch Now").click());
    await settle();
    expect(bridge.named("app_restart")).toEqual([{}]);
  });

  it("starts nothing when either picker is cancelled or fails", async () => {
    const answers: (() => unknown)[] = [() => null, () => [], () => Promise.reject("no portal"), () => null];
    bridge.on("plugin:dialog.open", () => answers.shift()!());
    await show();
    for (const label of ["Restore from Backup…", "Restore an older .db snapshot…", "Restore from Backup…", "Restore an older .db snapshot…"]) {
      act(() => must(label).click());
      await settle();
      expect(must(label).disabled).toBe(false);
    }
    expect(bridge.named("plugin:dialog.open")).toHaveLength(4);
    expect(bridge.named("catalog_restore_stage")).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it("shows a failed staging and keeps offering the restore", async () => {
    bridge.on("plugin:dialog.open", () => "/media/ann/Drive/Photos");
    bridge.on("catalog_restore_stage", () =>
      Promise.reject("that folder isn't a Lumora backup — pick the Lumora-Backup-… folder itself"),
    );
    await show();
    act(() => must("Restore from Backup…").click());
    await settle();
    await settle();
    expect(toasts()).toEqual([
      ["Restore failed: that folder isn't a Lumora backup — pick the Lumora-Backup-… folder itself", "vyn-toast vyn-toast-error"],
    ]);
    expect(must("Restore from Backup…").disabled).toBe(false);
    expect(must("Restore from Backup…").getAttribute("aria-busy")).toBe("false");
  });

  it("shows a restore staged before the tab opened, discards it and reads the data folder again", async () => {
    let staged = true;
    bridge.on("backup_info", () => info({ restore_staged: staged }));
    bridge.on("backup_discard_staged", () => {
      staged = false;
      return null;
    });
    await show();
    expect(card("Restore")?.querySelector('[data-role="restore-staged"]')?.textContent).toBe(STAGED);
    const discard = must("Cancel staged restore");
    expect(discard.title).toBe("Forget the staged backup; the current data stays as it is");
    act(() => discard.click());
    await settle();
    await settle();
    expect(bridge.named("backup_discard_staged")).toEqual([{}]);
    expect(toasts()).toEqual([["Staged restore discarded — nothing was changed.", "vyn-toast vyn-toast-success"]]);
    expect(bridge.named("backup_info")).toHaveLength(2);
    expect(host.textContent).not.toContain(STAGED);
    expect(must("Restore from Backup…").disabled).toBe(false);
  });

  it("keeps the staged restore on screen when it cannot be discarded", async () => {
    bridge.on("backup_info", () => info({ restore_staged: true }));
    bridge.on("backup_discard_staged", () => Promise.reject("removing /d/restore-pending.db: Read-only file system"));
    await show();
    act(() => must("Cancel staged restore").click());
    await settle();
    await settle();
    expect(toasts()).toEqual([
      ["Could not discard it: removing /d/restore-pending.db: Read-only file system", "vyn-toast vyn-toast-error"],
    ]);
    expect(card("Restore")?.querySelector('[data-role="restore-staged"]')?.textContent).toBe(STAGED);
    expect(must("Cancel staged restore").disabled).toBe(false);
  });
});

describe("the Pre-restore copies card", () => {
  it("is not shown while no restore left copies", async () => {
    await show();
    expect(card("Pre-restore copies")).toBeNull();
    expect(host.textContent).not.toContain("Remove pre-restore copies");
  });

  it("lists the copies and removes them only after the second yes, then reads the data folder again", async () => {
    let left = withCopies();
    bridge.on("backup_info", () => left);
    bridge.on("backup_discard_pre_restore", () => {
      left = info();
      return 5.5 * 2 ** 20;
    });
    await show();
    const copies = card("Pre-restore copies")!;
    expect([...host.querySelectorAll("section")].map((s) => s.getAttribute("aria-label"))).toEqual([
      "Back up",
      "Automatic backup",
      "Restore",
      "Pre-restore copies",
    ]);
    expect(copies.textContent).toContain(
      "Earlier restores set the previous database and folders aside instead of deleting them. Once you're happy with the restored data they are just taking up space.",
    );
    const list = copies.querySelector('[data-role="pre-restore-entries"]')!;
    expect(list.classList.contains("vyn-mono")).toBe(true);
    expect([...list.querySelectorAll("li")].map((li) => li.textContent)).toEqual(ENTRIES);

    act(() => must("Remove pre-restore copies (5.5 MB)").click());
    expect(bridge.named("backup_discard_pre_restore")).toEqual([]);
    expect(copies.querySelector('[data-role="pre-restore-confirm"] span')?.textContent).toBe(
      "Remove 5.5 MB? You can't roll back to them afterwards.",
    );
    act(() => must("Cancel").click());
    expect(button("Yes, remove")).toBeUndefined();
    expect(bridge.named("backup_discard_pre_restore")).toEqual([]);

    act(() => must("Remove pre-restore copies (5.5 MB)").click());
    act(() => must("Yes, remove").click());
    await settle();
    await settle();
    expect(bridge.named("backup_discard_pre_restore")).toEqual([{}]);
    expect(toasts()).toEqual([["Removed the pre-restore copies (5.5 MB).", "vyn-toast vyn-toast-success"]]);
    expect(bridge.named("backup_info")).toHaveLength(2);
    expect(card("Pre-restore copies")).toBeNull();
  });

  it("says what failed, and lists what is still there", async () => {
    let left = withCopies();
    bridge.on("backup_info", () => left);
    bridge.on("backup_discard_pre_restore", () => {
      left = withCopies({ pre_restore_entries: ENTRIES.slice(2), pre_restore_bytes: 1024 });
      throw `removing /d/${ENTRIES[2]}`;
    });
    await show();
    act(() => must("Remove pre-restore copies (5.5 MB)").click());
    act(() => must("Yes, remove").click());
    await settle();
    await settle();
    expect(toasts()).toEqual([[`Could not remove them: removing /d/${ENTRIES[2]}`, "vyn-toast vyn-toast-error"]]);
    const list = card("Pre-restore copies")!.querySelectorAll('[data-role="pre-restore-entries"] li');
    expect([...list].map((li) => li.textContent)).toEqual(ENTRIES.slice(2));
    expect(must("Remove pre-restore copies (1.0 KB)").disabled).toBe(false);
  });
});

describe("while something else is on its way", () => {
  // Starting a backup: its picker is one of the tab's actions, its copy a catalog task.
  const blockers: [string, (picker: ReturnType<typeof deferred<unknown>>) => Promise<void>][] = [
    ["the tab's other action (a picker is open)", async () => {}],
    [
      "a catalog task",
      async (picker) => {
        bridge.on("catalog_backup", () => new Promise(() => {}));
        await act(async () => picker.resolve("/media/ann/Drive"));
        await settle();
        expect(banner()).not.toBeNull();
      },
    ],
  ];

  it.each(blockers)("%s shuts every button that starts work, but not Relaunch Now or the confirmation's Cancel", async (_, block) => {
    const picker = deferred<unknown>();
    let staged = false;
    bridge.on("backup_info", () => withCopies({ restore_staged: staged }));
    bridge.on("plugin:dialog.open", () => picker.promise);
    await show();
    act(() => must("Remove pre-restore copies (5.5 MB)").click());
    act(() => must("Back Up…").click());
    await settle();
    await block(picker);
    for (const label of ["Back Up…", "Restore from Backup…", "Restore an older .db snapshot…", "Yes, remove"])
      expect([label, must(label).disabled]).toEqual([label, true]);
    expect(must("Cancel").disabled).toBe(false);

    // The same tab with a restore staged, read again as a task ending would.
    staged = true;
    act(() => root.unmount());
    root = createRoot(host);
    await show();
    act(() => must("Remove pre-restore copies (5.5 MB)").click());
    act(() => must("Back Up…").click());
    await settle();
    await block(picker);
    for (const label of ["Cancel staged restore", "Yes, remove"]) expect([label, must(label).disabled]).toEqual([label, true]);
    expect(must("Relaunch Now").disabled).toBe(false);
    expect(must("Cancel").disabled).toBe(false);
  });
});
