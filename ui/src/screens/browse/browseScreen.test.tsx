// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import type { ScannedFile } from "../../photos/scannedFile";
import { BrowseScreen, forgetBrowseTabs, SearchRoute } from ".";
import { patternExpander } from "./browseHooks";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let contexts: unknown[];
const onContext = (e: Event) => contexts.push((e as CustomEvent).detail);

function photo(name: string): ScannedFile {
  return {
    file_path: `/home/ana/shoot/${name}`,
    file_name: name,
    file_size: 10,
    modified_at: 1_700_000_000,
    capture_at: null,
    capture_subsec_ms: null,
    kind: name.endsWith(".NEF") ? "raw" : "direct",
    extension: name.slice(name.lastIndexOf(".") + 1).toLowerCase(),
    protected: false,
    voice_memo: null,
  };
}

const folders: Record<
  string,
  { path: string; name: string; has_children: boolean }[]
> = {
  "/home/ana": [
    { path: "/home/ana/Music", name: "Music", has_children: false },
    { path: "/home/ana/shoot", name: "shoot", has_children: false },
    { path: "/home/ana/Videos", name: "Videos", has_children: false },
  ],
};

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  activityLog.clear();
  forgetBrowseTabs();
  contexts = [];
  window.addEventListener("vyn:menu-context", onContext);
  core.on("browse_home_dir", () => "/home/ana");
  core.on("settings_get", () => null);
  core.on("browse_list_mounts", () => []);
  core.on("jobs_list", () => []);
  core.on("index_status", () => ({ roots: [], total_photos: 0 }));
  core.on("browse_list_directory", (a) => [
    ...(folders[a.path as string] ?? []),
  ]);
  core.on("browse_list_photos", () =>
    ["A.JPG", "B.JPG", "B.NEF", "C.JPG", "D.JPG"].map(photo),
  );
  core.on(
    "browse_thumbnail",
    (a) => `/cache/${(a.filePath as string).split("/").pop()}.jpg`,
  );
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  window.removeEventListener("vyn:menu-context", onContext);
  document.body.innerHTML = "";
});

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++)
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

async function show(path = "/browse") {
  const router = createMemoryRouter(
    [
      { path: "/browse", element: <BrowseScreen /> },
      { path: "/search", element: <SearchRoute /> },
    ],
    { initialEntries: [path] },
  );
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
  return router;
}

const tabs = () =>
  [...host.querySelectorAll(".browse-tab")].map((t) =>
    t.textContent?.replace("×", ""),
  );
const toasts = () =>
  activityLog
    .view()
    .entries.map((e) => [e.message, e.level])
    .reverse();
const cards = () => [...host.querySelectorAll<HTMLElement>(".photo-card")];

describe("the Browse screen", () => {
  it("opens the folder another screen handed over, lists it and reports the menu context", async () => {
    localStorage.setItem(
      "vyn-local.browse.openFolderOnMount",
      "/home/ana/shoot",
    );
    localStorage.setItem(
      "vyn-local.browse.revealFileOnMount",
      JSON.stringify(["/home/ana/shoot/C.JPG"]),
    );
    await show();
    expect(
      localStorage.getItem("vyn-local.browse.openFolderOnMount"),
    ).toBeNull();
    expect(tabs()).toEqual(["shoot"]);
    expect(core.named("index_promote_root")).toEqual([
      { rootPath: "/home/ana/shoot" },
    ]);
    const listed = core.named("browse_list_photos");
    expect(listed[0]).toMatchObject({
      folder: "/home/ana/shoot",
      recursive: false,
    });
    expect(String(listed[0].scanId)).toMatch(/^vyn-walk-/);
    // The pair B is one card.
    expect(cards().map((c) => c.dataset.path?.split("/").pop())).toEqual([
      "A.JPG",
      "B.JPG",
      "C.JPG",
      "D.JPG",
    ]);
    expect(
      host.querySelector(".photo-card.selected")?.getAttribute("data-path"),
    ).toBe("/home/ana/shoot/C.JPG");
    expect(localStorage.getItem("vyn-local.browse.folder")).toBe(
      "/home/ana/shoot",
    );
    expect(
      JSON.parse(localStorage.getItem("vyn-local.browse.currentSelection")!),
    ).toEqual(["/home/ana/shoot/C.JPG"]);
    expect(contexts.at(-1)).toEqual({
      folderOpen: true,
      selection: 1,
      tabs: 1,
    });
    await act(async () => void (await new Promise((r) => setTimeout(r, 150))));
    expect(host.querySelector<HTMLImageElement>(".photo-card img")?.src).toBe(
      "lumora-file://localhost/cache/A.JPG.jpg?v=0",
    );
  });

  it("tells the person when the listing left files out for their names", async () => {
    core.on("browse_list_photos", async (a) => {
      await new Promise((r) => setTimeout(r, 20));
      core.emit("browse-scan-unnamed", {
        scan_id: "another scan",
        message: "not this one",
      });
      if (a.scanId)
        core.emit("browse-scan-unnamed", {
          scan_id: a.scanId,
          folder: a.folder,
          count: 2,
          message: "2 files or folders whose names are not valid text were left out",
        });
      return ["A.JPG"].map(photo);
    });
    localStorage.setItem("vyn-local.browse.folder", "/home/ana/shoot");
    await show();
    await act(async () => void (await new Promise((r) => setTimeout(r, 50))));
    expect(cards()).toHaveLength(1);
    const told = toasts().filter(([m]) =>
      String(m).includes("not valid text"),
    );
    expect(told).toEqual([
      [
        "2 files or folders whose names are not valid text were left out",
        "error",
      ],
    ]);
    expect(toasts().some(([m]) => m === "not this one")).toBe(false);
  });

  it("selects with a click and a Shift-click range", async () => {
    localStorage.setItem("vyn-local.browse.folder", "/home/ana/shoot");
    await show();
    act(() => cards()[0].click());
    act(() =>
      cards()[2].dispatchEvent(
        new MouseEvent("click", { bubbles: true, shiftKey: true }),
      ),
    );
    expect(cards().map((c) => c.classList.contains("selected"))).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(contexts.at(-1)).toEqual({
      folderOpen: true,
      selection: 3,
      tabs: 1,
    });
  });

  it("restores a folder's selection when its tab is shown again", async () => {
    await show();
    const open = (path: string) =>
      act(
        () =>
          void window.dispatchEvent(
            new CustomEvent("vyn:open-folder", { detail: path }),
          ),
      );
    open("/home/ana/shoot");
    await settle();
    act(() => cards()[3].click());
    open("/home/ana/other");
    await settle();
    expect(tabs()).toEqual(["shoot", "other"]);
    expect(host.querySelectorAll(".photo-card.selected")).toHaveLength(0);
    act(() => host.querySelector<HTMLElement>(".browse-tab")!.click());
    await settle();
    expect(
      host.querySelector(".photo-card.selected")?.getAttribute("data-path"),
    ).toBe("/home/ana/shoot/D.JPG");
  });

  it("opens exactly one search tab per Ctrl+F and keeps the key from the menu", async () => {
    await show();
    const press = (target: EventTarget) => {
      const e = new KeyboardEvent("keydown", {
        key: "f",
        ctrlKey: true,
        bubbles: true,
        cancelable: true,
      });
      act(() => void target.dispatchEvent(e));
      return e;
    };
    expect(press(window).defaultPrevented).toBe(true);
    await settle();
    expect(tabs()).toEqual(["Search"]);
    expect(host.querySelector(".search-panel")).not.toBeNull();
    const name = host.querySelector<HTMLInputElement>(".search-panel input")!;
    expect(press(name).defaultPrevented).toBe(false);
    expect(tabs()).toEqual(["Search"]);
  });

  it("turns the /search route into a search tab on /browse", async () => {
    const router = await show("/search");
    expect(router.state.location.pathname).toBe("/browse");
    expect(tabs()).toEqual(["Search"]);
    // The toolbar speaks of the search, not of a folder to pick.
    expect(host.querySelector(".browse-toolbar .browse-folder-name")?.textContent).toBe(
      "New search — type a name in the sidebar",
    );
    expect(
      localStorage.getItem("vyn-local.browse.createSearchTabOnMount"),
    ).toBeNull();
  });

  it("re-lists an expanded folder on its dir-changed event only, and hides the home's default names", async () => {
    await show();
    expect(core.named("dir_watch_subscribe")).toContainEqual({
      path: "/home/ana",
    });
    const line = host.querySelector(".nav-hidden-line");
    expect(line?.textContent).toBe("2 hidden · Show");
    const rows = () =>
      [...host.querySelectorAll(".nav-row .nav-name")].map(
        (r) => r.textContent,
      );
    expect(rows()).toEqual(["Computer", "shoot"]);
    for (const row of host.querySelectorAll(".nav-row"))
      expect(row.querySelector('.nav-icon svg[data-icon="folder"]')).not.toBeNull();
    const before = core.named("browse_list_directory").length;
    act(() => core.emit("dir-changed", { path: "/elsewhere" }));
    await settle();
    expect(core.named("browse_list_directory")).toHaveLength(before);
    folders["/home/ana"].push({
      path: "/home/ana/new",
      name: "new",
      has_children: false,
    });
    act(() => core.emit("dir-changed", { path: "/home/ana" }));
    await settle();
    expect(core.named("browse_list_directory")).toHaveLength(before + 1);
    expect(rows()).toEqual(["Computer", "shoot", "new"]);
    folders["/home/ana"].pop();
  });

  it("creates a sub-folder from the navigator's menu and opens it", async () => {
    core.on("folder_create", (a) => `${a.parentPath}/${a.name}`);
    await show();
    const row = host.querySelector(
      '.nav-row[data-vyn-drop-path="/home/ana/shoot"]',
    )!;
    act(
      () =>
        void row.dispatchEvent(
          new MouseEvent("contextmenu", { bubbles: true }),
        ),
    );
    const item = (text: string) =>
      [...host.querySelectorAll<HTMLButtonElement>("button")].find(
        (b) => b.textContent === text,
      )!;
    act(() => item("New subfolder…").click());
    act(() => item("Create").click());
    await settle();
    expect(core.named("folder_create")).toEqual([]);
    expect(toasts()).toEqual([["Folder name is required", "error"]]);
    const field = document.querySelector<HTMLInputElement>(
      'input[placeholder="Folder name"]',
    )!;
    act(() => {
      const set = Object.getOwnPropertyDescriptor(
        HTMLInputElement.prototype,
        "value",
      )!.set!;
      set.call(field, "  Day 2 ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => item("Create").click());
    await settle();
    expect(core.named("folder_create")).toEqual([
      { parentPath: "/home/ana/shoot", name: "Day 2" },
    ]);
    expect(toasts()).toContainEqual(["Created Day 2", "success"]);
    expect(tabs()).toEqual(["Day 2"]);
  });

  it("moves a folder dragged onto another row", async () => {
    core.on("folder_move", (a) => `${a.destParent}/shoot`);
    await show();
    const row = (p: string) =>
      host.querySelector<HTMLElement>(`.nav-row[data-vyn-drop-path="${p}"]`)!;
    const pointer = (type: string, x: number) =>
      new MouseEvent(type, {
        bubbles: true,
        clientX: x,
        clientY: 5,
        button: 0,
      });
    const target = row("/");
    document.elementFromPoint = () => target;
    act(
      () =>
        void row("/home/ana/shoot").dispatchEvent(pointer("pointerdown", 0)),
    );
    act(() => void window.dispatchEvent(pointer("pointermove", 2)));
    expect(target.classList.contains("drop-target")).toBe(false);
    act(() => void window.dispatchEvent(pointer("pointermove", 12)));
    expect(target.classList.contains("drop-target")).toBe(true);
    act(() => void window.dispatchEvent(pointer("pointerup", 12)));
    await settle();
    expect(core.named("folder_move")).toEqual([
      { path: "/home/ana/shoot", destParent: "/" },
    ]);
    expect(toasts()).toContainEqual(["Moved to /", "success"]);
    expect(target.classList.contains("drop-target")).toBe(false);
  });

  it("opens with the Tagwise panel beside the grid when another screen asks for it", async () => {
    localStorage.setItem("vyn-local.browse.openFolderOnMount", "/home/ana/shoot");
    localStorage.setItem("vyn-local.browse.openTagwiseOnMount", "1");
    await show();
    const panel = host.querySelector('[data-placeholder="TagwisePanel"]')!;
    // A column of the screen beside the grid, not a layer over it.
    expect(panel.parentElement!.classList.contains("browse-screen")).toBe(true);
    expect(localStorage.getItem("vyn-local.browse.openTagwiseOnMount")).toBeNull();
    act(() => void [...panel.querySelectorAll("button")].find((b) => b.textContent === "Close Tagwise")!.click());
    await settle();
    expect(host.querySelector('[data-placeholder="TagwisePanel"]')).toBeNull();
  });

  it("asks for a folder once when Open folder comes without one, before or after the mount", async () => {
    let answer: (path: string | null) => void = () => {};
    core.on("plugin:dialog.open", () => new Promise((ok) => (answer = ok)));
    // The request another screen leaves for the mount, then its event as well.
    localStorage.setItem("vyn-local.browse.pickFolderOnMount", "1");
    await show();
    act(() => void window.dispatchEvent(new CustomEvent("vyn:open-folder")));
    await settle();
    expect(core.named("plugin:dialog.open")).toEqual([{ title: "Open folder", directory: true, multiple: false }]);
    expect(localStorage.getItem("vyn-local.browse.pickFolderOnMount")).toBeNull();
    answer("/home/ana/shoot");
    await settle();
    expect(tabs()).toEqual(["shoot"]);
    // Once answered, the next request asks again.
    act(() => void window.dispatchEvent(new CustomEvent("vyn:open-folder")));
    await settle();
    expect(core.named("plugin:dialog.open")).toHaveLength(2);
  });

  it("renames a pair in place from a double-click on its name", async () => {
    localStorage.setItem("vyn-local.browse.openFolderOnMount", "/home/ana/shoot");
    core.on("files_rename_check", () => null);
    core.on("files_rename_batch", (a) => ({
      total: 2,
      succeeded: 2,
      failed: [],
      renamed: 0,
      final_paths: (a.targetNames as string[]).map((n) => `/home/ana/shoot/${n}`),
    }));
    await show();
    const name = cards()
      .map((c) => c.querySelector<HTMLElement>(".photo-name")!)
      .find((n) => n.textContent === "B.JPG")!;
    act(() => void name.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const input = host.querySelector<HTMLInputElement>(".naming-inline-rename input")!;
    expect(input.value).toBe("B");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, "Game");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(core.named("files_rename_batch")).toEqual([
      {
        paths: ["/home/ana/shoot/B.JPG", "/home/ana/shoot/B.NEF"],
        targetNames: ["Game.JPG", "Game.NEF"],
      },
    ]);
    expect(host.querySelector(".naming-inline-rename")).toBeNull();
    expect(cards().map((c) => c.querySelector(".photo-name")!.textContent)).toContain("Game.JPG");
    expect(toasts()).toContainEqual(["Renamed to Game.JPG", "success"]);
  });
  it("expands token patterns from the listing shown now, after the screen was left and opened again", async () => {
    localStorage.setItem("vyn-local.browse.folder", "/home/ana/shoot");
    await show();
    expect(await patternExpander()("{name}", "/home/ana/shoot/A.JPG", null, 0)).toBe("A");
    act(() => root.unmount());
    root = createRoot(host);
    core.on("browse_list_photos", () => ["E.JPG"].map(photo));
    await show();
    expect(cards()).toHaveLength(1);
    expect(await patternExpander()("{name}", "/home/ana/shoot/E.JPG", null, 0)).toBe("E");
  });
});
