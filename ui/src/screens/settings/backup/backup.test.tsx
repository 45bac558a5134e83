// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../../test/fakeBridge";
import { backupTabPage } from "./backupTabTesting";
import { formatBackupSize } from "./backupTab";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => host.textContent ?? "";
const backUp = () => [...host.querySelectorAll("button")].find((b) => b.textContent === "Back Up…") as HTMLButtonElement;
const previewsBox = () => host.querySelector<HTMLInputElement>('.vyn-backup-card input[type="checkbox"]')!;
const toasts = () => [...document.querySelectorAll(".vyn-toast-message")].map((t) => t.textContent);
const deferred = <T,>() => {
  let resolve: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

const DATA_DIR = "/home/ann/.local/share/com.lumora.local";
const info = (over: Record<string, unknown> = {}) => ({
  data_dir: DATA_DIR,
  db_bytes: 1.5 * 2 ** 20,
  headshot_files: 1234,
  headshot_bytes: 2 * 2 ** 20,
  restore_staged: false,
  pre_restore_entries: [],
  pre_restore_bytes: 0,
  ...over,
});
const store = (exists: boolean) => ({ dir: "/media/ann/SSD/previews", is_default: false, exists, files: 10, bytes: 3 * 2 ** 30 });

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
  bridge.on("catalog_store_info", () => store(true));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the tab's sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [400 * 1024, "400.0 KB"],
    [400 * 1024 - 512, "399.5 KB"],
    [2 ** 20, "1.0 MB"],
    [1.5 * 2 ** 20, "1.5 MB"],
    [2 ** 30, "1.00 GB"],
    [3.5 * 2 ** 30, "3.50 GB"],
  ])("%d bytes read %s", (bytes, shown) => expect(formatBackupSize(bytes)).toBe(shown));
});

describe("the Back up card", () => {
  it("says Measuring… and … until the data folder and the store are read, then shows both", async () => {
    const measured = deferred<unknown>();
    const stored = deferred<unknown>();
    bridge.on("backup_info", () => measured.promise);
    bridge.on("catalog_store_info", () => stored.promise);
    await show();
    expect(text()).toContain(
      "Writes one dated folder, Lumora-Backup-…, to a drive you pick. It holds the database (rosters, jobs, Tagwise results, catalog index, settings) and the headshots, so a restore brings your people back with their faces. It does not hold your photos — the originals stay on their drives.",
    );
    expect(host.querySelector("code")?.textContent).toBe("Lumora-Backup-…");
    expect(host.querySelector('[data-role="backup-sizes"]')?.textContent).toBe("Measuring…");
    expect(text()).toContain("Also keep a copy of the catalog previews (…) — one shared Lumora-Previews folder");
    expect(host.querySelector('[data-role="backup-source"]')).toBeNull();

    await act(async () => {
      measured.resolve(info());
      stored.resolve(store(true));
    });
    await settle();
    expect(host.querySelector('[data-role="backup-sizes"]')?.textContent).toBe(
      `Database 1.5 MB · headshots 2.0 MB (${(1234).toLocaleString()} files)`,
    );
    expect(text()).toContain(
      "Also keep a copy of the catalog previews (3.00 GB) — one shared Lumora-Previews folder next to the backups, updated in place: only new files copy, only removed ones go. Without it, previews rebuild from your drives via Regenerate",
    );
    expect(host.querySelector('[data-role="backup-source"]')?.textContent).toBe(`from ${DATA_DIR}`);
    expect(backUp().title).toBe("Pick a folder on an external drive; a dated backup folder is created inside it");
    expect(backUp().disabled).toBe(false);
    expect(previewsBox().disabled).toBe(false);
  });

  it("backs up into the picked folder through the runner, stays shut while it runs, and reads the figures again after", async () => {
    const picker = deferred<unknown>();
    const backup = deferred<unknown>();
    bridge.on("plugin:dialog.open", () => picker.promise);
    bridge.on("catalog_backup", () => backup.promise);
    await show();
    act(() => previewsBox().click());
    act(() => backUp().click());
    await settle();
    // The picker is one of the tab's actions: nothing else starts meanwhile.
    expect(backUp().disabled).toBe(true);
    expect(bridge.named("plugin:dialog.open")).toEqual([
      { title: "Back up Lumora to… (an external drive is the point)", directory: true, multiple: false },
    ]);

    await act(async () => picker.resolve("/media/ann/Backup Drive"));
    await settle();
    expect(bridge.named("catalog_backup")).toEqual([{ destDir: "/media/ann/Backup Drive", includePreviews: true }]);
    expect(backUp().disabled).toBe(true);
    expect(bridge.named("backup_info")).toHaveLength(1);

    await act(async () =>
      backup.resolve({ db_bytes: 2 * 2 ** 20, headshot_files: 12, preview_files: 3, preview_bytes: 0, preview_skipped: 7 }),
    );
    await settle();
    expect(toasts()).toContain(
      "Backed up — 2 MB database + 12 headshot files · previews: 3 added (0.0 GB), 7 already there",
    );
    expect(backUp().disabled).toBe(false);
    expect(bridge.named("backup_info")).toHaveLength(2);
    expect(bridge.named("catalog_store_info")).toHaveLength(2);
  });

  it.each<[string, () => unknown, string, string]>([
    [
      "a refused backup",
      () => Promise.reject("pick a folder outside Lumora's own data folder"),
      "Backup failed: pick a folder outside Lumora's own data folder",
      "error",
    ],
    [
      "a backup whose previews sync was cancelled",
      () => ({ db_bytes: 2 ** 20, headshot_files: 4, preview_files: 1, preview_bytes: 0, preview_skipped: 0, cancelled: true }),
      "Backed up — 1 MB database + 4 headshot files · previews: 1 added (0.0 GB), 0 already there · previews sync cancelled partway",
      "success",
    ],
  ])("%s says so, opens the button again and reads the figures again", async (_, answer, shown, type) => {
    bridge.on("plugin:dialog.open", () => "/media/ann/Backup");
    bridge.on("catalog_backup", answer);
    await show();
    act(() => previewsBox().click());
    act(() => backUp().click());
    await settle();
    await settle();
    const toast = [...document.querySelectorAll(".vyn-toast")].map((t) => [
      t.querySelector(".vyn-toast-message")?.textContent,
      t.className,
    ]);
    expect(toast).toEqual([[shown, `vyn-toast vyn-toast-${type}`]]);
    expect(backUp().disabled).toBe(false);
    expect(bridge.named("backup_info")).toHaveLength(2);
  });

  it("sends nothing when the picker is cancelled", async () => {
    bridge.on("plugin:dialog.open", () => null);
    await show();
    act(() => backUp().click());
    await settle();
    expect(bridge.named("plugin:dialog.open")).toHaveLength(1);
    expect(bridge.named("catalog_backup")).toEqual([]);
    expect(backUp().disabled).toBe(false);
  });

  it("offers no previews from a store whose drive is not connected, even when the box was ticked before it went", async () => {
    let online = true;
    bridge.on("catalog_store_info", () => store(online));
    bridge.on("plugin:dialog.open", () => "/media/ann/Backup");
    bridge.on("catalog_backup", () => ({ db_bytes: 0, headshot_files: 0 }));
    await show();
    act(() => previewsBox().click());
    expect(previewsBox().checked).toBe(true);

    // The store's drive goes while a task runs; the tab reads again at its end.
    online = false;
    act(() => backUp().click());
    await settle();
    expect(text()).toContain("Also keep a copy of the catalog previews (drive not connected) —");
    expect(previewsBox().disabled).toBe(true);
    expect(previewsBox().checked).toBe(false);

    act(() => backUp().click());
    await settle();
    expect(bridge.named("catalog_backup")).toEqual([
      { destDir: "/media/ann/Backup", includePreviews: true },
      { destDir: "/media/ann/Backup", includePreviews: false },
    ]);
  });

  it("keeps the figures read after a task when an older reading answers late", async () => {
    const first = deferred<unknown>();
    let readings = 0;
    bridge.on("backup_info", () => (++readings === 1 ? first.promise : info({ db_bytes: 5 * 2 ** 20 })));
    bridge.on("plugin:dialog.open", () => "/media/ann/Backup");
    bridge.on("catalog_backup", () => ({ db_bytes: 0, headshot_files: 0 }));
    await show();
    act(() => backUp().click());
    await settle();
    expect(readings).toBe(2);
    await act(async () => first.resolve(info()));
    await settle();
    expect(host.querySelector('[data-role="backup-sizes"]')?.textContent).toMatch(/^Database 5\.0 MB · /);
  });

  it("tells when the data folder cannot be read and keeps measuring", async () => {
    bridge.on("backup_info", () => {
      throw "resolving app data dir";
    });
    await show();
    expect(toasts()).toContain("Could not read the data folder: resolving app data dir");
    expect(host.querySelector('[data-role="backup-sizes"]')?.textContent).toBe("Measuring…");
    expect(backUp().disabled).toBe(false);
  });
});
