// @vitest-environment jsdom
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { onWindowEvent } from "../../../core/windowBus";
import { CatalogIngestProvider } from "../../../runners/CatalogIngestProvider";
import { TasksProvider } from "../../../services/tasks/TasksProvider";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { CatalogueDialog, FolderChooser, PendingEditsDialog, PreviewDialog } from "./index";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;
let closed: number;
let settings: Record<string, string>;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => document.body.textContent ?? "";
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;
const toasts = () => [...document.querySelectorAll(".vyn-toast-message")].map((t) => t.textContent);
const role = (r: string) => document.querySelector(`[data-role="${r}"]`);
const onClose = () => void closed++;

async function show(dialog: ReactNode) {
  act(() =>
    root.render(
      <ToastProvider>
        <TasksProvider>
          <CatalogIngestProvider>{dialog}</CatalogIngestProvider>
        </TasksProvider>
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

beforeEach(() => {
  bridge = installFakeBridge();
  settings = {};
  bridge.on("settings_get", ({ key }) => settings[key as string] ?? null);
  bridge.on("settings_set", ({ key, value }) => void (settings[key as string] = value as string));
  bridge.on("activity_log_append", () => null);
  bridge.on("native_log_append", () => null);
  closed = 0;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the pending-edits dialog", () => {
  const edit = (id: number, asset_id: number, status: string, label: string, value: string, filename = "") => ({
    id,
    asset_id,
    filename,
    field_id: label.toLowerCase(),
    label,
    value,
    status,
    error: status === "failed" ? "ExifTool unavailable" : null,
    source: "desktop",
    created_at: "2026-12-20 10:00:00",
  });
  let queue: ReturnType<typeof edit>[];
  let reasons: unknown[];
  let off: () => void;

  beforeEach(() => {
    queue = [
      edit(3, 41, "conflict", "Headline", '"Final — 2nd half"', "IMG_0041.CR3"),
      edit(2, 42, "waiting", "Keywords", '["goal","derby"]', "IMG_0042.JPG"),
      edit(1, 43, "waiting", "Description / Caption", "not json {", ""),
    ];
    bridge.on("catalog_pending_list", () => queue);
    reasons = [];
    off = onWindowEvent<{ reason: string }>("vyn:pending-edits-changed", (d) => reasons.push(d.reason));
  });
  afterEach(() => off());

  it("shows one card for the conflict and one line for each waiting edit; Apply My Edits approves that asset", async () => {
    bridge.on("catalog_resolve_conflicts", () => 1);
    await show(<PendingEditsDialog onClose={onClose} />);
    const cards = document.querySelectorAll('[data-role="conflict"]');
    expect(cards).toHaveLength(1);
    expect(cards[0].textContent).toContain("IMG_0041.CR3");
    expect(cards[0].textContent).toContain("Headline: Final — 2nd half");
    const lines = [...document.querySelectorAll('[data-role="pending"] li')].map((li) => li.textContent);
    expect(lines).toEqual([
      "IMG_0042.JPGKeywords: goal, derbywaitingDiscard",
      "Asset 43Description / Caption: not json {waitingDiscard",
    ]);

    queue = queue.map((e) => (e.id === 3 ? { ...e, status: "approved" } : e));
    act(() => button("Apply My Edits").click());
    await settle();
    expect(bridge.named("catalog_resolve_conflicts")).toEqual([{ assetIds: [41], apply: true }]);
    expect(reasons).toEqual(["apply"]);
    expect(toasts()).toContain("Approved — your edits write on the next flush.");
    // Reloaded once, through the event: the approved edit is a line now.
    expect(bridge.named("catalog_pending_list")).toHaveLength(2);
    expect(document.querySelectorAll('[data-role="conflict"]')).toHaveLength(0);
    expect(document.querySelectorAll('[data-role="pending"] li')).toHaveLength(3);
  });

  it("takes one answer per conflict card: both buttons wait while the first is on its way", async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.on("catalog_resolve_conflicts", () => new Promise((r) => (answer = r)));
    await show(<PendingEditsDialog onClose={onClose} />);
    act(() => button("Apply My Edits").click());
    await settle();
    expect(button("Apply My Edits").disabled).toBe(true);
    expect(button("Keep the File's Version").disabled).toBe(true);
    act(() => button("Keep the File's Version").click());
    await settle();
    expect(bridge.named("catalog_resolve_conflicts")).toEqual([{ assetIds: [41], apply: true }]);
    await act(async () => answer(1));
    await settle();
    expect(reasons).toEqual(["apply"]);
  });

  // The card stays on screen until the reload answers; a second answer then
  // would undo the first or toast a success that did nothing.
  it.each<[string, string, boolean, string]>([
    ["Apply My Edits", "Keep the File's Version", true, "approved"],
    ["Keep the File's Version", "Apply My Edits", false, "gone"],
  ])("after %s has answered, the card takes no second answer while the list reloads", async (first, second, apply, after) => {
    bridge.on("catalog_resolve_conflicts", () => 1);
    await show(<PendingEditsDialog onClose={onClose} />);
    let reload: () => void = () => {};
    bridge.on("catalog_pending_list", () => new Promise((r) => (reload = () => r(queue))));
    queue = apply ? queue.map((e) => (e.id === 3 ? { ...e, status: "approved" } : e)) : queue.filter((e) => e.id !== 3);
    act(() => button(first).click());
    await settle();
    expect(bridge.named("catalog_pending_list")).toHaveLength(2);
    act(() => button(second)?.click());
    await settle();
    expect(bridge.named("catalog_resolve_conflicts")).toEqual([{ assetIds: [41], apply }]);
    expect(reasons).toEqual([apply ? "apply" : "resolve"]);
    expect(document.querySelectorAll('[data-role="conflict"]')).toHaveLength(0);
    await act(async () => reload());
    await settle();
    expect(document.querySelectorAll('[data-role="conflict"]')).toHaveLength(0);
    const lines = [...document.querySelectorAll('[data-role="pending"] li')].map((li) => li.textContent);
    expect(lines.some((l) => l?.startsWith("IMG_0041.CR3"))).toBe(after === "approved");
  });

  it("toasts a failed call and leaves the queue as it was", async () => {
    bridge.on("catalog_discard_edits", () => {
      throw "database is locked";
    });
    await show(<PendingEditsDialog onClose={onClose} />);
    act(() => button("Discard").click());
    await settle();
    expect(bridge.named("catalog_discard_edits")).toEqual([{ ids: [2] }]);
    expect(toasts()).toContain("database is locked");
    expect(reasons).toEqual([]);
    expect(document.querySelectorAll('[data-role="pending"] li')).toHaveLength(2);
  });

  it("reloads on a change made elsewhere while it is open, and Apply Now closes it and writes back", async () => {
    bridge.on("catalog_flush_pending", () => ({ assets_flushed: 0, fields_written: 0, skipped_offline: 0, held_conflicts: 0, failed: 0 }));
    await show(<PendingEditsDialog onClose={onClose} />);
    queue = [];
    act(() => void window.dispatchEvent(new CustomEvent("vyn:pending-edits-changed", { detail: { reason: "flush" } })));
    await settle();
    expect(text()).toContain("Queue is empty — every edit has been written to its original.");
    expect(button("Apply Now").disabled).toBe(true);

    queue = [edit(4, 44, "waiting", "City", '"Leeds"')];
    act(() => void window.dispatchEvent(new CustomEvent("vyn:pending-edits-changed", { detail: { reason: "save" } })));
    await settle();
    act(() => button("Apply Now").click());
    await settle();
    expect(closed).toBe(1);
    expect(bridge.named("catalog_flush_pending")).toHaveLength(1);
  });
});

describe("the preview chips", () => {
  it("start from the stored settings, and a choice stores both and reads the statistics again", async () => {
    settings = { catalog_preview_dim: "2560", catalog_preview_quality: "85", catalog_auto_sync: "0" };
    bridge.on("catalog_preview_stats", () => ({
      total: 10,
      matching: settings.catalog_preview_dim === "3072" ? 0 : 10,
      preview_dim: Number(settings.catalog_preview_dim),
      preview_quality: Number(settings.catalog_preview_quality),
    }));
    await show(<PreviewDialog onClose={onClose} />);
    const pressed = () => [...document.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent);
    expect(pressed()).toEqual(["2560px", "q85"]);
    expect(role("stats")?.textContent).toBe("10 of 10 existing previews already match 2560px q85.");
    const auto = [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith("Sync automatically"))!;
    expect(auto.querySelector("input")!.checked).toBe(false);

    act(() => button("3072px").click());
    await settle();
    expect(bridge.named("settings_set")).toEqual([
      { key: "catalog_preview_dim", value: "3072" },
      { key: "catalog_preview_quality", value: "85" },
    ]);
    expect(pressed()).toEqual(["3072px", "q85"]);
    expect(bridge.named("catalog_preview_stats")).toHaveLength(2);
    expect(role("stats")?.textContent).toBe("0 of 10 existing previews already match 3072px q85.");
  });
});

describe("quick choices", () => {
  // The core runs commands side by side: a write held up answers after a later one.
  let held: (() => void)[];
  beforeEach(() => {
    held = [];
    bridge.on("catalog_preview_stats", () => ({ total: 0, matching: 0, preview_dim: 2048, preview_quality: 80 }));
    bridge.on("settings_set", ({ key, value }) => {
      const write = () => void (settings[key as string] = value as string);
      if (bridge.named("settings_set").length > 1) return write();
      return new Promise<void>((done) => held.push(() => (write(), done())));
    });
  });

  const autoBox = () =>
    [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith("Sync automatically"))!.querySelector("input")!;

  it.each<[string, string[], Record<string, string>]>([
    ["an edge, then a quality", ["3072px", "q85"], { catalog_preview_dim: "3072", catalog_preview_quality: "85" }],
    ["a quality, then an edge", ["q75", "1600px"], { catalog_preview_dim: "1600", catalog_preview_quality: "75" }],
    ["sync off, then on again", ["auto", "auto"], { catalog_auto_sync: "1" }],
  ])("store what the dialog shows after %s", async (_, clicks, stored) => {
    await show(<PreviewDialog onClose={onClose} />);
    for (const c of clicks) {
      act(() => (c === "auto" ? autoBox() : button(c)).click());
      await settle();
    }
    for (const release of held) release();
    for (let i = 0; i < 6; i++) await settle();
    expect(settings).toEqual(stored);
    const pressed = [...document.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent);
    expect(pressed).toEqual([`${stored.catalog_preview_dim ?? 2048}px`, `q${stored.catalog_preview_quality ?? 80}`]);
    expect(autoBox().checked).toBe(stored.catalog_auto_sync !== "0");
  });

  // The task reads the preview settings as it starts: it must not start before the last choice is stored.
  it.each<[string, ReactNode, string]>([
    [
      "Start Cataloging",
      <CatalogueDialog path="/media/ana/CARD" label="CARD" onClose={onClose} onChooseSubfolders={() => {}} />,
      "catalog_ingest",
    ],
    ["Regenerate Previews", <PreviewDialog onClose={onClose} />, "catalog_regenerate_previews"],
  ])("%s right after a chip starts at the chosen settings", async (label, dialog, command) => {
    bridge.on("catalog_estimate_previews", () => new Promise(() => {}));
    const seen: Record<string, string>[] = [];
    bridge.on(command, () => {
      seen.push({ ...settings });
      return { volume_label: "CARD", new_assets: 0, existing_assets: 0, regenerated: 0 };
    });
    await show(dialog);
    act(() => button("3072px").click());
    act(() => button(label).click());
    await settle();
    expect(closed).toBe(1);
    for (const release of held) release();
    for (let i = 0; i < 6; i++) await settle();
    expect(seen).toEqual([{ catalog_preview_dim: "3072", catalog_preview_quality: "80" }]);
  });
});

describe("the catalogue dialog", () => {
  beforeEach(() => {
    bridge.on("catalog_preview_stats", () => ({ total: 0, matching: 0, preview_dim: 2048, preview_quality: 80 }));
  });

  it("rescales the estimate for the chosen edge without sampling again", async () => {
    bridge.on("catalog_estimate_previews", () => ({
      files_seen: 1200,
      groups: 1000,
      sampled: 24,
      avg_preview_bytes: 1024 * 1024,
      avg_thumb_bytes: 100 * 1024,
      est_total_bytes: 1000 * 1124 * 1024,
      preview_dim: 2048,
      preview_quality: 80,
    }));
    await show(<CatalogueDialog path="/media/ana/CARD" label="CARD" onClose={onClose} onChooseSubfolders={() => {}} />);
    expect(bridge.named("catalog_estimate_previews")).toEqual([{ root: "/media/ana/CARD" }]);
    expect(role("estimate")?.textContent).toBe("≈ 1.1 GB of previews for 1,000 photos at 2048px q80");
    act(() => button("3072px").click());
    await settle();
    // 1000 × (1 MB × 2.25 + 100 KB) = 2.3 GB; with the thumbnails grown too it would be 2.4 GB.
    expect(role("estimate")?.textContent).toBe("≈ 2.3 GB of previews for 1,000 photos at 3072px q80");
    expect(bridge.named("catalog_estimate_previews")).toHaveLength(1);
  });

  it("says the estimate is unavailable when it fails, with the error as a toast", async () => {
    bridge.on("catalog_estimate_previews", () => {
      throw "no supported photos found in /media/ana/CARD";
    });
    await show(<CatalogueDialog path="/media/ana/CARD" label="CARD" onClose={onClose} onChooseSubfolders={() => {}} />);
    expect(role("estimate")?.textContent).toBe("Disk-space estimate unavailable for this folder.");
    expect(toasts()).toContain("no supported photos found in /media/ana/CARD");
  });
});

describe("the folder chooser", () => {
  it("starts one ingest per checked folder, in path order, under the chooser's root", async () => {
    const FULL = "Full Edited Photos";
    bridge.on("catalog_scan_dirs", () => [
      { rel_path: "Game 2", name: "Game 2", depth: 1 },
      { rel_path: `Game 2/${FULL}`, name: FULL, depth: 2 },
      { rel_path: "Game 1", name: "Game 1", depth: 1 },
      { rel_path: `Game 1/${FULL}`, name: FULL, depth: 2 },
    ]);
    bridge.on("catalog_ingest", ({ root }) => ({ root, volume_label: "CARD", new_assets: 1, existing_assets: 0 }));
    await show(<FolderChooser root="/media/ana/CARD/" label="CARD" onClose={onClose} />);
    expect(bridge.named("catalog_scan_dirs")).toEqual([{ root: "/media/ana/CARD/", maxDepth: 5 }]);
    const box = (name: string, nth = 0) =>
      [...document.querySelectorAll("label")].filter((l) => l.textContent === name)[nth].querySelector("input")!;

    act(() => box(FULL).click());
    expect(role("select-all")?.textContent).toBe(`Select all 2 folders named “${FULL}”`);
    act(() => (role("select-all") as HTMLButtonElement).click());
    expect(role("select-all")).toBeNull();
    expect(button("Add 2 folders to Catalog").disabled).toBe(false);

    // A checked parent shows its folders checked and closed to checks.
    act(() => box("Game 1").click());
    // The folders show by name: Game 1's comes first although the scan listed it second.
    expect(box(FULL, 0).checked).toBe(true);
    expect(box(FULL, 0).disabled).toBe(true);
    expect(box(FULL, 1).disabled).toBe(false);

    act(() => button("Add 2 folders to Catalog").click());
    for (let i = 0; i < 4; i++) await settle();
    expect(closed).toBe(1);
    expect(bridge.named("catalog_ingest")).toEqual([
      { root: "/media/ana/CARD/Game 1" },
      { root: `/media/ana/CARD/Game 2/${FULL}` },
    ]);
    expect(toasts()).toContain("Cataloging 2 folders back-to-back — watch the tasks tray.");
  });

  it("toasts a failed scan", async () => {
    bridge.on("catalog_scan_dirs", () => {
      throw "not a folder: /media/ana/GONE";
    });
    await show(<FolderChooser root="/media/ana/GONE" label="GONE" onClose={onClose} />);
    expect(toasts()).toContain("Folder scan failed: not a folder: /media/ana/GONE");
    expect(text()).not.toContain("Scanning folders…");
  });
});
