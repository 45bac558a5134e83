// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { raise } from "../../core/windowBus";
import { CatalogIngestProvider } from "../../runners/CatalogIngestProvider";
import { TasksProvider } from "../../services/tasks/TasksProvider";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { CatalogScreen } from "./CatalogScreen";
import type { CatalogFolder, CatalogRoot, CatalogSubfolder, CatalogVolume, PruneMissingResult } from "./types";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

const ssd = (fields: Partial<CatalogVolume> = {}): CatalogVolume => ({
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
const card = ssd({ id: 2, label: "Old Card", mount_path: "/media/ann/Old Card", is_online: false });
const rootRow = (volume_id: number, rel_path: string, label: string): CatalogRoot => ({
  volume_id,
  rel_path,
  label,
  asset_count: 10,
  bytes: 1024 ** 2,
  last_indexed_at: null,
});
const folderRow = (volume_id: number, folder: string, asset_count: number): CatalogFolder => ({
  volume_id,
  folder,
  asset_count,
  bytes: 2 * 1024 ** 2,
});
const sub = (path: string, has_children = false): CatalogSubfolder => ({
  volume_id: 1,
  path,
  name: path.split("/").pop()!,
  asset_count: 3,
  bytes: 640 * 1024,
  has_children,
});

// A core with two drives: the SSD re-indexes Shoots and Games, the card has nothing listed.
let volumes: CatalogVolume[];
let roots: CatalogRoot[];
function serve() {
  volumes = [ssd(), card];
  roots = [rootRow(1, "Shoots", "Shoots"), rootRow(1, "Games/Finals", "Finals")];
  bridge.on("native_log_append", () => null);
  bridge.on("catalog_volumes", () => volumes);
  // The folders outside every root, as the core finds them: Games holds photos beside Finals.
  bridge.on("catalog_folders", () => [folderRow(1, "", 2), folderRow(1, "Games", 5), folderRow(2, "DCIM", 7)]);
  bridge.on("catalog_roots", () => roots);
  bridge.on("catalog_stats", () => ({
    asset_count: 24,
    instance_count: 24,
    volume_count: 2,
    derivative_bytes: 3 * 1024 ** 2,
    drives: [
      { volume_id: 1, asset_count: 17, bytes: 6 * 1024 ** 2 },
      { volume_id: 2, asset_count: 7, bytes: 2 * 1024 ** 2 },
    ],
  }));
  bridge.on("catalog_pending_count", () => ({ waiting: 2, conflicts: 1, failed: 0 }));
  bridge.on("catalog_subfolders", ({ parent }) => (parent === "Shoots" ? [sub("Shoots/Day 1", true), sub("Shoots/Day 2")] : []));
}

// A check of one drive with 3 of its 40 files missing, unless fields say otherwise.
const pruneAnswer = (fields: Partial<PruneMissingResult>): PruneMissingResult => ({
  volumes_checked: 1,
  volumes_skipped: [],
  instances_checked: 40,
  missing: 3,
  removed: 0,
  assets_removed: 0,
  derivative_files_removed: 0,
  cancelled: false,
  dry_run: true,
  ...fields,
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function open(state?: unknown) {
  const router = createMemoryRouter([{ path: "/catalog", element: <CatalogScreen /> }], {
    initialEntries: [{ pathname: "/catalog", state }],
  });
  act(() =>
    root.render(
      <TasksProvider>
        <ToastProvider>
          <CatalogIngestProvider>
            <RouterProvider router={router} />
          </CatalogIngestProvider>
          <ToastView />
        </ToastProvider>
      </TasksProvider>,
    ),
  );
  await settle();
  await settle();
  return router;
}

const buttons = (text: string, within: ParentNode = host) =>
  [...within.querySelectorAll("button")].filter((b) => b.textContent?.trim() === text) as HTMLButtonElement[];
const button = (text: string, within: ParentNode = host) => buttons(text, within)[0];
const drive = (label: string) => host.querySelector<HTMLElement>(`[data-catalog-drive="${label}"]`)!;
const row = (path: string, within: ParentNode = host) => within.querySelector<HTMLElement>(`[data-catalog-row="${path}"]`)!;
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"], [role="alertdialog"]');
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.className.replace(/.*vyn-toast-(\w+).*/, "$1"),
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);
async function click(b: HTMLElement | undefined) {
  expect(b).toBeTruthy();
  act(() => b!.click());
  await settle();
  await settle();
}

beforeEach(() => {
  bridge = installFakeBridge();
  serve();
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("the catalog screen", () => {
  it("shows the totals, the pending edits and each drive with its folder rows", async () => {
    await open();
    expect(host.querySelector("[data-catalog-stats]")?.textContent).toBe("24 photos · 2 volumes · 3.0 MB of previews");
    const pending = button("Pending Edits (3)");
    expect(pending.dataset.warning).toBe("true");
    expect(pending.title).toBe("1 edit held on a conflict — review needed");

    const a = drive("Field SSD");
    expect(a.querySelector("[data-catalog-drive-line]")?.textContent).toBe("17 photos · 6.0 MB on drive · /media/ann/Field SSD");
    expect(a.querySelector("[data-online]")?.getAttribute("title")).toBe("Drive connected");
    expect([...a.querySelectorAll(".vyn-catalog-row-name")].map((n) => n.textContent)).toEqual([
      "Shoots",
      "Games/Finals",
      "(files at drive root)",
      "Games",
    ]);
    expect(a.textContent).toContain("In the catalog, not re-indexed");
    expect(bridge.named("catalog_folders")[0]).toEqual({ outsideRoots: true });
    expect(button("Stop re-indexing", row("Shoots", a))).toBeTruthy();
    expect(button("Re-index + keep", row("Games", a))).toBeTruthy();
    // The drive's top opens onto nothing.
    expect(row("", a).querySelector(".vyn-catalog-toggle")).toBeNull();

    const b = drive("Old Card");
    expect(b.querySelector("[data-catalog-drive-line]")?.textContent).toBe(
      "7 photos · 2.0 MB on drive · /media/ann/Old Card · offline — previews still browsable",
    );
    expect(b.textContent).toContain("No folders are selected for re-indexing on this drive — click Add folders… to choose some.");
    expect(["Re-index folders", "Add folders…", "Find missing files"].map((t) => button(t, b).disabled)).toEqual([true, true, true]);
    expect(button("Forget drive…", b).disabled).toBe(false);
    expect(button("Re-index + keep", row("DCIM", b)).disabled).toBe(true);
  });

  it("refreshes on a poll only when a drive comes, goes or changes state", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await open();
    const refreshes = () => bridge.named("catalog_folders").length;
    expect(refreshes()).toBe(1);
    act(() => void vi.advanceTimersByTime(3000));
    await settle();
    expect(refreshes()).toBe(1);

    volumes = [ssd(), { ...card, is_online: true }];
    act(() => void vi.advanceTimersByTime(3000));
    await settle();
    await settle();
    expect(refreshes()).toBe(2);
    expect(drive("Old Card").querySelector("[data-online]")?.getAttribute("data-online")).toBe("true");

    // A failing refresh keeps the lists it had.
    bridge.on("catalog_roots", () => {
      throw "database is locked";
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    volumes = [ssd()];
    act(() => void vi.advanceTimersByTime(3000));
    await settle();
    await settle();
    expect(log).toHaveBeenCalledWith("catalog refresh failed", "database is locked");
    expect(button("Stop re-indexing", row("Shoots", drive("Field SSD")))).toBeTruthy();
    log.mockRestore();
  });

  it("a poll that answers after a later refresh has shown does not bring back a forgotten drive", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await open();
    const before = volumes;
    let answerPoll = () => {};
    bridge.on("catalog_volumes", () => new Promise((resolve) => (answerPoll = () => resolve(before))));
    act(() => void vi.advanceTimersByTime(3000));
    await settle();
    volumes = [ssd()];
    bridge.on("catalog_volumes", () => volumes);
    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    await settle();
    expect(drive("Old Card")).toBeNull();
    // Any further refresh would hang here, so the page shows what the poll left.
    bridge.on("catalog_folders", () => new Promise(() => {}));
    answerPoll();
    await settle();
    await settle();
    expect(drive("Old Card")).toBeNull();
    expect(bridge.named("catalog_folders").length).toBe(2);
  });

  it("refreshes when the core has catalogued a batch from the phone and says what arrived", async () => {
    await open();
    expect(host.querySelector("[data-catalog-stats]")?.textContent).toBe("24 photos · 2 volumes · 3.0 MB of previews");
    bridge.on("catalog_stats", () => ({ asset_count: 26, instance_count: 26, volume_count: 2, derivative_bytes: 3 * 1024 ** 2 }));
    const batches: [unknown, string[][]][] = [
      [{ new_assets: 2, existing_assets: 0, phone: "Ann's Pixel" }, [["success", "2 photos arrived from Ann's Pixel"]]],
      [{ new_assets: 1, existing_assets: 3, phone: null }, [["success", "1 photo arrived from your phone"]]],
      [{ new_assets: 1, phone: "  " }, [["success", "1 photo arrived from your phone"]]],
      // Photos the catalog already had: the counts may still change, but nothing arrived.
      [{ new_assets: 0, existing_assets: 2, phone: "Ann's Pixel" }, []],
    ];
    const arrived = () => toasts().filter(([, text]) => text?.includes("arrived"));
    for (const [payload, shown] of batches) {
      const before = bridge.named("catalog_stats").length;
      const seen = arrived().length;
      act(() => bridge.emit("field-inbox-cataloged", payload));
      await settle();
      await settle();
      expect(bridge.named("catalog_stats").length).toBe(before + 1);
      expect(host.querySelector("[data-catalog-stats]")?.textContent).toBe("26 photos · 2 volumes · 3.0 MB of previews");
      expect(arrived().slice(seen)).toEqual(shown);
    }
  });

  it("loads a row's subfolders when it opens and reloads the open rows on a refresh", async () => {
    await open();
    await click(row("Shoots").querySelector<HTMLElement>(".vyn-catalog-toggle")!);
    expect(bridge.named("catalog_subfolders")).toEqual([{ volumeId: 1, parent: "Shoots" }]);
    expect(row("Shoots/Day 1").querySelector(".vyn-catalog-toggle")).toBeTruthy();
    expect(row("Shoots/Day 2").querySelector(".vyn-catalog-toggle")).toBeNull();
    expect(row("Shoots/Day 2").style.paddingLeft).toBe("22px");

    await click(row("Games").querySelector<HTMLElement>(".vyn-catalog-toggle")!);
    expect(host.textContent).toContain("No subfolders — photos live directly in this folder.");

    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    await settle();
    expect(bridge.named("catalog_subfolders").slice(2)).toEqual([
      { volumeId: 1, parent: "Shoots" },
      { volumeId: 1, parent: "Games" },
    ]);
    expect(row("Shoots/Day 1")).toBeTruthy();
  });

  it("keeps the children of a row opened while a refresh reloads the open rows", async () => {
    await open();
    await click(row("Shoots").querySelector<HTMLElement>(".vyn-catalog-toggle")!);
    let answerShoots = () => {};
    bridge.on("catalog_subfolders", ({ parent }) =>
      parent === "Shoots"
        ? new Promise((resolve) => (answerShoots = () => resolve([sub("Shoots/Day 1", true), sub("Shoots/Day 2")])))
        : [],
    );
    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    await settle();
    await click(row("Games").querySelector<HTMLElement>(".vyn-catalog-toggle")!);
    expect(host.textContent).toContain("No subfolders — photos live directly in this folder.");
    answerShoots();
    await settle();
    await settle();
    expect(row("Shoots/Day 1")).toBeTruthy();
    expect(host.textContent).toContain("No subfolders — photos live directly in this folder.");
    expect(host.textContent).not.toContain("Loading…");
  });

  it("a row's first load that answers after a refresh reloaded it does not bring back the old list", async () => {
    await open();
    let answerFirst = () => {};
    bridge.on("catalog_subfolders", () => new Promise((resolve) => (answerFirst = () => resolve([sub("Shoots/Day 1")]))));
    await click(row("Shoots").querySelector<HTMLElement>(".vyn-catalog-toggle")!);
    bridge.on("catalog_subfolders", () => [sub("Shoots/Day 3")]);
    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    await settle();
    expect(row("Shoots/Day 3")).toBeTruthy();
    answerFirst();
    await settle();
    expect(row("Shoots/Day 3")).toBeTruthy();
    expect(row("Shoots/Day 1")).toBeNull();
  });

  it("an earlier refresh that answers last does not bring back what a later one removed", async () => {
    await open();
    const before = [folderRow(1, "", 2), folderRow(1, "Games", 5), folderRow(1, "Shoots", 10)];
    let answerFirst = () => {};
    bridge.on("catalog_folders", () => new Promise((resolve) => (answerFirst = () => resolve(before))));
    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    bridge.on("catalog_folders", () => [folderRow(1, "", 2), folderRow(1, "Shoots", 10)]);
    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    await settle();
    expect(row("Games")).toBeNull();
    answerFirst();
    await settle();
    await settle();
    expect(row("Games")).toBeNull();
  });

  it("re-indexes the listed folders, or says there are none", async () => {
    bridge.on("catalog_ingest", () => ({ new_assets: 0, existing_assets: 1, volume_label: "Field SSD" }));
    await open();
    await click(button("Re-index folders", drive("Field SSD")));
    await settle();
    expect(bridge.named("catalog_ingest")).toEqual([
      { root: "/media/ann/Field SSD/Shoots" },
      { root: "/media/ann/Field SSD/Games/Finals" },
    ]);

    roots = [rootRow(1, "", "Field SSD")];
    act(() => raise("vyn:catalog-ingest-done"));
    await settle();
    await click(button("Re-index folders", drive("Field SSD")));
    expect(toasts()).toContainEqual(["info", "No folders are selected on this drive — use Add folders… first."]);
    await click(button("Re-index", row("", drive("Field SSD"))));
    expect(bridge.named("catalog_ingest").at(-1)).toEqual({ root: "/media/ann/Field SSD" });
  });

  it("keeps the removal dialog after a failure and refreshes after a success", async () => {
    await open();
    let fail = true;
    bridge.on("catalog_remove_folder", () => {
      if (fail) throw "database is locked";
      return { folder: "", assets_removed: 2, derivative_files_removed: 2 };
    });
    await click(button("Remove…", row("", drive("Field SSD"))));
    expect(dialog()?.getAttribute("aria-label")).toBe("Remove “Field SSD root files” from the catalog?");
    await click(button("Remove Folder", dialog()!));
    expect(bridge.named("catalog_remove_folder")).toEqual([{ volumeId: 1, folder: "" }]);
    expect(toasts()).toContainEqual(["error", "database is locked"]);
    expect(button("Remove Folder", dialog()!).disabled).toBe(false);
    expect(button("Cancel", dialog()!).disabled).toBe(false);
    expect(bridge.named("catalog_folders").length).toBe(1);

    fail = false;
    await click(button("Remove Folder", dialog()!));
    expect(dialog()).toBeNull();
    expect(toasts()).toContainEqual([
      "success",
      "Removed “Field SSD root files” — 2 photos left the catalog. Files on the drive are untouched.",
    ]);
    expect(bridge.named("catalog_folders").length).toBe(2);
  });

  it("forgets a drive and stops re-indexing a folder", async () => {
    await open();
    bridge.on("catalog_forget_volume", () => ({ volume_label: "Old Card", assets_removed: 1, derivative_files_removed: 0 }));
    await click(button("Forget drive…", drive("Old Card")));
    expect(dialog()?.getAttribute("aria-label")).toBe("Forget drive “Old Card”?");
    await click(button("Forget Drive", dialog()!));
    expect(bridge.named("catalog_forget_volume")).toEqual([{ volumeId: 2 }]);
    expect(toasts()).toContainEqual([
      "success",
      "Forgot “Old Card” — 1 photo left the catalog. Files on the drive are untouched.",
    ]);

    bridge.on("catalog_root_remove", () => {
      throw "database is locked";
    });
    await click(button("Stop re-indexing", row("Shoots")));
    expect(toasts()).toContainEqual(["error", "Couldn't update the folder list: database is locked"]);
    bridge.on("catalog_root_remove", () => 1);
    await click(button("Stop re-indexing", row("Games/Finals")));
    expect(bridge.named("catalog_root_remove").at(-1)).toEqual({ volumeId: 1, relPath: "Games/Finals" });
    expect(toasts()).toContainEqual(["success", "“Games/Finals” stays in the catalog — it just won't be re-indexed"]);
  });

  it("finds missing files, asks, and forgets them", async () => {
    bridge.on("catalog_prune_missing", ({ apply }) =>
      apply ? pruneAnswer({ removed: 3, assets_removed: 2, dry_run: false }) : pruneAnswer({ volumes_skipped: ["Old Card: not connected"] }),
    );
    await open();
    await click(button("Find missing files", drive("Field SSD")));
    expect(dialog()?.getAttribute("aria-label")).toBe("Forget 3 missing files on “Field SSD”?");
    expect(dialog()?.textContent).toContain("Skipped: Old Card: not connected.");
    await click(button("Forget Them", dialog()!));
    expect(bridge.named("catalog_prune_missing")).toEqual([
      { volumeId: 1, apply: false },
      { volumeId: 1, apply: true },
    ]);
    expect(dialog()).toBeNull();
    expect(toasts()).toContainEqual([
      "success",
      "Forgot 3 missing files on “Field SSD” — 2 photos left the catalog. Nothing on any drive was touched.",
    ]);
    expect(bridge.named("catalog_folders").length).toBe(2);
  });

  it("only the drive being checked reads Checking…, while every drive's actions wait", async () => {
    volumes = [ssd(), { ...card, is_online: true }];
    bridge.on("catalog_prune_missing", () => new Promise(() => {}));
    await open();
    await click(button("Find missing files", drive("Field SSD")));
    expect(button("Checking…", drive("Field SSD")).disabled).toBe(true);
    expect(button("Checking…", drive("Old Card"))).toBeUndefined();
    expect(button("Find missing files", drive("Old Card")).disabled).toBe(true);
  });

  it("a drive pulled before Forget Them is not reported as forgotten", async () => {
    bridge.on("catalog_prune_missing", ({ apply }) =>
      apply
        ? pruneAnswer({ volumes_checked: 0, volumes_skipped: ["Field SSD: not connected"], instances_checked: 0, missing: 0, dry_run: false })
        : pruneAnswer({}),
    );
    await open();
    await click(button("Find missing files", drive("Field SSD")));
    await click(button("Forget Them", dialog()!));
    expect(toasts()).toEqual([["error", "Field SSD: not connected"]]);
    expect(dialog()?.getAttribute("aria-label")).toBe("Forget 3 missing files on “Field SSD”?");
    expect(button("Forget Them", dialog()!).disabled).toBe(false);
  });

  it("a removal that ends after a check's question opened leaves that question open", async () => {
    let removed: (v: unknown) => void = () => {};
    let checked: (v: unknown) => void = () => {};
    bridge.on("catalog_forget_volume", () => new Promise((r) => (removed = r)));
    bridge.on("catalog_prune_missing", () => new Promise((r) => (checked = r)));
    await open();
    await click(button("Find missing files", drive("Field SSD")));
    await click(button("Forget drive…", drive("Old Card")));
    await click(button("Forget Drive", dialog()!));
    await act(async () =>
      checked(pruneAnswer({})),
    );
    await settle();
    expect(dialog()?.getAttribute("aria-label")).toBe("Forget 3 missing files on “Field SSD”?");
    await act(async () => removed({ assets_removed: 7, volume_label: "Old Card" }));
    await settle();
    expect(dialog()?.getAttribute("aria-label")).toBe("Forget 3 missing files on “Field SSD”?");
  });

  it("catalogues a picked folder from the last one chosen", async () => {
    localStorage.setItem("vyn-local.catalog.lastIngestRoot", "/media/ann/Field SSD");
    bridge.on("plugin:dialog.open", () => "/media/ann/Field SSD/Shoots/");
    await open();
    await click(button("Catalog a Folder…"));
    expect(bridge.named("plugin:dialog.open")).toEqual([
      { title: "Choose a folder or drive to catalog", defaultPath: "/media/ann/Field SSD", directory: true, multiple: false },
    ]);
    expect(localStorage.getItem("vyn-local.catalog.lastIngestRoot")).toBe("/media/ann/Field SSD/Shoots/");
    expect(dialog()?.getAttribute("aria-label")).toBe("Catalog “Shoots”");
  });

  it("opens the pairing dialog from its button and on arrival from the saved-logins notice", async () => {
    const router = await open({ openPairing: true });
    expect(dialog()?.getAttribute("aria-label")).toBe("Pair a Phone");
    // Taken once: the history entry no longer asks for it.
    expect(router.state.location.state).toBeNull();
    await click(dialog()!.querySelector<HTMLElement>('[aria-label="Close"]')!);
    expect(dialog()).toBeNull();
    expect(button("Pair Phone…").title).toBe(
      "Pair a phone: the catalog in your pocket, and Pitchnote, which captions from the camera at the game. Synced over your wifi, no cloud.",
    );
    await click(button("Pair Phone…"));
    expect(dialog()?.getAttribute("aria-label")).toBe("Pair a Phone");
  });

  it("re-reads the pending counts when the queue changes", async () => {
    await open();
    bridge.on("catalog_pending_count", () => ({ waiting: 0, conflicts: 0, failed: 0 }));
    act(() => raise("vyn:pending-edits-changed", { reason: "flush" }));
    await settle();
    expect(host.textContent).not.toContain("Pending Edits");
  });

  it("an earlier count that answers last does not bring the written edits back", async () => {
    let answerFirst = () => {};
    bridge.on("catalog_pending_count", () => new Promise((resolve) => (answerFirst = () => resolve({ waiting: 2, conflicts: 1, failed: 0 }))));
    await open();
    bridge.on("catalog_pending_count", () => ({ waiting: 0, conflicts: 0, failed: 0 }));
    act(() => raise("vyn:pending-edits-changed", { reason: "flush" }));
    await settle();
    answerFirst();
    await settle();
    expect(host.textContent).not.toContain("Pending Edits");
  });
});
