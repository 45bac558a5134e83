// @vitest-environment jsdom
// Run with TZ=America/Denver (the test script's zone).
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudMe } from "../../cloud/account";
import type { CloudGallery, CloudPhoto } from "../../cloud/types";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import { createTaskStore } from "../../services/tasks/taskStore";
import { ToastProvider, useToast } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { CloudBrowser } from "./CloudBrowser";
import type { CloudMatchReviewProps, CloudPhotoViewerProps } from "./overlayProps";

// The overlays as the screen opens them: what they were handed, and their close.
vi.mock("./CloudPhotoViewer", () => ({
  CloudPhotoViewer: (p: CloudPhotoViewerProps) => (
    <div
      data-viewer
      data-start={p.startIndex}
      data-panel={String(p.openPanel)}
      data-download={String(p.allowDownload)}
      data-ids={p.photos.map((x) => x.photo_id).join(",")}
      onClick={p.onClose}
    />
  ),
}));
vi.mock("./CloudMatchReview", () => ({
  CloudMatchReview: (p: CloudMatchReviewProps) => (
    <div data-review={p.galleryTitle} onClick={() => p.onClose(true)} />
  ),
}));

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  bridge.on("native_log_append", () => null);
  bridge.on("cloud_service_addresses", () => ({ photo_host: "https://photos.example", web_base: "https://web.example" }));
  bridge.on("cloud_list_matches", () => ({ matches: [], total: 0 }));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const ME: CloudMe = {
  user_id: "u-1",
  client_id: "c-1",
  email: "ann@example.org",
  display_name: "Ann",
  role: "client_admin",
  client_name: "Acme",
  can_upload: true,
  can_manage_galleries: true,
  can_download_originals: true,
};

const gallery = (id: string, title: string, fields: Partial<CloudGallery> = {}): CloudGallery => ({
  gallery_id: id,
  gallery_title: title,
  event_date: null,
  status: null,
  visibility: null,
  downloads_enabled: true,
  photo_count: null,
  athlete_count: null,
  cover_url: null,
  folder_id: null,
  created_at: null,
  photographer_id: null,
  ...fields,
});

const photo = (id: string, galleryId: string, fields: Partial<CloudPhoto> = {}): CloudPhoto =>
  ({ photo_id: id, gallery_id: galleryId, photo_url: `galleries/${galleryId}/${id}.jpg`, display_name: `${id}.jpg`, ...fields }) as CloudPhoto;

// A service of galleries whose photos list in pages; the search by person looks at every gallery.
function service(photosOf: Record<string, CloudPhoto[]>, galleries: CloudGallery[]) {
  bridge.on("cloud_list_galleries", () => galleries);
  bridge.on("cloud_list_folders", () => ({ folders: [] }));
  bridge.on("cloud_list_photos", (a) => {
    const all = photosOf[a.galleryId as string] ?? [];
    const from = a.offset as number;
    return { photos: all.slice(from, from + (a.limit as number)), total: all.length, named_count: 0, limit: a.limit, offset: from };
  });
  bridge.on("cloud_search_photos", (a) => {
    const all = Object.values(photosOf)
      .flat()
      .filter((p) => (p.approved_people ?? "").includes(a.person as string));
    const from = a.offset as number;
    return { photos: all.slice(from, from + (a.limit as number)), total: all.length, named_count: 0, limit: a.limit, offset: from };
  });
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const wait = (ms: number) => act(async () => void (await new Promise((r) => setTimeout(r, ms))));
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const click = (el: Element | null | undefined, init: MouseEventInit = {}) =>
  act(() => void el!.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init })));
const tiles = () => [...host.querySelectorAll("[data-photo-id]")].map((t) => t.getAttribute("data-photo-id"));
const loaded = () => host.querySelector("[data-cloud-loaded]")?.textContent;
const toasts = () => [...document.querySelectorAll(".vyn-toast-message")].map((t) => t.textContent);

function type(input: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function Browser() {
  const { showToast } = useToast();
  const tasks = createTaskStore();
  return <CloudBrowser me={ME} env={{ invoke, listen, tasks, toast: showToast }} />;
}

async function open(galleryId?: string) {
  act(() =>
    root.render(
      <ToastProvider>
        <Browser />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
  if (galleryId) {
    click(host.querySelector(`[data-gallery-id="${galleryId}"]`));
    await settle();
  }
}

describe("a gallery's photos", () => {
  it("load 100 at a time, with the rest on the button", async () => {
    const many = Array.from({ length: 250 }, (_, i) => photo(`p${i}`, "g-1"));
    service({ "g-1": many }, [gallery("g-1", "Spring Cup", { photo_count: 250 })]);
    await open("g-1");
    const steps: [number, string, string | null][] = [
      [100, "100 of 250 loaded", "Load more (150 remaining)"],
      [200, "200 of 250 loaded", "Load more (50 remaining)"],
      [250, "250 of 250 loaded", null],
    ];
    for (const [n, header, more] of steps) {
      expect(tiles()).toHaveLength(n);
      expect(loaded()).toBe(header);
      const next = [...host.querySelectorAll("button.vyn-cloud-more")][0];
      expect(next?.textContent ?? null).toBe(more);
      if (next) {
        click(next);
        await settle();
      }
    }
    expect(bridge.named("cloud_list_photos").map((a) => a.offset)).toEqual([0, 100, 200]);
    expect(tiles().slice(0, 2)).toEqual(["p0", "p1"]);
    expect(bridge.named("cloud_list_matches")).toEqual([{ galleryId: "g-1", status: "pending", limit: 1, offset: 0 }]);
    // Opened again on the next visit.
    expect(localStorage.getItem("vyn-local.cloud.lastGallery.c-1")).toBe("g-1");
  });

  it("drop a reply that comes after another gallery was opened", async () => {
    service({ "g-2": [photo("b1", "g-2")] }, [gallery("g-1", "Slow"), gallery("g-2", "Quick")]);
    let release: (v: unknown) => void = () => {};
    bridge.on("cloud_list_photos", (a) =>
      a.galleryId === "g-1"
        ? new Promise((r) => (release = () => r({ photos: [photo("a1", "g-1")], total: 1 })))
        : { photos: [photo("b1", "g-2")], total: 1 },
    );
    await open("g-1");
    click(host.querySelector('[data-gallery-id="g-2"]'));
    await settle();
    release(null);
    await settle();
    expect(tiles()).toEqual(["b1"]);
  });

  it("stay on the gallery the user opened while the folders were still listing", async () => {
    localStorage.setItem("vyn-local.cloud.lastGallery.c-1", "g-1");
    service({ "g-1": [photo("a1", "g-1")], "g-2": [photo("b1", "g-2")] }, [gallery("g-1", "Last time"), gallery("g-2", "Picked now")]);
    let release: (v: unknown) => void = () => {};
    bridge.on("cloud_list_folders", () => new Promise((r) => (release = r)));
    await open();
    click(host.querySelector('[data-gallery-id="g-2"]'));
    await settle();
    click(host.querySelector('[data-photo-id="b1"]'));
    release({ folders: [] });
    await settle();
    expect(host.querySelector("[data-cloud-gallery-title]")!.textContent).toBe("Picked now");
    expect(host.textContent).toContain("1 selected");
    expect(bridge.named("cloud_list_photos").map((a) => a.galleryId)).toEqual(["g-2"]);
  });

  it("keep the pending count that arrives after a search started", async () => {
    service({ "g-1": [photo("a1", "g-1", { approved_people: "Ana Ruiz" })] }, [gallery("g-1", "Spring Cup")]);
    let release: (v: unknown) => void = () => {};
    bridge.on("cloud_list_matches", () => new Promise((r) => (release = r)));
    await open("g-1");
    type(host.querySelector('input[aria-label="Search people"]')!, "Ana");
    await wait(400);
    expect(bridge.named("cloud_list_photos").map((a) => a.search)).toEqual([null, "Ana"]);
    release({ matches: [], total: 3 });
    await settle();
    expect(button("Review 3")).toBeDefined();
  });
});

describe("folders that are each other's parents", () => {
  it("stand in the tree and in the folder choices all the same", async () => {
    service({}, [gallery("g-1", "Spring Cup", { folder_id: "f-b" })]);
    bridge.on("cloud_list_folders", () => ({
      folders: [
        { folder_id: "f-a", folder_name: "Alpha", parent_folder_id: "f-b", sort_order: null },
        { folder_id: "f-b", folder_name: "Beta", parent_folder_id: "f-a", sort_order: null },
      ],
    }));
    await open();
    click(button("Expand all"));
    expect(host.querySelector('[data-gallery-id="g-1"]')).not.toBeNull();
    click(button("+ New folder…"));
    const options = [...document.querySelectorAll('select[name="parent"] option')].map((o) => o.textContent);
    expect(options).toEqual(["Top level", "Alpha", "\u00a0\u00a0Beta"]);
  });
});

describe("image versions", () => {
  it("take the new variant tokens when the window comes back after 12 hours, not sooner", async () => {
    vi.useFakeTimers({ toFake: ["Date"], now: Date.parse("2025-06-01T08:00:00Z") });
    const list = [photo("a1", "g-1", { variant_token: "v1" })];
    service({ "g-1": list }, [gallery("g-1", "Spring Cup")]);
    await open("g-1");
    const src = () => host.querySelector('[data-photo-id="a1"] img')!.getAttribute("src");
    expect(src()).toBe("https://photos.example/galleries/g-1/_v/card/a1.jpg?vt=v1");
    list[0] = { ...list[0], variant_token: "v2" };
    const focus = async () => {
      act(() => void window.dispatchEvent(new Event("focus")));
      await settle();
    };
    vi.setSystemTime(Date.parse("2025-06-01T19:59:00Z"));
    await focus();
    expect(bridge.named("cloud_list_photos")).toHaveLength(1);
    vi.setSystemTime(Date.parse("2025-06-01T20:00:00Z"));
    await focus();
    expect(bridge.named("cloud_list_photos")).toHaveLength(2);
    expect(src()).toBe("https://photos.example/galleries/g-1/_v/card/a1.jpg?vt=v2");
    // The arrival time moved on: another look right away reads nothing.
    await focus();
    expect(bridge.named("cloud_list_photos")).toHaveLength(2);
  });
});

describe("a grid tile", () => {
  it("retries a failed picture once through the resizer, then shows the file's kind", async () => {
    const list = [
      photo("a1", "g-1", { updated_at: "2025-05-01T10:00:00Z", original_filename: "IMG_1.cr3" }),
      photo("a2", "g-1", { photo_url: "pending", original_filename: "IMG_2.jpg" }),
      photo("a3", "g-1", { photo_url: "javascript:alert(1)" }),
    ];
    service({ "g-1": list }, [gallery("g-1", "Spring Cup")]);
    await open("g-1");
    const tile = (id: string) => host.querySelector(`[data-photo-id="${id}"]`)!;
    const img = () => tile("a1").querySelector("img");
    expect(img()!.getAttribute("src")).toBe("https://photos.example/galleries/g-1/_v/card/a1.jpg?v=1746093600");
    act(() => void img()!.dispatchEvent(new Event("error")));
    expect(img()!.getAttribute("src")).toBe(
      "https://photos.example/cdn-cgi/image/width=400,quality=80,fit=cover/galleries/g-1/a1.jpg",
    );
    act(() => void img()!.dispatchEvent(new Event("error")));
    expect(img()).toBeNull();
    expect(tile("a1").textContent).toContain("CR3preview not ready");
    // Nothing to fetch: the fallback at once.
    expect(tile("a2").querySelector("img")).toBeNull();
    expect(tile("a2").textContent).toContain("JPGpreview not ready");
    expect(tile("a3").querySelector("img")).toBeNull();
  });

  it("fetches nothing while the photo host is unknown", async () => {
    bridge.on("cloud_service_addresses", () => {
      throw "Couldn't read the Cloud settings";
    });
    service({ "g-1": [photo("a1", "g-1")] }, [gallery("g-1", "Spring Cup")]);
    await open("g-1");
    expect(tiles()).toEqual(["a1"]);
    expect(host.querySelector("img")).toBeNull();
    expect(toasts()).toContain("Couldn't read the Cloud settings");
  });
});

describe("a selection over two galleries", () => {
  it("downloads with one call per gallery into the one folder", async () => {
    service(
      {
        "g-1": [photo("a1", "g-1", { approved_people: "Ana Ruiz" }), photo("a2", "g-1")],
        "g-2": [photo("b1", "g-2", { approved_people: "Ana Ruiz" })],
      },
      [gallery("g-1", "Spring Cup"), gallery("g-2", "Summer Cup")],
    );
    bridge.on("plugin:dialog.open", () => "/home/ann/Out");
    bridge.on("cloud_download_photos", (a) => ({
      downloaded: (a.photoIds as string[]).length,
      failed: [],
      dest_dir: a.destDir,
    }));
    await open("g-1");
    type(host.querySelector('input[aria-label="Search people"]')!, "Ana");
    click(button("All"));
    await wait(400);
    expect(tiles()).toEqual(["a1", "b1"]);
    expect(loaded()).toBe('2 of 2 matching "Ana" loaded across all galleries');
    // The photo of the other gallery carries its gallery's title.
    expect(host.querySelector('[data-photo-id="b1"]')!.textContent).toContain("Summer Cup");
    expect(host.querySelector('[data-photo-id="a1"]')!.textContent).not.toContain("Spring Cup");

    click(host.querySelector('[data-photo-id="a1"]'));
    click(host.querySelector('[data-photo-id="b1"]'), { ctrlKey: true });
    expect(host.textContent).toContain("2 selected");
    click(button("Download"));
    await settle();
    await settle();
    expect(bridge.named("cloud_download_photos")).toEqual([
      { galleryId: "g-1", photoIds: ["a1"], destDir: "/home/ann/Out" },
      { galleryId: "g-2", photoIds: ["b1"], destDir: "/home/ann/Out" },
    ]);
    expect(toasts()).toContain("Downloaded 2 photos to /home/ann/Out");
  });

  async function selectAcross() {
    service(
      {
        "g-1": [photo("a1", "g-1", { approved_people: "Ana Ruiz" }), photo("a2", "g-1", { approved_people: "Ana Ruiz" })],
        "g-2": [photo("b1", "g-2", { approved_people: "Ana Ruiz" })],
      },
      [gallery("g-1", "Spring Cup"), gallery("g-2", "Summer Cup")],
    );
    await open("g-1");
    type(host.querySelector('input[aria-label="Search people"]')!, "Ana");
    click(button("All"));
    await wait(400);
    act(() => void host.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true })));
    expect(host.textContent).toContain("3 selected");
  }

  it("says what the first gallery downloaded when the second fails", async () => {
    bridge.on("plugin:dialog.open", () => "/home/ann/Out");
    bridge.on("cloud_download_photos", (a) => {
      if (a.galleryId === "g-2") throw "requesting download URLs";
      return { downloaded: (a.photoIds as string[]).length, failed: [], dest_dir: a.destDir };
    });
    await selectAcross();
    click(button("Download"));
    await settle();
    await settle();
    expect(bridge.named("cloud_download_photos").map((c) => c.galleryId)).toEqual(["g-1", "g-2"]);
    expect(toasts()).toContain("Downloaded 2 of 3 photos to /home/ann/Out, then the download failed: requesting download URLs");
  });

  it("says what the first gallery deleted when the second fails, and lists again", async () => {
    bridge.on("cloud_delete_photos", (a) => {
      if (a.galleryId === "g-2") throw "Gallery not found";
      return { deleted: (a.photoIds as string[]).length, failed: [] };
    });
    await selectAcross();
    const listings = bridge.named("cloud_search_photos").length;
    click(button("Delete…"));
    const dialog = document.querySelector('[aria-label="Confirm delete"]')!;
    type(dialog.querySelector<HTMLInputElement>('input[name="confirm"]')!, "delete");
    click([...dialog.querySelectorAll("button")].find((b) => b.textContent === "Delete"));
    await settle();
    await settle();
    expect(bridge.named("cloud_delete_photos").map((c) => c.galleryId)).toEqual(["g-1", "g-2"]);
    expect(toasts()).toContain("Deleted 2 of 3 photos, then the delete failed: Gallery not found");
    expect(bridge.named("cloud_search_photos").length).toBeGreaterThan(listings);
  });
});

describe("keys and overlays", () => {
  const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) =>
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init })));
  const viewer = () => document.querySelector<HTMLElement>("[data-viewer]");

  it("select all with Ctrl+A and open the viewer on the anchor with Space, or with its panel from the menu", async () => {
    service({ "g-1": [photo("a1", "g-1"), photo("a2", "g-1", { photo_url: null }), photo("a3", "g-1"), photo("a4", "g-1")] }, [
      gallery("g-1", "Spring Cup"),
    ]);
    await open("g-1");
    // Only photos with a picture are shown, and handed to the viewer.
    expect(tiles()).toEqual(["a1", "a3", "a4"]);
    key("a", { ctrlKey: true });
    expect(host.textContent).toContain("3 selected");
    key("a", { ctrlKey: true });
    expect(host.textContent).not.toContain("selected");

    key(" ", {}, host.querySelector('input[aria-label="Search people"]')!);
    expect(viewer()).toBeNull();
    click(host.querySelector('[data-photo-id="a3"]'));
    key(" ");
    expect([viewer()!.dataset.start, viewer()!.dataset.panel, viewer()!.dataset.ids]).toEqual(["1", "false", "a1,a3,a4"]);
    // The grid's keys wait while the viewer is open.
    key("a", { ctrlKey: true });
    expect(host.textContent).toContain("1 selected");
    click(viewer());
    expect(viewer()).toBeNull();

    act(() => void host.querySelector('[data-photo-id="a4"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    click(button("Edit metadata i"));
    expect([viewer()!.dataset.start, viewer()!.dataset.panel]).toEqual(["2", "true"]);
  });

  const corners: [string, number, number, [string, string]][] = [
    // label, pointer x and y in a 1280×800 window, where the 200×230 menu lands
    ["room everywhere", 300, 200, ["300px", "200px"]],
    ["near the right edge", 1250, 200, ["1072px", "200px"]],
    ["near the bottom", 300, 780, ["300px", "562px"]],
    ["in the bottom right corner", 1279, 799, ["1072px", "562px"]],
  ];
  it.each(corners)("keep the right-click menu inside the window: %s", async (_, x, y, place) => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1280);
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(800);
    const real = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("vyn-cloud-menu") ? new DOMRect(x, y, 200, 230) : real.call(this);
    });
    service({ "g-1": [photo("a1", "g-1")] }, [gallery("g-1", "Spring Cup")]);
    await open("g-1");
    act(
      () =>
        void host
          .querySelector('[data-photo-id="a1"]')!
          .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y })),
    );
    const menu = document.querySelector<HTMLElement>(".vyn-cloud-menu")!;
    expect([menu.style.left, menu.style.top]).toEqual(place);
  });

  it("reload the gallery, its pending count and the galleries when the review changed something", async () => {
    service({ "g-1": [photo("a1", "g-1", { pending_matches: 1 })] }, [gallery("g-1", "Spring Cup")]);
    bridge.on("cloud_list_matches", () => ({ matches: [], total: 1 }));
    await open("g-1");
    expect(host.querySelector(".vyn-cloud-pending")!.textContent).toBe("1 pending");
    click(button("Review 1"));
    const review = document.querySelector<HTMLElement>("[data-review]")!;
    expect(review.dataset.review).toBe("Spring Cup");
    bridge.on("cloud_list_matches", () => ({ matches: [], total: 0 }));
    click(review);
    await settle();
    expect(document.querySelector("[data-review]")).toBeNull();
    expect(bridge.named("cloud_list_photos")).toHaveLength(2);
    expect(bridge.named("cloud_list_matches")).toHaveLength(2);
    expect(bridge.named("cloud_list_galleries")).toHaveLength(2);
    expect(button("Review 1")).toBeUndefined();
  });
});

describe("searching every gallery", () => {
  it("loads the next page on scrolling near the end, one page at a time", async () => {
    const many = Array.from({ length: 150 }, (_, i) => photo(`p${i}`, i % 2 ? "g-1" : "g-2", { approved_people: "Ana Ruiz" }));
    service({ "g-1": many.filter((p) => p.gallery_id === "g-1"), "g-2": many.filter((p) => p.gallery_id === "g-2") }, [
      gallery("g-1", "Spring Cup"),
      gallery("g-2", "Summer Cup"),
    ]);
    await open("g-1");
    type(host.querySelector('input[aria-label="Search people"]')!, "Ana");
    click(button("All"));
    await wait(400);
    expect(tiles()).toHaveLength(100);
    // No button in this scope: scrolling brings the rest.
    expect(host.querySelector("button.vyn-cloud-more")).toBeNull();
    const grid = host.querySelector(".vyn-cloud-grid-scroll")!;
    act(() => {
      grid.dispatchEvent(new Event("scroll"));
      grid.dispatchEvent(new Event("scroll"));
    });
    await settle();
    expect(bridge.named("cloud_search_photos").map((a) => a.offset)).toEqual([0, 100]);
    expect(tiles()).toHaveLength(150);
    expect(loaded()).toBe('150 of 150 matching "Ana" loaded across all galleries');
  });

  it("asks for the page after the one that just came, even when a scroll beats the redraw", async () => {
    const many = Array.from({ length: 250 }, (_, i) => photo(`p${i}`, "g-1", { approved_people: "Ana Ruiz" }));
    service({ "g-1": many }, [gallery("g-1", "Spring Cup")]);
    await open("g-1");
    type(host.querySelector('input[aria-label="Search people"]')!, "Ana");
    click(button("All"));
    await wait(400);
    const grid = host.querySelector(".vyn-cloud-grid-scroll")!;
    act(() => void grid.dispatchEvent(new Event("scroll")));
    // The second page's reply is taken in, and the next scroll comes before the grid is drawn again.
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
      grid.dispatchEvent(new Event("scroll"));
    });
    await settle();
    expect(bridge.named("cloud_search_photos").map((a) => a.offset)).toEqual([0, 100, 200]);
    expect(new Set(tiles()).size).toBe(tiles().length);
    expect(loaded()).toBe('250 of 250 matching "Ana" loaded across all galleries');
  });
});

describe("uploading from the screen", () => {
  it("runs Tagwise only when the switch is on, then turns it off and lists the gallery again", async () => {
    const list = [photo("a1", "g-1")];
    service({ "g-1": list }, [gallery("g-1", "Spring Cup")]);
    bridge.on("plugin:dialog.open", () => ["/home/ann/Goal.jpg", "/home/ann/Save.jpg"]);
    bridge.on("cloud_upload_files", () => {
      list.push(photo("u1", "g-1"), photo("u2", "g-1"));
      return { uploaded: 2, photos_added: 2, already_there: 0, failed: [], unsaved: 0, unsaved_error: null, stopped: false };
    });
    await open("g-1");
    const tagwise = () => host.querySelector<HTMLInputElement>('input[role="switch"]')!;
    expect(tagwise().parentElement!.textContent).toBe("Tagwise off");
    click(tagwise());
    expect(tagwise().parentElement!.textContent).toBe("Tagwise on");
    click(button("Upload photos…"));
    await settle();
    await settle();
    const [sent] = bridge.named("cloud_upload_files");
    expect(sent).toMatchObject({ galleryId: "g-1", paths: ["/home/ann/Goal.jpg", "/home/ann/Save.jpg"], skipProcessing: false });
    expect(typeof sent.runId).toBe("string");
    expect(bridge.named("plugin:dialog.open")[0]).toMatchObject({ multiple: true, filters: [{ name: "Photos" }] });
    expect(toasts()).toContain("Uploaded 2 photos — Tagwise is processing them now");
    expect(tagwise().checked).toBe(false);
    expect(tiles()).toEqual(["a1", "u1", "u2"]);
  });
});

describe("the stop question", () => {
  it("goes with the run it asked about, and does not come back with the next upload", async () => {
    service({ "g-1": [photo("a1", "g-1")] }, [gallery("g-1", "Spring Cup")]);
    bridge.on("plugin:dialog.open", () => ["/home/ann/Goal.jpg"]);
    const answers: ((v: unknown) => void)[] = [];
    bridge.on("cloud_upload_files", () => new Promise((r) => answers.push(r)));
    const done = { uploaded: 1, already_there: 0, failed: [], unsaved: 0, unsaved_error: null, stopped: false };
    await open("g-1");
    const question = () => document.querySelector('[aria-label="Stop sending?"]');
    click(button("Upload photos…"));
    await settle();
    click(button("Cancel upload"));
    expect(question()).not.toBeNull();
    // The run ends while the question is still open.
    answers[0](done);
    await settle();
    expect(question()).toBeNull();
    click(button("Upload photos…"));
    await settle();
    expect(button("Cancel upload")).toBeDefined();
    expect(question()).toBeNull();
    answers[1](done);
    await settle();
  });
});

describe("deleting a gallery", () => {
  it("is not offered while an upload runs, where it would do nothing", async () => {
    service({ "g-1": [photo("a1", "g-1")] }, [gallery("g-1", "Spring Cup")]);
    bridge.on("plugin:dialog.open", () => ["/home/ann/Goal.jpg"]);
    let answer: (v: unknown) => void = () => {};
    bridge.on("cloud_upload_files", () => new Promise((r) => (answer = r)));
    bridge.on("cloud_delete_gallery", () => null);
    await open("g-1");
    click(button("Settings"));
    expect(button("Delete gallery…")!.disabled).toBe(false);
    click(button("Cancel"));
    click(button("Upload photos…"));
    await settle();
    click(button("Settings"));
    expect(button("Delete gallery…")!.disabled).toBe(true);
    click(button("Cancel"));
    answer({ uploaded: 1, already_there: 0, failed: [], unsaved: 0, unsaved_error: null, stopped: false });
    await settle();
    click(button("Settings"));
    click(button("Delete gallery…"));
    const dialog = document.querySelector('[aria-label="Confirm delete"]')!;
    type(dialog.querySelector<HTMLInputElement>('input[name="confirm"]')!, "delete");
    click([...dialog.querySelectorAll("button")].find((b) => b.textContent === "Delete"));
    await settle();
    expect(bridge.named("cloud_delete_gallery")).toEqual([{ galleryId: "g-1" }]);
    expect(toasts()).toContain('Deleted "Spring Cup"');
  });
});

describe("the viewer during a transfer", () => {
  it("offers its Download only when no transfer runs", async () => {
    service({ "g-1": [photo("a1", "g-1")] }, [gallery("g-1", "Spring Cup")]);
    bridge.on("plugin:dialog.open", () => ["/home/ann/Goal.jpg"]);
    let answer: (v: unknown) => void = () => {};
    bridge.on("cloud_upload_files", () => new Promise((r) => (answer = r)));
    await open("g-1");
    const viewer = () => host.querySelector<HTMLElement>("[data-viewer]");
    act(() => void host.querySelector('[data-photo-id="a1"]')!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(viewer()?.dataset.download).toBe("true");
    click(viewer());
    click(button("Upload photos…"));
    await settle();
    act(() => void host.querySelector('[data-photo-id="a1"]')!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(viewer()?.dataset.download).toBe("false");
    answer({ uploaded: 1, already_there: 0, failed: [], unsaved: 0, unsaved_error: null, stopped: false });
    await settle();
    expect(viewer()?.dataset.download).toBe("true");
  });
});

describe("deleting photos", () => {
  it("waits for the word, then deletes and lists the gallery again", async () => {
    const list = [photo("a1", "g-1"), photo("a2", "g-1")];
    service({ "g-1": list }, [gallery("g-1", "Spring Cup")]);
    bridge.on("cloud_delete_photos", () => {
      list.splice(0, 1);
      return { deleted: 1, failed: [] };
    });
    await open("g-1");
    click(host.querySelector('[data-photo-id="a1"]'));
    click(button("Delete…"));
    const dialog = document.querySelector('[aria-label="Confirm delete"]')!;
    expect(dialog.textContent).toContain("This permanently deletes 1 photo from Lumora Cloud");
    const field = dialog.querySelector<HTMLInputElement>('input[name="confirm"]')!;
    const del = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Delete")!;
    const typed: [string, boolean][] = [
      ["delet", true],
      [" DELETE ", false],
    ];
    for (const [text, disabled] of typed) {
      type(field, text);
      expect(del.disabled).toBe(disabled);
    }
    click(del);
    await settle();
    await settle();
    expect(bridge.named("cloud_delete_photos")).toEqual([{ galleryId: "g-1", photoIds: ["a1"] }]);
    expect(toasts()).toContain("Deleted 1 photo");
    expect(tiles()).toEqual(["a2"]);
    expect(bridge.named("cloud_list_galleries")).toHaveLength(2);
  });
});

describe("the share links dialog", () => {
  async function openShares() {
    service({ "g-1": [] }, [gallery("g-1", "Spring Cup")]);
    await open("g-1");
    click(button("Share"));
    await settle();
    return document.querySelector('[aria-label="Share links — Spring Cup"]')!;
  }
  const link = (id: string) => ({ share_id: id, gallery_id: "g-1", share_token: `tok-${id}`, visibility: "public", allow_download: true, allowed_resolutions: [] });

  it("keeps only the last revoke clicked waiting for its second click", async () => {
    bridge.on("cloud_list_shares", () => [link("s-1"), link("s-2")]);
    bridge.on("cloud_delete_share", () => null);
    const dialog = await openShares();
    const revokeOf = (id: string) => [...dialog.querySelectorAll(`[data-share-id="${id}"] button`)].at(-1) as HTMLButtonElement;
    click(revokeOf("s-1"));
    click(revokeOf("s-2"));
    expect([revokeOf("s-1").textContent, revokeOf("s-2").textContent]).toEqual(["Revoke", "Confirm revoke"]);
    click(revokeOf("s-2"));
    await settle();
    expect(bridge.named("cloud_delete_share")).toEqual([{ shareId: "s-2" }]);
    expect(dialog.querySelector('[data-share-id="s-2"]')).toBeNull();
    expect(revokeOf("s-1").textContent).toBe("Revoke");
    expect(toasts()).toContain("Share link revoked");
  });

  it("sends the expiry as the end of the local day and puts the new link first", async () => {
    bridge.on("cloud_list_shares", () => [link("s-1")]);
    bridge.on("cloud_create_share", (a) => ({ ...link("s-2"), visibility: "password", expires_at: (a.input as { expires_at: string }).expires_at }));
    bridge.on("clipboard_write_text", () => null);
    const dialog = await openShares();
    click(dialog.querySelector('input[name="require_password"]'));
    const secret = dialog.querySelector<HTMLInputElement>('input[name="share_password"]')!.value;
    expect(secret).toMatch(/^[a-hjkmnp-zA-HJKMNP-Z2-9]{10}$/);
    click(dialog.querySelector('input[name="expires"]'));
    type(dialog.querySelector<HTMLInputElement>('input[name="expiry_date"]')!, "2025-06-30");
    click(button("Create link"));
    await settle();
    expect(bridge.named("cloud_create_share")).toEqual([
      { input: { gallery_id: "g-1", password: secret, allow_download: true, expires_at: "2025-07-01T05:59:59.000Z" } },
    ]);
    const rows = [...dialog.querySelectorAll("[data-share-id]")];
    expect(rows.map((r) => r.getAttribute("data-share-id"))).toEqual(["s-2", "s-1"]);
    expect(rows[0].textContent).toContain(`Password: ${secret}`);
    expect(toasts()).toContain("Share link created");
    // The password is shown in its row and nowhere else.
    expect(toasts().join(" ")).not.toContain(secret);
    expect(dialog.querySelector('input[name="share_password"]')).toBeNull();
  });
});
