// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Modal } from "../../../services/modal/Modal";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { CatalogPreviewDialog } from "./CatalogPreviewDialog";
import type { CatalogAssetDetail, CatalogInstanceView, CatalogListRow } from "./types";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

const row = (asset_id: number): CatalogListRow => ({
  asset_id,
  filename: `IMG_${asset_id}.CR3`,
  capture_at: 1_760_000_000,
  rating: 0,
  width: 6000,
  height: 4000,
  thumb_path: `/store/thumbs/${asset_id}.jpg`,
  preview_path: `/store/previews/${asset_id}.jpg`,
  online: false,
  volumes: ["Field SSD"],
  people: null,
  keywords: null,
  pending_edits: 0,
});

const instance = (fields: Partial<CatalogInstanceView> = {}): CatalogInstanceView => ({
  id: 1,
  role: "raw",
  filename: "IMG_1.CR3",
  bytes: 25 * 1024 ** 2,
  volume_label: "Field SSD",
  volume_online: false,
  rel_path: "Shoots/Day 1/IMG_1.CR3",
  absolute_path: null,
  ...fields,
});

// The record of asset 1 as the core holds it; tests change it before opening.
let record: CatalogAssetDetail;
const detailOf = (id: number): CatalogAssetDetail => ({
  ...record,
  asset: { ...record.asset, id },
  instances: record.instances.map((i) => ({ ...i, filename: `IMG_${id}.CR3` })),
});

function serve() {
  record = {
    asset: {
      id: 1,
      content_hash: "h1",
      // 02:00 on the camera's clock, the evening before in Denver.
      capture_at: 1_760_061_600,
      width: 6000,
      height: 4000,
      rating: 3,
      color_label: null,
      keywords: '["Soccer","Finals"]',
      people: '["Ann Lee","Bo Chen"]',
      created_at: "",
      updated_at: "",
    },
    meta: {
      caption: "Late winner",
      headline: null,
      title: null,
      city: "Denver",
      state: "  ",
      location: null,
      creator: null,
      event: null,
      category: null,
      supp_categories: '["Soccer","","Youth"]',
      personality: null,
    },
    instances: [instance()],
    preview_path: "/store/previews/1.jpg",
    pending_edits: 2,
  };
  bridge.on("native_log_append", () => null);
  bridge.on("catalog_asset_detail", ({ assetId }) => detailOf(assetId as number));
  bridge.on("catalog_save_edits", () => 1);
}

interface Opened {
  onLoadMore: ReturnType<typeof vi.fn>;
  onClose: ReturnType<typeof vi.fn>;
  onSearchPerson: ReturnType<typeof vi.fn>;
  onRemove: ReturnType<typeof vi.fn>;
  setRows: (rows: CatalogListRow[]) => void;
  setIndex: (i: number) => void;
  reload: () => void;
  setHasMore: (more: boolean) => void;
}

// The grid's side: it owns the rows and the index the dialog moves.
async function open(opts: { count?: number; index?: number; hasMore?: boolean } = {}): Promise<Opened> {
  const spies = {
    onLoadMore: vi.fn(),
    onClose: vi.fn(),
    onSearchPerson: vi.fn(),
    onRemove: vi.fn(),
  };
  const handles = {} as Pick<Opened, "setRows" | "setIndex" | "reload" | "setHasMore">;
  function Grid() {
    const [rows, setRows] = useState(() => Array.from({ length: opts.count ?? 3 }, (_, i) => row(i + 1)));
    const [index, setIndex] = useState(opts.index ?? 0);
    const [reloads, setReloads] = useState(0);
    const [hasMore, setHasMore] = useState(opts.hasMore ?? false);
    handles.setHasMore = setHasMore;
    handles.setRows = setRows;
    handles.setIndex = setIndex;
    handles.reload = () => setReloads((n) => n + 1);
    return (
      <CatalogPreviewDialog
        rows={rows}
        index={index}
        hasMore={hasMore}
        onIndex={setIndex}
        thumbFailed={() => false}
        reloadKey={reloads}
        {...spies}
      />
    );
  }
  act(() =>
    root.render(
      <ToastProvider>
        <Grid />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
  return { ...spies, ...handles };
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const buttons = (text: string) =>
  [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === text) as HTMLButtonElement[];
const button = (text: string) => buttons(text)[0];
const titled = (title: string) => host.querySelector<HTMLButtonElement>(`button[title="${title}"]`);
const shownAsset = () => host.querySelector<HTMLElement>("[data-catalog-preview]")?.dataset.catalogPreview;
const editButton = () => host.querySelector<HTMLButtonElement>(".catalog-preview-edit")!;
const field = (id: string) => host.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[data-field="${id}"] input, [data-field="${id}"] textarea`)!;
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.className.replace(/.*vyn-toast-(\w+).*/, "$1"),
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);

async function click(b: Element | null | undefined) {
  expect(b).toBeTruthy();
  act(() => (b as HTMLElement).click());
  await settle();
}
async function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
}
async function press(key: string, target: EventTarget = document.body) {
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
  await settle();
}
const saves = () => bridge.named("catalog_save_edits");

beforeEach(() => {
  bridge = installFakeBridge();
  serve();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the catalog preview", () => {
  it("shows the photo's record, its non-blank fields and its originals", async () => {
    record.instances = [
      instance(),
      instance({ id: 2, role: "jpeg", rel_path: "IMG_1.JPG", bytes: 640 * 1024, volume_online: true, absolute_path: "/media/ann/Field SSD/IMG_1.JPG" }),
    ];
    await open();
    expect(host.querySelector("img")?.getAttribute("src")).toBe("lumora-file://localhost/store/previews/1.jpg");
    expect(host.querySelector(".catalog-preview-name")?.textContent).toBe("IMG_1.CR3");
    expect(editButton().title).toBe("Edit metadata — saves to the catalog now, writes to the original when its drive connects");
    expect(host.querySelector(".catalog-preview-dims")?.textContent).toBe("6000 × 4000 · Oct 10, 2025");
    expect(host.querySelector(".catalog-preview-pending")?.textContent).toBe("2 edits waiting to write back — applies when the drive connects.");
    expect([...host.querySelectorAll(".catalog-chip.person")].map((c) => c.textContent)).toEqual(["Ann Lee", "Bo Chen"]);
    expect([...host.querySelectorAll(".catalog-chip.keyword")].map((c) => c.textContent)).toEqual(["Soccer", "Finals"]);
    // Blank fields, the keywords and the people are left out of the list.
    expect([...host.querySelectorAll(".catalog-preview-fields > div")].map((d) => [d.querySelector("dt")!.textContent, d.querySelector("dd")!.textContent])).toEqual([
      ["Description / Caption", "Late winner"],
      ["City", "Denver"],
      ["Supp Cat 1", "Soccer"],
      ["Supp Cat 3", "Youth"],
    ]);
    const [raw, jpeg] = [...host.querySelectorAll<HTMLElement>(".catalog-original")];
    expect(raw.querySelector(".catalog-original-role")?.textContent).toBe("RAW");
    expect(raw.querySelector(".catalog-original-where")?.textContent).toBe("Field SSD › Shoots › Day 1");
    expect(raw.querySelector(".catalog-original-where")?.getAttribute("title")).toBe("Field SSD/Shoots/Day 1/IMG_1.CR3");
    expect(raw.querySelector(".catalog-original-size")?.textContent).toBe("25.0 MB · offline — preview available");
    expect(raw.querySelector(".catalog-original-actions")).toBeNull();
    expect(jpeg.querySelector(".catalog-original-where")?.textContent).toBe("Field SSD");
    expect(jpeg.querySelector(".catalog-original-size")?.textContent).toBe("640 KB · connected");
    expect([...jpeg.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Reveal in Local", "Reveal in File Manager", "Copy Full-Res…"]);
  });

  it.each([
    ["the preview", "/store/previews/1.jpg", "lumora-file://localhost/store/previews/1.jpg"],
    ["the thumbnail without a preview", null, "lumora-file://localhost/store/thumbs/1.jpg"],
  ])("draws %s", async (_name, preview, src) => {
    record.preview_path = preview;
    const grid = await open();
    act(() => grid.setRows([{ ...row(1), preview_path: preview }]));
    await settle();
    expect(host.querySelector("img")?.getAttribute("src")).toBe(src);
  });

  it("says so when no picture can be shown, also after both files fail to load", async () => {
    await open();
    act(() => host.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(host.querySelector("img")?.getAttribute("src")).toBe("lumora-file://localhost/store/thumbs/1.jpg");
    act(() => host.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(host.querySelector("img")).toBeNull();
    expect(host.textContent).toContain("No preview generated for this asset.");
  });

  it("moves with the arrows and keys, and asks for the next page within 5 cards of the loaded end", async () => {
    const grid = await open({ count: 8, index: 0, hasMore: true });
    expect(titled("Previous (←)")).toBeNull();
    await click(titled("Next (→)"));
    expect(shownAsset()).toBe("2");
    expect(grid.onLoadMore).not.toHaveBeenCalled();
    await press("ArrowRight");
    expect(shownAsset()).toBe("3");
    expect(grid.onLoadMore).toHaveBeenCalledTimes(1);
    await press("ArrowLeft");
    expect(shownAsset()).toBe("2");
    // Arrows typed into a field stay there.
    const detailReads = bridge.named("catalog_asset_detail").length;
    await click(editButton());
    await press("ArrowRight", field("city"));
    expect(shownAsset()).toBe("2");
    expect(bridge.named("catalog_asset_detail").length).toBe(detailReads);
  });

  it.each([
    ["the page", () => document.body],
    ["the preview's own › button", () => titled("Next (→)")!],
  ])("leaves the arrows to a dialog opened over it, with the focus on %s", async (_name, focus) => {
    await open();
    const over = document.createElement("div");
    document.body.append(over);
    const overRoot = createRoot(over);
    act(() => overRoot.render(<Modal title="Import from card" onClose={() => {}} />));
    const target = focus();
    target.focus();
    await press("ArrowRight", target);
    expect(shownAsset()).toBe("1");
    act(() => overRoot.unmount());
    over.remove();
    await press("ArrowRight", target);
    expect(shownAsset()).toBe("2");
  });

  it("on the last loaded card with more pages shows › and moves on once the page arrives", async () => {
    const grid = await open({ count: 3, index: 2, hasMore: true });
    await click(titled("Next (→)"));
    expect(grid.onLoadMore).toHaveBeenCalledTimes(1);
    expect(shownAsset()).toBe("3");
    act(() => grid.setRows([1, 2, 3, 4, 5].map(row)));
    await settle();
    expect(shownAsset()).toBe("4");
  });

  it("stops waiting when the next page brings nothing, so a later reload does not move it", async () => {
    const grid = await open({ count: 3, index: 2, hasMore: true });
    await click(titled("Next (→)"));
    act(() => grid.setHasMore(false));
    await settle();
    expect(titled("Next (→)")).toBeNull();
    act(() => grid.setRows([1, 2, 3, 4, 5].map(row)));
    await settle();
    expect(shownAsset()).toBe("3");
  });

  it("stays on the photo being edited when the page it was waiting for arrives", async () => {
    const grid = await open({ count: 3, index: 2, hasMore: true });
    await click(titled("Next (→)"));
    await click(editButton());
    await type(field("city"), "Boulder");
    act(() => grid.setRows([1, 2, 3, 4, 5].map(row)));
    await settle();
    expect(shownAsset()).toBe("3");
    expect(field("city").value).toBe("Boulder");
    await click(button("Save"));
    expect(saves()).toEqual([{ assetId: 3, edits: [expect.objectContaining({ field_id: "city", value: "Boulder" })] }]);
  });

  it("hides › on the last card when no more pages exist", async () => {
    await open({ count: 3, index: 2, hasMore: false });
    expect(titled("Next (→)")).toBeNull();
    expect(titled("Previous (←)")).toBeTruthy();
  });

  it("keeps only the latest detail when moving on before an answer", async () => {
    let release: () => void = () => {};
    bridge.on("catalog_asset_detail", ({ assetId }) =>
      assetId === 2
        ? new Promise((r) => (release = () => r({ ...detailOf(2), meta: { ...record.meta, caption: "late answer" } })))
        : detailOf(assetId as number),
    );
    const grid = await open();
    act(() => grid.setIndex(1));
    await settle();
    act(() => grid.setIndex(2));
    await settle();
    act(() => release());
    await settle();
    expect(shownAsset()).toBe("3");
    expect(host.querySelector(".catalog-preview-name")?.textContent).toBe("IMG_3.CR3");
    expect(host.textContent).not.toContain("late answer");
    // The third card's record still stands behind the view.
    expect(host.querySelector(".catalog-preview-fields")?.textContent).toContain("Late winner");
    expect(editButton().disabled).toBe(false);
  });

  it("reads the record again when the grid reloads, as when the drive comes back", async () => {
    const grid = await open();
    expect(button("Reveal in Local")).toBeUndefined();
    record.instances = [instance({ volume_online: true, absolute_path: "/media/ann/Field SSD/Shoots/Day 1/IMG_1.CR3" })];
    act(() => grid.reload());
    await settle();
    expect(host.querySelector(".catalog-original-size")?.textContent).toBe("25.0 MB · connected");
    expect(button("Reveal in Local")).toBeTruthy();
  });

  it("toasts a failed read", async () => {
    bridge.on("catalog_asset_detail", () => {
      throw "asset 1: Query returned no rows";
    });
    await open();
    expect(toasts()).toEqual([["error", "asset 1: Query returned no rows"]]);
    expect(editButton().disabled).toBe(true);
  });

  it("hands a person to the search and the asset to the removal", async () => {
    const grid = await open();
    await click(button("Bo Chen"));
    expect(grid.onSearchPerson).toHaveBeenCalledWith("Bo Chen");
    await click(button("Remove from Catalog…"));
    expect(grid.onRemove).toHaveBeenCalledWith(1);
  });

  it("reveals a connected original in a local tab and closes", async () => {
    record.instances = [instance({ volume_online: true, absolute_path: "/media/ann/Field SSD/Shoots/Day 1/IMG_1.CR3" })];
    const grid = await open();
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("vyn:reveal-in-local", listener);
    await click(button("Reveal in Local"));
    window.removeEventListener("vyn:reveal-in-local", listener);
    expect(grid.onClose).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([{ folder: "/media/ann/Field SSD/Shoots/Day 1", file: "/media/ann/Field SSD/Shoots/Day 1/IMG_1.CR3" }]);
  });

  it.each([
    ["IMG_1.CR3", "IMG_1_preview.jpg"],
    ["", "photo_preview.jpg"],
  ])("exports the preview of %j with its catalog metadata", async (filename, name) => {
    record.instances = filename ? [instance({ filename })] : [];
    bridge.on("plugin:dialog.save", () => "/home/ann/out/x.jpg");
    bridge.on("catalog_export_file", () => null);
    await open({ count: 1 });
    await click(button("Export Preview…"));
    expect(bridge.named("plugin:dialog.save")[0]).toMatchObject({ title: "Export", defaultPath: name });
    expect(bridge.named("catalog_export_file")).toEqual([{ srcPath: "/store/previews/1.jpg", destPath: "/home/ann/out/x.jpg", assetId: 1 }]);
    expect(toasts()).toEqual([["success", "Exported to /home/ann/out/x.jpg"]]);
  });

  it("toasts a failed export and does nothing when the save dialog is cancelled", async () => {
    let answer: string | null = null;
    bridge.on("plugin:dialog.save", () => answer);
    bridge.on("catalog_export_file", () => {
      throw "copy to /x.jpg: No space left on device";
    });
    await open();
    await click(button("Export Preview…"));
    expect(bridge.named("catalog_export_file")).toEqual([]);
    answer = "/x.jpg";
    await click(button("Export Preview…"));
    expect(toasts()).toEqual([["error", "Export failed: copy to /x.jpg: No space left on device"]]);
  });
});

describe("editing in the preview", () => {
  it("enables Save only once something differs from the start", async () => {
    await open();
    await click(editButton());
    expect(host.textContent).toContain("Only changed fields queue. Esc cancels.");
    expect(host.querySelector(".catalog-preview-pending")).toBeNull();
    expect(button("Save").disabled).toBe(true);
    await type(field("city"), "Boulder");
    expect(button("Save").disabled).toBe(false);
    await type(field("city"), "Denver");
    expect(button("Save").disabled).toBe(true);
    expect(saves()).toEqual([]);
  });

  it("draws text areas for the caption and the keywords, single lines for the rest", async () => {
    await open();
    await click(editButton());
    const areas = [...host.querySelectorAll("[data-field] textarea")].map((t) => [t.closest("[data-field]")!.getAttribute("data-field"), t.getAttribute("rows")]);
    expect(areas).toEqual([
      ["description", "4"],
      ["keywords", "4"],
    ]);
    expect(host.querySelectorAll("[data-field] input").length).toBe(12);
    expect(field("keywords").value).toBe("Soccer, Finals");
    expect(field("supp_cat_3").value).toBe("Youth");
  });

  it.each<[string, () => Promise<void>, unknown[]]>([
    [
      "only Supp Cat 2",
      () => type(field("supp_cat_2"), "Finals"),
      [{ field_id: "supp_categories", label: "Supp Categories", tag: "XMP-photoshop:SupplementalCategories", value: ["Soccer", "Finals", "Youth"], is_list: true }],
    ],
    [
      "the keywords cleared",
      () => type(field("keywords"), ""),
      [{ field_id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", value: [], is_list: true }],
    ],
    [
      "the current rating clicked again",
      () => click(titled("3 stars — click again to clear")),
      [{ field_id: "rating", label: "Rating", tag: "", value: 0, is_list: false }],
    ],
    [
      "a colour label chosen",
      () => click(titled("Purple")),
      [{ field_id: "color_label", label: "Color Label", tag: "", value: "purple", is_list: false }],
    ],
  ])("saves %s as exactly that edit", async (_name, change, edits) => {
    await open();
    await click(editButton());
    await change();
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener("vyn:pending-edits-changed", listener);
    await click(button("Save"));
    window.removeEventListener("vyn:pending-edits-changed", listener);
    expect(saves()).toEqual([{ assetId: 1, edits }]);
    expect(toasts()).toEqual([["success", "Saved 1 field — queued for write-back"]]);
    expect(events).toEqual([{ reason: "save" }]);
    // Back in view mode, with the record read again.
    expect(button("Save")).toBeUndefined();
    expect(bridge.named("catalog_asset_detail").length).toBe(2);
  });

  it("counts the fields in the toast and reads the stars' tooltips", async () => {
    await open();
    await click(editButton());
    expect([1, 2, 3, 4, 5].map((n) => host.querySelectorAll(".catalog-stars button")[n - 1].getAttribute("title"))).toEqual([
      "1 star",
      "2 stars",
      "3 stars — click again to clear",
      "4 stars",
      "5 stars",
    ]);
    expect(titled("No color label")?.getAttribute("aria-pressed")).toBe("true");
    await click(titled("5 stars"));
    await type(field("description"), "Late winner, 89th minute");
    await click(button("Save"));
    expect(toasts()).toEqual([["success", "Saved 2 fields — queued for write-back"]]);
  });

  it("stays in edit mode with the typed values when the save fails", async () => {
    bridge.on("catalog_save_edits", () => {
      throw "database is locked";
    });
    await open();
    await click(editButton());
    await type(field("city"), "Boulder");
    await click(button("Save"));
    expect(toasts()).toEqual([["error", "Save failed: database is locked"]]);
    expect(field("city").value).toBe("Boulder");
    expect(button("Save").disabled).toBe(false);
  });

  it("Escape in edit mode only leaves edit mode and drops the typed values; a second one closes", async () => {
    const grid = await open();
    await click(editButton());
    await type(field("city"), "Boulder");
    await press("Escape", field("city"));
    expect(grid.onClose).not.toHaveBeenCalled();
    expect(host.querySelector("[role=dialog]")).toBeTruthy();
    expect(button("Save")).toBeUndefined();
    await click(editButton());
    expect(field("city").value).toBe("Denver");
    await press("Escape");
    await press("Escape");
    expect(grid.onClose).toHaveBeenCalledTimes(1);
    expect(saves()).toEqual([]);
  });

  it("keeps the typed values when the grid reloads during an edit", async () => {
    const grid = await open();
    await click(editButton());
    await type(field("city"), "Boulder");
    act(() => grid.reload());
    await settle();
    expect(field("city").value).toBe("Boulder");
    expect(button("Save").disabled).toBe(false);
  });

  it("moving to another asset discards the unsaved edit", async () => {
    const grid = await open();
    await click(editButton());
    await type(field("city"), "Boulder");
    act(() => grid.setIndex(1));
    await settle();
    expect(button("Save")).toBeUndefined();
    act(() => grid.setIndex(0));
    await settle();
    expect(button("Save")).toBeUndefined();
    await click(editButton());
    expect(field("city").value).toBe("Denver");
    expect(saves()).toEqual([]);
  });
});
