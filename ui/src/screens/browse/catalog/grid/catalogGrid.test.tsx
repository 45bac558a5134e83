// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { raise } from "../../../../core/windowBus";
import { ToastProvider } from "../../../../services/toast/ToastProvider";
import { ToastView } from "../../../../services/toast/ToastView";
import { installFakeBridge } from "../../../../test/fakeBridge";
import { CatalogGrid } from "../CatalogGrid";
import { DRIVE_OFFLINE_TEXT } from "../fullRes";
import { ALL_SCOPE, type CatalogAssetDetail, type CatalogListRow, type CatalogScope } from "../types";

// The preview belongs to its own module; here it shows what the grid hands it.
vi.mock("../CatalogPreviewDialog", () => ({
  CatalogPreviewDialog: (p: { index: number; reloadKey?: number; rows: CatalogListRow[] }) => (
    <div className="preview-stub" data-asset={p.rows[p.index]?.asset_id} data-reload={p.reloadKey} />
  ),
}));

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// The page's observer, driven by the test: `near()` brings the marker within reach.
let observed: ((entries: { isIntersecting: boolean }[]) => void) | null = null;
class FakeObserver {
  constructor(cb: (entries: { isIntersecting: boolean }[]) => void) {
    observed = cb;
  }
  observe() {}
  disconnect() {}
}
const near = (yes = true) => act(() => observed?.([{ isIntersecting: yes }]));

const row = (id: number, fields: Partial<CatalogListRow> = {}): CatalogListRow => ({
  asset_id: id,
  filename: `IMG_${id}.JPG`,
  capture_at: 1_781_500_000 + id,
  rating: 0,
  width: 4000,
  height: 3000,
  thumb_path: `/store/thumbs/${id}.jpg`,
  preview_path: `/store/previews/${id}.jpg`,
  online: false,
  volumes: ["Field SSD"],
  people: null,
  keywords: null,
  pending_edits: 0,
  ...fields,
});
const rowsFrom = (offset: number, n: number) => Array.from({ length: n }, (_, i) => row(offset + i + 1));

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let online: boolean;

const wait = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const lists = () => bridge.named("catalog_list").map((a) => a.filter as Record<string, unknown>);
const cards = () => [...host.querySelectorAll<HTMLElement>(".catalog-card")];
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.className.replace(/.*vyn-toast-(\w+).*/, "$1"),
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const field = () => host.querySelector<HTMLInputElement>(".catalog-search-field")!;

async function mount(scope: CatalogScope = ALL_SCOPE) {
  act(() =>
    root.render(
      <ToastProvider>
        <CatalogGrid scope={scope} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await wait();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  bridge = installFakeBridge();
  online = false;
  bridge.on("native_log_append", () => null);
  bridge.on("settings_get", () => null);
  bridge.on("catalog_volumes", () => [{ id: 1, label: "Field SSD", is_online: online }]);
  bridge.on("catalog_list", ({ filter }) => {
    const f = filter as { limit: number; offset: number };
    return rowsFrom(f.offset, Math.min(f.limit, 600 - f.offset));
  });
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("loading", () => {
  it("sends one query 200 ms after the last of three quick letters", async () => {
    await mount();
    expect(lists()).toHaveLength(1);
    type(field(), "r");
    await wait(120);
    type(field(), "re");
    await wait(120);
    type(field(), "red");
    await wait(199);
    expect(lists()).toHaveLength(1);
    await wait(1);
    expect(lists()).toHaveLength(2);
    expect(lists()[1]).toMatchObject({ text: "red", limit: 200, offset: 0 });
    await wait(1000);
    expect(lists()).toHaveLength(2);
  });

  it("drops the answer of an older load", async () => {
    const answers: ((rows: CatalogListRow[]) => void)[] = [];
    await mount();
    bridge.on("catalog_list", () => new Promise((resolve) => answers.push(resolve)));
    type(field(), "old");
    await wait(200);
    type(field(), "new");
    await wait(200);
    expect(answers).toHaveLength(2);
    answers[1]([row(7, { filename: "new.jpg" })]);
    await wait();
    answers[0]([row(3, { filename: "old.jpg" })]);
    await wait();
    expect(cards().map((c) => c.querySelector(".catalog-card-name")?.textContent)).toEqual(["new.jpg"]);
  });

  it("reloads every loaded page in one call when a drive comes back, and on queued edits", async () => {
    await mount();
    // The marker comes near, and the new page pushes it away again.
    near();
    near(false);
    await wait();
    expect(lists().map((f) => [f.limit, f.offset])).toEqual([
      [200, 0],
      [200, 200],
    ]);
    expect(cards()).toHaveLength(400);
    await wait(3000);
    expect(lists()).toHaveLength(2);
    online = true;
    await wait(3000);
    expect(lists().map((f) => [f.limit, f.offset])).toEqual([
      [200, 0],
      [200, 200],
      [400, 0],
    ]);
    expect(cards()).toHaveLength(400);
    act(() => cards()[3].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const reloadsBefore = Number(host.querySelector(".preview-stub")?.getAttribute("data-reload"));
    raise("vyn:pending-edits-changed", { reason: "save" });
    await wait();
    expect(lists().at(-1)).toMatchObject({ limit: 400, offset: 0 });
    // The open preview is told to read its photo's detail again.
    expect(Number(host.querySelector(".preview-stub")?.getAttribute("data-reload"))).toBe(reloadsBefore + 1);
  });

  it("shows a new search from its first page at the top when a drive comes back while it loads", async () => {
    await mount();
    near();
    near(false);
    await wait();
    expect(cards()).toHaveLength(400);
    const grid = host.querySelector<HTMLElement>(".catalog-grid")!;
    grid.scrollTop = 5000;
    const answers: (() => void)[] = [];
    bridge.on("catalog_list", ({ filter }) => {
      const f = filter as { limit: number; offset: number };
      return new Promise((resolve) => answers.push(() => resolve(rowsFrom(f.offset, Math.min(f.limit, 600 - f.offset)))));
    });
    type(field(), "red");
    await wait(200);
    online = true;
    await wait(3000);
    answers.forEach((answer) => answer());
    await wait();
    expect(lists().at(-1)).toMatchObject({ text: "red", offset: 0 });
    expect(cards()).toHaveLength(200);
    expect(grid.scrollTop).toBe(0);
  });

  it("shows a photo once when photos catalogued meanwhile push it onto the next page too", async () => {
    await mount();
    // Two photos came in above: the next page starts with the last two already shown.
    bridge.on("catalog_list", ({ filter }) => {
      const f = filter as { limit: number; offset: number };
      return rowsFrom(f.offset - 2, f.limit);
    });
    near();
    near(false);
    await wait();
    const ids = cards().map((c) => c.getAttribute("data-asset-id"));
    expect(ids).toHaveLength(398);
    expect(new Set(ids).size).toBe(398);
    expect(ids.slice(198, 201)).toEqual(["199", "200", "201"]);
  });

  it("takes failed polls for no change: the same drives after them reload nothing, a change still does", async () => {
    let down = false;
    bridge.on("catalog_volumes", () => {
      if (down) throw "no";
      return [{ id: 1, label: "Field SSD", is_online: online }];
    });
    await mount();
    down = true;
    await wait(6000);
    down = false;
    await wait(3000);
    expect(lists()).toHaveLength(1);
    online = true;
    await wait(3000);
    expect(lists().map((f) => [f.limit, f.offset])).toEqual([
      [200, 0],
      [200, 0],
    ]);
    expect(cards()).toHaveLength(200);
  });

  it("says nothing of a query that fails after the grid was left", async () => {
    await mount();
    let fail: (why: string) => void = () => {};
    bridge.on("catalog_list", () => new Promise((_resolve, reject) => (fail = reject)));
    type(field(), "red");
    await wait(200);
    // Another tab: the toasts stay, the grid goes.
    act(() =>
      root.render(
        <ToastProvider>
          <ToastView />
        </ToastProvider>,
      ),
    );
    fail("database is locked");
    await wait();
    expect(toasts()).toEqual([]);
  });

  it("keeps the rows shown when a query fails, and a failed poll changes nothing", async () => {
    await mount();
    bridge.on("catalog_list", () => {
      throw "database is locked";
    });
    bridge.on("catalog_volumes", () => {
      throw "no";
    });
    type(field(), "x");
    await wait(200);
    await wait(3000);
    expect(cards()).toHaveLength(200);
    expect(toasts()).toContainEqual(["error", "Catalog query failed: database is locked"]);
  });

  it("adds to the rows shown the next page of their own search after a new search failed", async () => {
    await mount();
    bridge.on("catalog_list", ({ filter }) => {
      const f = filter as { text: string | null; limit: number; offset: number };
      if (f.text !== null) throw "database is locked";
      return rowsFrom(f.offset, Math.min(f.limit, 600 - f.offset));
    });
    type(field(), "red");
    await wait(200);
    expect(toasts()).toContainEqual(["error", "Catalog query failed: database is locked"]);
    near();
    near(false);
    await wait();
    expect(lists().at(-1)).toMatchObject({ text: null, limit: 200, offset: 200 });
    expect(cards().map((c) => Number(c.getAttribute("data-asset-id")))).toEqual(rowsFrom(0, 400).map((r) => r.asset_id));
  });

  it("stores the sort and shows the empty scope", async () => {
    bridge.on("catalog_list", () => []);
    await mount({ ...ALL_SCOPE, volumeId: 2, label: "Old Card" });
    expect(lists()[0]).toMatchObject({ volume_id: 2, sort: "capture-desc" });
    expect(host.textContent).toContain("Nothing here — this scope has no cataloged photos.");
    const sort = host.querySelector<HTMLSelectElement>(".catalog-sort")!;
    act(() => {
      sort.value = "filename-asc";
      sort.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await wait(200);
    expect(localStorage.getItem("vyn-local.catalog.sort")).toBe("filename-asc");
    expect(lists().at(-1)).toMatchObject({ sort: "filename-asc" });
  });

  it("asks for the next page at once while a short page leaves the marker near, until a page is not full", async () => {
    bridge.on("catalog_list", ({ filter }) => {
      const f = filter as { limit: number; offset: number };
      return rowsFrom(f.offset, Math.min(f.limit, 500 - f.offset));
    });
    await mount();
    near();
    await wait();
    await wait();
    expect(lists().map((f) => f.offset)).toEqual([0, 200, 400]);
    expect(cards()).toHaveLength(500);
    expect(host.textContent).not.toContain("Loading more…");
  });

  it("does not ask again and again for a page that failed while the marker stays near", async () => {
    await mount();
    let failures = 0;
    // Bounded, so a retry loop shows as a count instead of hanging the test.
    bridge.on("catalog_list", () => {
      if (++failures > 5) return new Promise(() => {});
      throw "database is locked";
    });
    near();
    for (let i = 0; i < 8; i++) await wait(50);
    expect(failures).toBe(1);
    expect(cards()).toHaveLength(200);
    expect(toasts().filter(([, m]) => m === "Catalog query failed: database is locked")).toHaveLength(1);
    // Coming near again, after scrolling away, tries once more.
    near(false);
    near();
    for (let i = 0; i < 8; i++) await wait(50);
    expect(failures).toBe(2);
  });

  it("does not ask for the next page when the first page pushed the marker away before the observer spoke again", async () => {
    const answers: ((rows: CatalogListRow[]) => void)[] = [];
    bridge.on("catalog_list", () => new Promise((resolve) => answers.push(resolve)));
    const rects = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const at = this.classList.contains("catalog-grid-marker") ? 40_000 : 0;
      return { top: at, bottom: at + 800, left: 0, right: 1000, width: 1000, height: 800, x: 0, y: at } as DOMRect;
    });
    try {
      await mount();
      // The observer's first report: the marker of the empty grid is in view.
      near();
      answers[0](rowsFrom(0, 200));
      await wait();
      await wait();
      expect(cards()).toHaveLength(200);
      expect(lists().map((f) => f.offset)).toEqual([0]);
      // Scrolled down, the observer reports the marker near: the next page comes.
      near();
      await wait();
      expect(lists().map((f) => f.offset)).toEqual([0, 200]);
    } finally {
      rects.mockRestore();
    }
  });
});

describe("cards and actions", () => {
  it("marks a thumbnail that fails to load", async () => {
    bridge.on("catalog_list", () => [row(1), row(2, { thumb_path: null }), row(3, { thumb_path: null, filename: "" })]);
    await mount();
    act(() => cards()[0].querySelector("img")!.dispatchEvent(new Event("error")));
    expect(cards().map((c) => c.querySelector(".catalog-card-missing")?.textContent)).toEqual([
      "Preview missing · re-index to rebuild",
      "IMG_2.JPG",
      "No preview",
    ]);
  });

  it("exports three originals with one offline and clears the selection", async () => {
    bridge.on("plugin:dialog.open", () => "/home/ann/Out");
    bridge.on("catalog_export_assets", () => ({ files_exported: 2, assets_skipped: 1, errors: [] }));
    await mount({ ...ALL_SCOPE, folderVolumeId: 4, folder: "2024/Finals", label: "Finals" });
    act(() => cards()[0].click());
    act(() => cards()[2].dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
    expect(host.textContent).toContain("3 selected");
    act(() => button("Export (3)…").click());
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("Export 3 photos");
    act(() => button("Export OriginalsFull-res files, original names (RAW + JPEG both copy). Only photos on connected drives — offline ones are counted and skipped.").click());
    await wait();
    await wait();
    expect(bridge.named("catalog_export_assets")).toEqual([
      { assetIds: [1, 2, 3], destDir: "/home/ann/Out", kind: "original", preferVolumeId: 4, preferFolder: "2024/Finals" },
    ]);
    expect(toasts()).toContainEqual(["success", "Exported 2 files · 1 skipped (drive offline)"]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(host.textContent).not.toContain("selected");
  });

  it.each<[string, string, string, string]>([
    ["an export", "Export (2)…", "Export HD PreviewsClient-ready JPEGs from the catalog — works with every drive unplugged. Named <filename>_preview.jpg.", "Export failed: disk full"],
    ["a removal", "Remove (2)…", "Remove from Catalog", "disk full"],
  ])("says so when %s fails, and keeps the dialog and the selection", async (_name, open, choose, text) => {
    bridge.on("plugin:dialog.open", () => "/home/ann/Out");
    for (const cmd of ["catalog_export_assets", "catalog_remove_assets"])
      bridge.on(cmd, () => {
        throw "disk full";
      });
    await mount();
    act(() => cards()[0].click());
    act(() => cards()[1].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    act(() => button(open).click());
    act(() => button(choose).click());
    await wait();
    await wait();
    expect(toasts()).toEqual([["error", text]]);
    expect(document.querySelector('[role="dialog"], [role="alertdialog"]')).not.toBeNull();
    expect(button(choose).disabled).toBe(false);
    expect(host.textContent).toContain("2 selected");
    expect(lists()).toHaveLength(1);
  });

  it("answers a full-res action on an offline drive with the error toast and nothing else", async () => {
    const detail: CatalogAssetDetail = {
      asset: { id: 5 } as CatalogAssetDetail["asset"],
      meta: {} as CatalogAssetDetail["meta"],
      instances: [
        { id: 9, role: "original", filename: "IMG_5.JPG", bytes: 1, volume_label: "Field SSD", volume_online: false, rel_path: "a/IMG_5.JPG", absolute_path: null },
      ],
      preview_path: null,
      pending_edits: 0,
    };
    bridge.on("catalog_asset_detail", () => detail);
    await mount();
    for (const entry of ["Copy Full-Res…", "Reveal in File Manager"]) {
      act(() => cards()[4].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
      expect(document.querySelector(".catalog-card-menu-heading")?.textContent).toBe("Catalog item");
      act(() => button(entry).click());
      await wait();
      await wait();
    }
    expect(bridge.named("catalog_asset_detail")).toEqual([{ assetId: 5 }, { assetId: 5 }]);
    expect(toasts().filter(([, m]) => m === DRIVE_OFFLINE_TEXT)).toHaveLength(2);
    expect(bridge.named("plugin:dialog.save")).toEqual([]);
    expect(bridge.named("shell_reveal_in_finder")).toEqual([]);
  });

  it("removes the chosen photos and starts again from the first page", async () => {
    bridge.on("catalog_remove_assets", () => ({ assets_removed: 2, derivative_files_removed: 4 }));
    await mount();
    act(() => cards()[0].click());
    act(() => cards()[1].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    act(() => cards()[1].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    expect(document.querySelector(".catalog-card-menu-heading")?.textContent).toBe("2 catalog items");
    act(() => button("Remove from Catalog (2)…").click());
    act(() => button("Remove from Catalog").click());
    await wait();
    await wait();
    expect(bridge.named("catalog_remove_assets")).toEqual([{ assetIds: [1, 2] }]);
    expect(toasts()).toContainEqual(["success", "Removed 2 photos from the catalog — originals untouched."]);
    // A second query for the first page: the one at mount reads the same.
    expect(lists()).toHaveLength(2);
    expect(lists().at(-1)).toMatchObject({ limit: 200, offset: 0 });
    expect(host.textContent).not.toContain("selected");
  });
});

describe("keys and the star", () => {
  const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) =>
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...init })));
  const selected = () => cards().filter((c) => c.classList.contains("selected")).length;

  it("selects all with Ctrl+A, clears with Escape and previews the anchor with Space, but not while typing", async () => {
    await mount();
    key("a", { ctrlKey: true }, field());
    expect(selected()).toBe(0);
    key("a", { ctrlKey: true });
    expect(selected()).toBe(200);
    key("Escape");
    expect(selected()).toBe(0);
    key(" ");
    expect(host.querySelector(".preview-stub")?.getAttribute("data-asset")).toBe("1");
    // With the preview open the grid leaves its keys alone.
    key("a", { ctrlKey: true });
    expect(selected()).toBe(0);
  });

  it("closes the preview of a photo a reload took away, so it neither holds the keys nor comes back later", async () => {
    let shown = [row(1)];
    bridge.on("catalog_list", () => shown);
    await mount();
    act(() => cards()[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(host.querySelector(".preview-stub")?.getAttribute("data-asset")).toBe("1");
    // The saved edit took the photo out of the search.
    shown = [];
    raise("vyn:pending-edits-changed", { reason: "save" });
    await wait();
    expect(cards()).toHaveLength(0);
    expect(host.querySelector(".preview-stub")).toBeNull();
    shown = [row(1), row(2)];
    type(field(), "x");
    await wait(200);
    expect(cards()).toHaveLength(2);
    expect(host.querySelector(".preview-stub")).toBeNull();
    key("a", { ctrlKey: true });
    expect(selected()).toBe(2);
  });

  it.each<[string, { at: number; init?: MouseEventInit }[], string]>([
    ["a clicked card", [{ at: 2 }], "3"],
    ["the last card Ctrl added", [{ at: 1 }, { at: 4, init: { ctrlKey: true } }], "5"],
    ["the anchor of a Shift range", [{ at: 3 }, { at: 0, init: { shiftKey: true } }], "4"],
    ["a card clicked again to clear it", [{ at: 2 }, { at: 2 }], "3"],
  ])("previews with Space the anchor: %s", async (_name, clicks, asset) => {
    await mount();
    for (const { at, init } of clicks)
      act(() => cards()[at].dispatchEvent(new MouseEvent("click", { bubbles: true, ...init })));
    key(" ");
    expect(host.querySelector(".preview-stub")?.getAttribute("data-asset")).toBe(asset);
  });

  it("keeps the preview on its photo when a reload moves it to another place in the grid", async () => {
    let shown = [row(1), row(2), row(3), row(4), row(5)];
    bridge.on("catalog_list", () => shown);
    await mount();
    act(() => cards()[3].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const previewed = () => host.querySelector(".preview-stub")?.getAttribute("data-asset");
    expect(previewed()).toBe("4");
    // A photo catalogued meanwhile comes first.
    shown = [row(9), row(1), row(2), row(3), row(4), row(5)];
    raise("vyn:pending-edits-changed", { reason: "save" });
    await wait();
    expect(cards().map((c) => c.getAttribute("data-asset-id"))).toEqual(["9", "1", "2", "3", "4", "5"]);
    expect(previewed()).toBe("4");
    // Photos above it left the search: its place is now past the end of the rows.
    shown = [row(9), row(4), row(5)];
    online = true;
    await wait(3000);
    expect(cards()).toHaveLength(3);
    expect(previewed()).toBe("4");
  });

  it("saves the search under a name and removes it again from the filled star", async () => {
    let stored: string | null = JSON.stringify([{ name: "Reds", text: "red" }, { name: "Old", text: "goal" }]);
    bridge.on("settings_get", () => stored);
    bridge.on("settings_set", ({ value }) => void (stored = value as string));
    await mount();
    type(field(), "  goal ");
    await wait(200);
    const star = () => host.querySelector<HTMLButtonElement>(".catalog-star")!;
    // Compared without case: the entry "Old" is this search.
    type(field(), "GOAL");
    await wait(200);
    expect(star().title).toBe("Remove saved search “Old”");
    act(() => star().click());
    await wait();
    await wait();
    expect(JSON.parse(stored!)).toEqual([{ name: "Reds", text: "red" }]);
    expect(toasts()).toContainEqual(["success", "Removed saved search “Old”"]);
    expect(star().title).toBe("Save this search — shows under Saved searches in the sidebar");

    act(() => star().click());
    const name = document.querySelector<HTMLInputElement>(".catalog-save-search-name")!;
    expect(name.value).toBe("GOAL");
    type(name, " ");
    expect(button("Save Search").disabled).toBe(true);
    type(name, "Reds ");
    act(() => button("Save Search").click());
    await wait();
    await wait();
    // The same name replaces the entry; the advanced fields are not saved.
    expect(JSON.parse(stored!)).toEqual([{ name: "Reds", text: "GOAL" }]);
    expect(toasts()).toContainEqual(["success", "Saved search “Reds”"]);
    expect(star().classList.contains("filled")).toBe(true);
  });
});
