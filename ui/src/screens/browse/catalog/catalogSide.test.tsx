// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { installFakeBridge } from "../../../test/fakeBridge";
import { BrowseScreen, forgetBrowseTabs } from "..";
import { Navigator } from "../Navigator";
import { CatalogSidebarPanel } from "./CatalogSidebarPanel";
import { CatalogTabHeader } from "./CatalogTabHeader";
import { ALL_SCOPE, type CatalogScope } from "./types";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let settings: Map<string, string>;

const volumes = [
  { id: 1, volume_uuid: "U1", label: "CARD A", mount_path: "/media/ana/CARD A", total_bytes: null, last_seen_at: null, created_at: "", is_online: true },
  { id: 2, volume_uuid: "U2", label: "Archive", mount_path: "/media/ana/Archive", total_bytes: null, last_seen_at: null, created_at: "", is_online: false },
];
const folders = [
  { volume_id: 1, folder: "", asset_count: 3, bytes: 30 },
  { volume_id: 1, folder: "DCIM", asset_count: 1200, bytes: 99 },
  { volume_id: 2, folder: "2024", asset_count: 5, bytes: 50 },
];
const subfolders: Record<string, { volume_id: number; path: string; name: string; asset_count: number; bytes: number; has_children: boolean }[]> = {
  "1:DCIM": [
    { volume_id: 1, path: "DCIM/100ND850", name: "100ND850", asset_count: 700, bytes: 1, has_children: true },
    { volume_id: 1, path: "DCIM/101ND850", name: "101ND850", asset_count: 500, bytes: 1, has_children: false },
  ],
  "1:DCIM/100ND850": [],
};
const counts: Record<string, number> = { "ana ramos": 42, "cup final": 7 };

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  forgetBrowseTabs();
  settings = new Map();
  core.on("settings_get", (a) => settings.get(a.key as string) ?? null);
  core.on("settings_set", (a) => void settings.set(a.key as string, a.value as string));
  core.on("browse_home_dir", () => "/home/ana");
  core.on("browse_list_mounts", () => []);
  core.on("browse_list_directory", () => []);
  core.on("jobs_list", () => []);
  core.on("index_status", () => ({ roots: [], total_photos: 0 }));
  core.on("browse_list_photos", () => []);
  core.on("catalog_volumes", () => volumes);
  core.on("catalog_folders", () => folders);
  core.on("catalog_stats", () => ({ asset_count: 1208, instance_count: 1300, volume_count: 2, derivative_bytes: 0 }));
  core.on("catalog_subfolders", (a) => subfolders[`${a.volumeId}:${a.parent}`] ?? []);
  core.on("catalog_count", (a) => counts[(a.filter as { text: string }).text] ?? 0);
  core.on("catalog_list", () => []);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const render = async (node: React.ReactNode) => {
  act(() => root.render(<ToastProvider>{node}</ToastProvider>));
  await settle();
};
const rowByText = (text: string) =>
  [...host.querySelectorAll<HTMLElement>(".cat-side-row")].find((r) => r.querySelector(".cat-side-name")?.textContent === text);
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
const click = async (el: Element | undefined | null) => {
  expect(el).toBeTruthy();
  act(() => (el as HTMLElement).click());
  await settle();
};
const saveSearches = (list: unknown) => settings.set("catalog_saved_searches", JSON.stringify(list));
const stored = () => JSON.parse(settings.get("catalog_saved_searches") ?? "null");

describe("the navigator's source switch", () => {
  const nav = (onOpenCatalog?: (s: CatalogScope) => void) => (
    <Navigator current={null} onSelectFolder={() => {}} onFolderDeleted={() => {}} onFolderRenamed={() => false} onOpenCatalog={onOpenCatalog} />
  );

  it("is not offered without an open-catalog callback, even when Catalog is stored", async () => {
    settings.set("browse_nav_source", "catalog");
    await render(nav());
    expect(host.querySelector(".nav-source")).toBeNull();
    expect(host.querySelector(".cat-side")).toBeNull();
    expect(host.textContent).toContain("Local storage");
  });

  it("stores the choice, and the stored choice picks the view at start", async () => {
    await render(nav(() => {}));
    const tips = [...host.querySelectorAll<HTMLButtonElement>(".nav-source button")].map((b) => [b.textContent, b.title]);
    expect(tips).toEqual([
      ["Local", "Browse drives and folders on this computer"],
      ["Catalog", "Browse the offline archive — cached previews, drives can be unplugged"],
    ]);
    expect(host.querySelector(".cat-side")).toBeNull();
    await click(button("Catalog"));
    expect(core.named("settings_set")).toContainEqual({ key: "browse_nav_source", value: "catalog" });
    expect(host.querySelector(".cat-side")).not.toBeNull();
    expect(host.textContent).not.toContain("Local storage");

    act(() => root.unmount());
    root = createRoot(host);
    await render(nav(() => {}));
    expect(host.querySelector(".cat-side")).not.toBeNull();
  });

  it.each([["elsewhere"], ['"catalog"'], [""]])("ignores a stored value %j", async (value) => {
    settings.set("browse_nav_source", value);
    await render(nav(() => {}));
    expect(host.querySelector(".cat-side")).toBeNull();
    expect(host.textContent).toContain("Local storage");
  });

  it("goes back to local storage for a reveal in Local", async () => {
    settings.set("browse_nav_source", "catalog");
    await render(nav(() => {}));
    act(() => void window.dispatchEvent(new CustomEvent("vyn:reveal-in-local", { detail: { folder: "/home/ana/shoot", file: "/home/ana/shoot/a.jpg" } })));
    await settle();
    expect(host.querySelector(".cat-side")).toBeNull();
    expect(settings.get("browse_nav_source")).toBe("local");
  });
});

describe("the browse screen's catalog tab", () => {
  const show = async () => {
    const router = createMemoryRouter([{ path: "/browse", element: <BrowseScreen /> }], { initialEntries: ["/browse"] });
    await render(<RouterProvider router={router} />);
  };
  const tabs = () => [...host.querySelectorAll<HTMLElement>(".browse-tab")].map((t) => t.querySelector("span")?.textContent);
  const activeTab = () => host.querySelector<HTMLElement>(".browse-tab.active");

  it("opens one catalog tab and reuses it for every later scope", async () => {
    localStorage.setItem("vyn-local.browse.folder", "/home/ana/shoot");
    settings.set("browse_nav_source", "catalog");
    await show();
    expect(tabs()).toEqual(["shoot"]);
    expect(host.querySelector(".browse-footer")).not.toBeNull();
    // The catalog list shows beside a folder tab too.
    await click(rowByText("All cataloged photos"));
    expect(tabs()).toEqual(["shoot", "Catalog: All"]);
    // In place of the folder's toolbar and footer.
    expect(host.querySelector(".browse-footer")).toBeNull();
    expect(host.querySelector(".browse-toolbar, .browse-catalog-tab .catalog-tab-header")?.className).toBe("catalog-tab-header");
    const id = activeTab()?.dataset.tabId;
    expect(activeTab()?.textContent).toContain("Catalog: All");
    expect(host.querySelector(".catalog-tab-title")?.textContent).toBe("Catalog · All cataloged photos");
    expect(rowByText("All cataloged photos")?.classList.contains("active")).toBe(true);

    await click(host.querySelector('.browse-tab[data-kind="folder"]'));
    await click(rowByText("Archive"));
    expect(tabs()).toEqual(["shoot", "Catalog: Archive"]);
    expect(activeTab()?.dataset.tabId).toBe(id);
    expect(host.querySelector(".catalog-tab-title")?.textContent).toBe("Catalog · Archive");
    expect(rowByText("Archive")?.classList.contains("active")).toBe(true);
    expect(rowByText("All cataloged photos")?.classList.contains("active")).toBe(false);
    expect(JSON.parse(localStorage.getItem("vyn-local.browse.tabs")!)).toEqual([
      expect.objectContaining({ kind: "folder" }),
      { id, kind: "catalog", volumeId: 2, folderVolumeId: null, folder: null, searchText: null, label: "Archive" },
    ]);
  });

  it("goes back to local storage for a reveal in Local made while the sidebar is hidden", async () => {
    settings.set("browse_nav_source", "catalog");
    await show();
    await click(rowByText("All cataloged photos"));
    await click(host.querySelector(".catalog-tab-header .browse-side-toggle"));
    expect(host.querySelector(".browse-nav")).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("vyn:reveal-in-local", { detail: { folder: "/home/ana/shoot", file: "/home/ana/shoot/a.jpg" } })));
    await settle();
    expect(tabs()).toEqual(["Catalog: All", "shoot"]);
    await click(host.querySelector(".browse-side-toggle"));
    expect(settings.get("browse_nav_source")).toBe("local");
    expect(host.querySelector(".cat-side")).toBeNull();
    expect(host.textContent).toContain("Local storage");
  });

  it("keeps a restored catalog tab and opens new scopes in it", async () => {
    localStorage.setItem(
      "vyn-local.browse.tabs",
      JSON.stringify([
        { id: "c1", kind: "catalog", volumeId: null, folderVolumeId: 1, folder: "DCIM", searchText: null, label: "DCIM" },
        { id: "f1", kind: "folder", folder: "/home/ana/shoot" },
        { id: "c2", kind: "catalog", volumeId: 2, folderVolumeId: null, folder: null, searchText: null, label: "Archive" },
      ]),
    );
    localStorage.setItem("vyn-local.browse.activeTab", "f1");
    settings.set("browse_nav_source", "catalog");
    await show();
    expect(tabs()).toEqual(["Catalog: DCIM", "shoot"]);
    await click(rowByText("All cataloged photos"));
    expect(tabs()).toEqual(["Catalog: All", "shoot"]);
    expect(activeTab()?.dataset.tabId).toBe("c1");
  });
});

describe("the catalog sidebar panel", () => {
  let opened: CatalogScope[];
  const panel = (active: CatalogScope | null = null) => (
    <CatalogSidebarPanel active={active} onOpen={(s) => opened.push(s)} />
  );
  beforeEach(() => {
    opened = [];
  });

  it("shows the totals, the drives with their state and opens each kind of scope", async () => {
    await render(panel());
    expect(host.querySelector(".cat-side-head")?.textContent).toBe("Catalog1,208 photos");
    expect(host.textContent).toContain("Offline archive — browses cached previews, drives can be unplugged.");
    const card = rowByText("CARD A")!;
    const archive = rowByText("Archive")!;
    expect([card.title, card.querySelector(".cat-side-dot.online") !== null, card.textContent?.includes("offline")]).toEqual([
      "CARD A — connected, full-res available",
      true,
      false,
    ]);
    expect([archive.title, archive.querySelector(".cat-side-dot.online") !== null, archive.querySelector(".cat-side-offline")?.textContent]).toEqual([
      "Archive — offline, previews only",
      false,
      "offline",
    ]);
    const toggle = card.querySelector<HTMLButtonElement>(".cat-side-toggle")!;
    expect(toggle.title).toBe("Expand folders");
    await click(toggle);
    expect(opened).toEqual([]);
    expect(toggle.title).toBe("Collapse");
    // The drive's top holds files but opens no subfolders.
    const rootFiles = rowByText("(root files)")!;
    expect([rootFiles.title, rootFiles.querySelector(".cat-side-toggle"), rootFiles.style.paddingLeft]).toEqual([
      "(root files) · 3 photos",
      null,
      "24px",
    ]);
    const dcim = rowByText("DCIM")!;
    expect([dcim.title, dcim.querySelector(".nav-count")?.textContent]).toEqual(["DCIM · 1,200 photos", "1,200"]);

    await click(dcim.querySelector(".cat-side-toggle"));
    expect(core.named("catalog_subfolders")).toEqual([{ volumeId: 1, parent: "DCIM" }]);
    const child = rowByText("100ND850")!;
    expect([child.title, child.style.paddingLeft, child.querySelector<HTMLElement>(".cat-side-toggle")?.title]).toEqual([
      "DCIM/100ND850 · 700 photos",
      "38px",
      "Show subfolders",
    ]);
    expect(rowByText("101ND850")?.querySelector(".cat-side-toggle")).toBeNull();
    await click(child.querySelector(".cat-side-toggle"));
    expect(host.textContent).toContain("No subfolders");

    await click(rowByText("All cataloged photos"));
    await click(card);
    await click(dcim);
    await click(rootFiles);
    await click(rowByText("100ND850"));
    expect(opened).toEqual([
      ALL_SCOPE,
      { ...ALL_SCOPE, volumeId: 1, label: "CARD A" },
      { ...ALL_SCOPE, folderVolumeId: 1, folder: "DCIM", label: "DCIM" },
      { ...ALL_SCOPE, folderVolumeId: 1, folder: "", label: "(root files)" },
      { ...ALL_SCOPE, folderVolumeId: 1, folder: "DCIM/100ND850", label: "100ND850" },
    ]);
  });

  it("says when the catalog is still loading, and when it is empty", async () => {
    let answer: (v: unknown) => void = () => {};
    core.on("catalog_volumes", () => new Promise((r) => (answer = r)));
    await render(panel());
    expect(host.textContent).toContain("Loading catalog…");
    answer([]);
    await settle();
    expect(host.textContent).toContain("Nothing cataloged yet — add folders on the Catalog page.");
    expect(host.textContent).not.toContain("Loading catalog…");
  });

  it("counts each saved search, one after another, and counts again when the texts change or after an ingest", async () => {
    saveSearches([
      { name: "Ana", text: "ana ramos" },
      { name: "Finals", text: "cup final" },
    ]);
    let running = 0;
    let most = 0;
    core.on("catalog_count", async (a) => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      return counts[(a.filter as { text: string }).text] ?? 0;
    });
    await render(panel({ ...ALL_SCOPE, searchText: "cup final", label: "Finals" }));
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    expect(most).toBe(1);
    expect(core.named("catalog_count")).toEqual(
      ["ana ramos", "cup final"].map((text) => ({
        filter: { text, volume_id: null, folder_volume_id: null, folder: null, limit: 0, offset: 0 },
      })),
    );
    const ana = rowByText("Ana")!;
    expect([ana.title, ana.querySelector(".nav-count")?.textContent]).toEqual(['Search catalog for "ana ramos"', "42"]);
    expect(rowByText("Finals")?.classList.contains("active")).toBe(true);
    expect(rowByText("Ana")?.classList.contains("active")).toBe(false);

    // A poll that brings the same texts counts nothing again.
    act(() => void window.dispatchEvent(new CustomEvent("vyn:saved-searches-changed")));
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    expect(core.named("catalog_count")).toHaveLength(2);

    act(() => void window.dispatchEvent(new CustomEvent("vyn:catalog-ingest-done")));
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    expect(core.named("catalog_count")).toHaveLength(4);

    saveSearches([{ name: "Ana", text: "ana" }]);
    act(() => void window.dispatchEvent(new CustomEvent("vyn:saved-searches-changed")));
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    expect(core.named("catalog_count").at(-1)).toMatchObject({ filter: { text: "ana" } });
    expect(rowByText("Finals")).toBeUndefined();

    await click(rowByText("Ana"));
    expect(opened).toEqual([{ ...ALL_SCOPE, searchText: "ana", label: "Ana" }]);
  });

  it("collapses the saved searches, stores it, and starts collapsed when stored so", async () => {
    saveSearches([{ name: "Ana", text: "ana ramos" }]);
    await render(panel());
    const head = () => host.querySelector<HTMLButtonElement>(".cat-side-searches .nav-section-head")!;
    expect([head().title, head().textContent]).toEqual(["Collapse saved searches", "Saved searches"]);
    await click(head());
    expect(settings.get("catalog_saved_searches_open")).toBe("0");
    expect([head().title, head().textContent, rowByText("Ana")]).toEqual(["Show saved searches", "Saved searches1", undefined]);

    act(() => root.unmount());
    root = createRoot(host);
    await render(panel());
    expect(rowByText("Ana")).toBeUndefined();
    await click(head());
    expect(settings.get("catalog_saved_searches_open")).toBe("1");
    expect(rowByText("Ana")).toBeDefined();
  });

  it("renames and removes a saved search from its menu, writing the list and telling the grid", async () => {
    saveSearches([
      { name: "Ana", text: "ana ramos" },
      { name: "Finals", text: "cup final" },
    ]);
    let told = 0;
    const onChange = () => told++;
    window.addEventListener("vyn:saved-searches-changed", onChange);
    await render(panel());
    const menuFor = async (name: string) => {
      act(() => void rowByText(name)!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
      await settle();
      expect(host.querySelector(".nav-menu-title")?.textContent).toBe(name);
    };

    await menuFor("Ana");
    await click(button("Rename…"));
    expect(document.querySelector(".vyn-modal-title h2")?.textContent).toBe("Rename saved search");
    expect(document.querySelector(".vyn-modal-body p")?.textContent).toBe("Searches for “ana ramos”");
    const input = document.querySelector<HTMLInputElement>(".vyn-modal-body input")!;
    expect(input.placeholder).toBe("New name");
    const type = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    type("   ");
    expect(button("Rename")?.disabled).toBe(true);
    type("  Ana Ramos ");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })));
    await settle();
    expect(stored()).toEqual([
      { name: "Ana Ramos", text: "ana ramos" },
      { name: "Finals", text: "cup final" },
    ]);
    expect(document.querySelector(".vyn-modal")).toBeNull();
    expect(rowByText("Ana Ramos")).toBeDefined();

    await menuFor("Finals");
    await click(button("Remove Saved Search"));
    expect(stored()).toEqual([{ name: "Ana Ramos", text: "ana ramos" }]);
    expect(rowByText("Finals")).toBeUndefined();
    window.removeEventListener("vyn:saved-searches-changed", onChange);
    expect(told).toBe(2);
  });

  it("lists the open folders again after an ingest, and keeps what it shows when a poll fails", async () => {
    await render(panel());
    await click(rowByText("CARD A")!.querySelector(".cat-side-toggle"));
    await click(rowByText("DCIM")!.querySelector(".cat-side-toggle"));
    subfolders["1:DCIM"] = [...subfolders["1:DCIM"], { volume_id: 1, path: "DCIM/102ND850", name: "102ND850", asset_count: 9, bytes: 1, has_children: false }];
    act(() => void window.dispatchEvent(new CustomEvent("vyn:catalog-ingest-done")));
    await settle();
    expect(core.named("catalog_subfolders")).toEqual([
      { volumeId: 1, parent: "DCIM" },
      { volumeId: 1, parent: "DCIM" },
    ]);
    expect(rowByText("102ND850")).toBeDefined();

    core.on("catalog_volumes", () => {
      throw "database is locked";
    });
    core.on("catalog_stats", () => {
      throw "database is locked";
    });
    act(() => void window.dispatchEvent(new CustomEvent("vyn:saved-searches-changed")));
    await settle();
    expect(rowByText("CARD A")).toBeDefined();
    expect(host.querySelector(".cat-side-head")?.textContent).toBe("Catalog1,208 photos");
  });
});

describe("a folder's subfolder lists answering out of order", () => {
  it("keeps the newer list when the older answer comes last", async () => {
    const answers: ((v: unknown) => void)[] = [];
    core.on("catalog_subfolders", () => new Promise((r) => answers.push(r)));
    await render(<CatalogSidebarPanel active={null} onOpen={() => {}} />);
    await click(rowByText("CARD A")!.querySelector(".cat-side-toggle"));
    await click(rowByText("DCIM")!.querySelector(".cat-side-toggle"));
    // An ingest ends while the first listing is still on its way.
    act(() => void window.dispatchEvent(new CustomEvent("vyn:catalog-ingest-done")));
    await settle();
    expect(answers).toHaveLength(2);
    const kid = (name: string) => ({ volume_id: 1, path: `DCIM/${name}`, name, asset_count: 1, bytes: 1, has_children: false });
    answers[1]([kid("100ND850"), kid("102ND850")]);
    await settle();
    answers[0]([kid("100ND850")]);
    await settle();
    expect(rowByText("102ND850")).toBeDefined();
  });
});

describe("the catalog tab header", () => {
  it.each([
    ["all photos", ALL_SCOPE, "Catalog · All cataloged photos", null],
    ["a saved search", { ...ALL_SCOPE, searchText: "ana", label: "Ana" }, "Catalog · Ana", null],
    ["a connected drive", { ...ALL_SCOPE, volumeId: 1, label: "CARD A" }, "Catalog · CARD A", "Drive connected — full-res available"],
    ["a folder of an offline drive", { ...ALL_SCOPE, folderVolumeId: 2, folder: "2024", label: "2024" }, "Catalog · 2024", "Drive offline — previews only"],
  ])("names %s and its drive's state", async (_, scope, title, drive) => {
    await render(<CatalogTabHeader scope={scope} sideShown onToggleSide={() => {}} />);
    expect(host.querySelector(".catalog-tab-title")?.textContent).toBe(title);
    expect(host.querySelector(".catalog-tab-drive")?.textContent ?? null).toBe(drive);
    expect(core.named("catalog_volumes")).toHaveLength(drive ? 1 : 0);
    expect(host.querySelector(".catalog-tab-note")?.textContent).toBe("Removing from the catalog never touches files on your drives.");
  });

  it("toggles the sidebar with its tooltip", async () => {
    let toggled = 0;
    const header = (shown: boolean) => <CatalogTabHeader scope={ALL_SCOPE} sideShown={shown} onToggleSide={() => toggled++} />;
    await render(header(true));
    const toggle = () => host.querySelector<HTMLButtonElement>(".catalog-tab-header .browse-side-toggle")!;
    expect(toggle().title).toBe("Hide catalog list");
    await click(toggle());
    expect(toggled).toBe(1);
    await render(header(false));
    expect(toggle().title).toBe("Show catalog list");
  });
});
