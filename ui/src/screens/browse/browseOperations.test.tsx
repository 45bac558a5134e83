// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import type { ScannedFile } from "../../photos/scannedFile";
import { BrowseScreen, forgetBrowseTabs } from ".";
import { browseKeyAction, type KeyInput } from "./keys";
import { setBrowseHooks } from "./browseHooks";
import { overflowTitle } from "./TabBar";
import { clearTraceForTests, traceEntries } from "../../core/traceLog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const DIR = "/home/ana/shoot";
let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let files: ScannedFile[];

function photo(name: string, extra: Partial<ScannedFile> = {}): ScannedFile {
  return {
    file_path: `${DIR}/${name}`,
    file_name: name,
    file_size: 2048,
    modified_at: 1_700_000_000,
    capture_at: null,
    capture_subsec_ms: null,
    kind: name.endsWith(".NEF") ? "raw" : "direct",
    extension: name.slice(name.lastIndexOf(".") + 1).toLowerCase(),
    protected: false,
    voice_memo: null,
    ...extra,
  };
}

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  activityLog.clear();
  forgetBrowseTabs();
  files = [photo("A.JPG"), photo("B.JPG"), photo("B.NEF", { protected: true }), photo("C.JPG")];
  core.on("browse_home_dir", () => "/home/ana");
  core.on("settings_get", () => null);
  core.on("browse_list_mounts", () => []);
  core.on("jobs_list", () => []);
  core.on("index_status", () => ({ roots: [], total_photos: 0 }));
  core.on("browse_list_directory", () => []);
  core.on("browse_list_photos", () => files);
  core.on("browse_thumbnail", () => null);
  core.on("ratings_get_batch", () => []);
  core.on("ratings_import_from_xmp", () => []);
  localStorage.setItem("vyn-local.browse.folder", DIR);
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
  for (let i = 0; i < rounds; i++)
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

async function show() {
  const router = createMemoryRouter([{ path: "/browse", element: <BrowseScreen /> }], {
    initialEntries: ["/browse"],
  });
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
}

const card = (name: string) => host.querySelector<HTMLElement>(`.photo-card[data-path="${DIR}/${name}"]`)!;
const shown = () => [...host.querySelectorAll<HTMLElement>(".photo-card")].map((c) => c.dataset.path!.split("/").pop());
const toasts = () => activityLog.view().entries.map((e) => e.message);
const click = (el: Element, init: MouseEventInit = {}) =>
  act(() => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init })));
const press = (key: string, init: KeyboardEventInit = {}, prevented = false) =>
  act(() => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    if (prevented) e.preventDefault();
    window.dispatchEvent(e);
    return undefined;
  });

describe("browse keys", () => {
  const k = (key: string, mods: Partial<KeyInput> = {}): KeyInput => ({
    key,
    code: /^[0-9]$/.test(key) ? `Digit${key}` : "",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ["3 labels orange", k("3"), { kind: "color", label: "orange" }],
    ["0 clears the label", k("0"), { kind: "color", label: null }],
    ["Ctrl+3 is the menu's rating", k("3", { ctrlKey: true }), null],
    ["Alt+2 toggles the red filter", k("2", { altKey: true }), { kind: "color-filter", label: "red" }],
    ["Alt+Shift+4 toggles a rating filter", { ...k("$", { altKey: true, shiftKey: true }), code: "Digit4" }, { kind: "rating-filter", rating: 4 }],
    ["Ctrl+C stays with the shell", k("c", { ctrlKey: true }), null],
    ["Ctrl+M stays with the menu", k("m", { ctrlKey: true }), null],
    ["Ctrl+Backspace trashes without asking", k("Backspace", { ctrlKey: true }), { kind: "trash", confirm: false }],
    ["Delete asks first", k("Delete"), { kind: "trash", confirm: true }],
    ["Space toggles the cull view", k(" "), { kind: "cull-toggle" }],
    ["T protects", k("t"), { kind: "protect" }],
    ["F2 renames", k("F2"), { kind: "rename" }],
  ])("%s", (_, input, want) => expect(browseKeyAction(input)).toEqual(want));
});

describe("browse operations", () => {
  it("] and the menu's half turn rotate the selection; the turn's failures come back as a toast", async () => {
    core.on("photos_rotate", (a) => ({ queued: a.filePaths, skipped: [] }));
    core.on("crops_get_batch", () => ({}));
    await show();
    click(card("A.JPG"));
    click(card("C.JPG"), { ctrlKey: true });
    press("]");
    press("]", { repeat: true });
    await settle();
    act(() => void window.dispatchEvent(new CustomEvent("vyn:rotate", { detail: "half" })));
    await settle();
    expect(core.named("photos_rotate")).toEqual([
      { filePaths: [`${DIR}/A.JPG`, `${DIR}/C.JPG`], turn: "right" },
      { filePaths: [`${DIR}/A.JPG`, `${DIR}/C.JPG`], turn: "half" },
    ]);
    act(() =>
      core.emit("photos-rotated", {
        turn: "right",
        paths: [`${DIR}/A.JPG`],
        failed: [{ file_path: `${DIR}/C.JPG`, error: "read-only card" }],
      }),
    );
    await settle();
    expect(toasts()).toContain("Couldn't turn C.JPG: read-only card");
    expect(core.named("crops_get_batch").at(-1)).toEqual({ filePaths: [`${DIR}/A.JPG`] });
  });

  it("3 with one card selected sets the orange label and re-reads the ratings", async () => {
    core.on("ratings_set_color_batch", () => null);
    await show();
    click(card("A.JPG"));
    press("3", { code: "Digit3" });
    await settle();
    expect(core.named("ratings_set_color_batch")).toEqual([{ paths: [`${DIR}/A.JPG`], colorLabel: "orange" }]);
    expect(core.named("ratings_set_rating_batch")).toEqual([]);
    expect(core.named("ratings_get_batch").at(-1)).toEqual({ paths: [`${DIR}/A.JPG`] });
  });

  it("T on a mixed selection protects all and names the pair member that failed", async () => {
    core.on("metadata_apply", (a) =>
      (a.filePaths as string[]).map((p) => ({
        file_path: p,
        ok: true,
        error: null,
        ...(p.endsWith("B.JPG")
          ? { sibling_failures: [{ file_path: `${DIR}/B.NEF`, ok: false, error: "read-only card" }] }
          : {}),
      })),
    );
    await show();
    click(card("A.JPG"));
    click(card("B.JPG"), { ctrlKey: true });
    press("t");
    await settle();
    expect(core.named("metadata_apply")).toEqual([
      {
        filePaths: [`${DIR}/A.JPG`, `${DIR}/B.JPG`],
        fields: [{ tag: "XMP-photomech:Tagged", value: "Yes", list: false }],
      },
    ]);
    expect(card("A.JPG").querySelector('.photo-lock svg[data-icon="lock"]')).not.toBeNull();
    expect(toasts()).toContain("Couldn't protect B.NEF: read-only card");
  });

  it("a Delete already default-prevented by the frame still opens the trash dialog", async () => {
    core.on("files_trash_sidecars", () => []);
    core.on("files_move_to_trash", (a) => ({
      total: 1,
      succeeded: 1,
      failed: 0,
      outcomes: (a.paths as string[]).map((p) => ({ source_path: p, ok: true, error: null })),
    }));
    await show();
    click(card("C.JPG"));
    press("Delete", {}, true);
    await settle();
    expect(document.body.textContent).toContain("Moving 1 photo (1 file) to the system Trash.");
    const confirm = [...document.querySelectorAll("button")].find((b) => b.textContent === "Move 1 to Trash")!;
    click(confirm);
    await settle();
    expect(core.named("files_move_to_trash")).toEqual([{ paths: [`${DIR}/C.JPG`] }]);
    expect(toasts()).toContain("Moved 1 photo to Trash");
  });

  it("the trash dialog warns of protected pair members", async () => {
    core.on("files_trash_sidecars", () => [`${DIR}/B.NEF.xmp`]);
    await show();
    click(card("B.JPG"));
    press("Backspace");
    await settle();
    const text = document.body.textContent ?? "";
    expect(text).toContain("Moving 1 photo (3 files) to the system Trash.");
    expect(text).toContain("1 protected file in this batch");
    expect(text).toContain("Confirming unlocks it and moves it to the Trash");
    expect(document.querySelectorAll('.trash-files svg[data-icon="lock"]')).toHaveLength(1);
  });

  it("Alt-click on the protected filter selects the protected pair instead of filtering", async () => {
    await show();
    const button = host.querySelector<HTMLElement>('[data-filter="protected"]')!;
    expect(button.textContent).toContain("1");
    expect(button.querySelector('svg[data-icon="lock"]')).not.toBeNull();
    expect(host.querySelector('[data-filter="unprotected"] svg[data-icon="unlock"]')).not.toBeNull();
    expect(host.querySelector('[data-action="trash"] svg[data-icon="trash"]')).not.toBeNull();
    click(button, { altKey: true });
    expect(shown()).toEqual(["A.JPG", "B.JPG", "C.JPG"]);
    expect(card("B.JPG").classList.contains("selected")).toBe(true);
    click(button);
    expect(shown()).toEqual(["B.JPG"]);
    expect(host.querySelector('[data-role="showing"]')?.textContent).toBe("Showing 1 of 3");
  });

  it("shows the XMP mirror failure of a label", async () => {
    await show();
    act(() =>
      core.emit("ratings-xmp-written", {
        paths: [`${DIR}/A.JPG`],
        failed: [{ file_path: `${DIR}/A.JPG`, error: "disk full" }],
        kind: "color",
      }),
    );
    await settle();
    expect(toasts()).toContain("Couldn't write the color label to A.JPG: disk full");
  });

  it("logs a folder without ratings as unset, and falls back to the database when the import fails", async () => {
    clearTraceForTests();
    await show();
    const lines = () => traceEntries().map((e) => e.msg);
    expect(lines()).toContainEqual(expect.stringMatching(/^0 of 4 paths carry a rating or colour \(read in \d+ms\) — every star\/colour will read as unset$/));

    act(() => root.unmount());
    root = createRoot(host);
    forgetBrowseTabs();
    let reads = 0;
    core.on("ratings_import_from_xmp", () => {
      throw "exiftool gone";
    });
    core.on("ratings_get_batch", () => {
      if (++reads > 1) throw "database locked";
      return [];
    });
    await show();
    expect(lines()).toContain("import failed (exiftool gone) — falling back to DB");
    expect(toasts()).toContain("Ratings load failed: database locked");
  });

  it("reads the stars of photos an ingest landed in the open folder once the run is over", async () => {
    await show();
    const asked = () => core.named("ratings_import_from_xmp").flatMap((a) => a.paths as string[]);
    const before = asked().length;
    files = [...files, photo("D.NEF")];
    core.on("ratings_import_from_xmp", (a) =>
      (a.paths as string[]).map((p) => ({ file_path: p, rating: p.endsWith("D.NEF") ? 4 : 0, color_label: null })),
    );
    const chunk = (detail: Record<string, unknown>) =>
      act(() => void window.dispatchEvent(new CustomEvent("vyn:ingest-chunk", { detail: { folder: DIR, ...detail } })));
    chunk({ phase: "start" });
    chunk({ phase: "chunk", ready: [`${DIR}/D.NEF`] });
    await settle();
    expect(shown()).toContain("D.NEF");
    // Chunks only paint; their stars are read once, after the last.
    expect(asked().slice(before)).not.toContain(`${DIR}/D.NEF`);
    chunk({ phase: "done" });
    await settle();
    expect(asked().slice(before)).toContain(`${DIR}/D.NEF`);
    expect(card("D.NEF").textContent).toContain("★★★★");
  });

  it("the Find bar narrows the grid by file name and by a metadata field", async () => {
    core.on("metadata_read_for_photos", (a) =>
      (a.filePaths as string[]).map((p) => ({
        file_path: p,
        tags: { "XMP-photoshop:Headline": p.endsWith("C.JPG") ? "Final $1 game" : "" },
      })),
    );
    await show();
    act(() => void window.dispatchEvent(new CustomEvent("vyn:find-open")));
    const input = host.querySelector<HTMLInputElement>('input[placeholder="Find in this folder…"]')!;
    const type = (v: string) =>
      act(() => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        set.call(input, v);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        return undefined;
      });
    type("b");
    await act(async () => void (await new Promise((r) => setTimeout(r, 300))));
    expect(shown()).toEqual(["B.JPG"]);
    expect(host.querySelector('[data-role="find-count"]')?.textContent).toBe("2 of 4 files");

    const fields = host.querySelector<HTMLSelectElement>('select[aria-label="Fields"]')!;
    act(() => {
      for (const o of fields.options) o.selected = o.value === "filename" || o.text === "Headline";
      fields.dispatchEvent(new Event("change", { bubbles: true }));
      return undefined;
    });
    type("$1");
    await act(async () => void (await new Promise((r) => setTimeout(r, 700))));
    await settle();
    expect(shown()).toEqual(["C.JPG"]);
  });

  it("a refused label shows at once, then goes back with the error", async () => {
    let release: () => void = () => {};
    core.on("ratings_set_color_batch", () => new Promise((_, reject) => (release = () => reject("card is read-only"))));
    await show();
    click(card("A.JPG"));
    press("2", { code: "Digit2" });
    await settle(2);
    expect(card("A.JPG").querySelector('[data-label="red"]')).not.toBeNull();
    release();
    await settle();
    expect(toasts()).toContain("Set color failed: card is read-only");
    expect(card("A.JPG").querySelector('[data-label="red"]')).toBeNull();
  });
});

describe("browse view choices", () => {
  it("offers Cropped/Original only with a saved crop, draws the crop and remembers the choice", async () => {
    core.on("crops_get_batch", () => ({
      [`${DIR}/B.JPG`]: { crop_x: 0.25, crop_y: 0, crop_w: 0.5, crop_h: 1, rotation_deg: 0 },
      [`${DIR}/C.JPG`]: { crop_x: "broken" },
    }));
    core.on("browse_thumbnail", (a) => `/cache/${String(a.filePath).split("/").pop()}.jpg`);
    await show();
    // The thumbnail loader sends its first batch after a short wait.
    await act(async () => void (await new Promise((r) => setTimeout(r, 150))));
    const toggle = () => host.querySelector<HTMLButtonElement>('[data-role="cropped"]');
    expect(toggle()?.textContent).toBe("Cropped");
    const marked = () =>
      [...host.querySelectorAll<HTMLElement>(".photo-card:has(.photo-crop-mark)")].map((c) => c.dataset.path!.split("/").pop());
    expect(marked()).toEqual(["B.JPG"]);
    expect(card("B.JPG").querySelector('.photo-crop-mark svg[data-icon="crop"]')).not.toBeNull();
    expect(card("B.JPG").querySelector("[data-cropped]")).not.toBeNull();
    click(toggle()!);
    expect(toggle()?.textContent).toBe("Original");
    expect(card("B.JPG").querySelector("[data-cropped]")).toBeNull();
    expect(localStorage.getItem("vyn-local.browse.showCropped")).toBe("0");
  });

  it("hides Cropped/Original when no listed photo has a crop", async () => {
    core.on("crops_get_batch", () => ({}));
    await show();
    expect(host.querySelector('[data-role="cropped"]')).toBeNull();
  });

  it("remembers the Pairs choice and the arrows mode for the next visit", async () => {
    await show();
    const pairsButton = (label: string) =>
      [...host.querySelectorAll<HTMLButtonElement>(".browse-pairs button")].find((b) => b.textContent === label)!;
    const arrowsButton = () =>
      [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.startsWith("Arrows: "))!;
    expect(arrowsButton().textContent).toBe("Arrows: selection");
    click(pairsButton("RAW"));
    click(arrowsButton());
    expect(localStorage.getItem("vyn-local.browse.pairsChoice")).toBe("raw");
    expect(localStorage.getItem("vyn-local.browse.arrowsFollowSelection.v2")).toBe("0");
    act(() => root.unmount());
    root = createRoot(host);
    await show();
    expect(pairsButton("RAW").getAttribute("aria-pressed")).toBe("true");
    expect(arrowsButton().textContent).toBe("Arrows: all");
  });
});

describe("browse toolbar slots and tab bar", () => {
  afterEach(() => setBrowseHooks(null));

  it("the ZIP button reads Exporting… while the ZIP slot says an export runs", async () => {
    let running = false;
    const listeners = new Set<() => void>();
    setBrowseHooks({
      zipBusy: {
        running: () => running,
        subscribe: (cb) => (listeners.add(cb), () => listeners.delete(cb)),
      },
    });
    await show();
    click(card("A.JPG"));
    const zip = () => [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => /^(ZIP|Exporting)/.test(b.textContent ?? ""))!;
    expect(zip().textContent).toBe("ZIP (1)");
    running = true;
    act(() => listeners.forEach((l) => l()));
    expect(zip().textContent).toBe("Exporting…");
    expect(zip().disabled).toBe(true);
    running = false;
    act(() => listeners.forEach((l) => l()));
    expect(zip().textContent).toBe("ZIP (1)");
  });

  it("opens the identification panel with the selection, the shown count and the Subfolders flag", async () => {
    const seen: unknown[] = [];
    setBrowseHooks({
      TagwisePanel: (p) => {
        seen.push({ folder: p.folder, reps: p.representatives, shown: p.shownCount, recursive: p.recursive });
        return <div data-panel="tagwise" />;
      },
    });
    localStorage.setItem("vyn-local.browse.recursive", "true");
    await show();
    click(card("B.JPG"));
    click([...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Tagwise")!);
    expect(seen.at(-1)).toEqual({ folder: DIR, reps: [`${DIR}/B.JPG`], shown: 3, recursive: true });
  });

  it("the + button opens the picked folder in a tab of its own", async () => {
    core.on("plugin:dialog.open", () => "/home/ana/other");
    await show();
    const plus = host.querySelector<HTMLButtonElement>(".browse-tab-new")!;
    expect(plus.title).toBe("Open folder in new tab (Ctrl+O)");
    click(plus);
    await settle();
    expect(core.named("plugin:dialog.open")).toEqual([{ title: "Open folder in new tab", directory: true, multiple: false }]);
    expect([...host.querySelectorAll(".browse-tab")].map((t) => t.getAttribute("title"))).toEqual([DIR, "/home/ana/other"]);
    expect(host.querySelector(".browse-tab button")!.getAttribute("title")).toBe("Close tab (Ctrl+W)");
  });

  it("a right-click on a tab offers Close Tab, Close Other Tabs and Close All Tabs", async () => {
    core.on("plugin:dialog.open", () => "/home/ana/other");
    await show();
    const tabs = () => [...host.querySelectorAll<HTMLElement>(".browse-tab")];
    const menuItems = () => [...host.querySelectorAll<HTMLButtonElement>(".browse-tab-menu button")];
    const rightClick = (el: Element) =>
      act(() => void el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    rightClick(tabs()[0]);
    expect(menuItems().map((b) => [b.textContent, b.disabled])).toEqual([
      ["Close Tab", false],
      ["Close Other Tabs", true], // one tab only
      ["Close All Tabs", false],
    ]);
    click(menuItems()[0]); // closes the menu and the tab
    expect(tabs()).toHaveLength(0);
    click(host.querySelector(".browse-tab-new")!);
    await settle();
    act(() => window.dispatchEvent(new CustomEvent("vyn:open-folder", { detail: DIR })));
    await settle();
    expect(tabs().map((t) => t.title)).toEqual(["/home/ana/other", DIR]);
    rightClick(tabs()[0]);
    click(menuItems().find((b) => b.textContent === "Close Other Tabs")!);
    expect(tabs().map((t) => t.title)).toEqual(["/home/ana/other"]);
  });

  it.each([
    [1, "1 tab out of view — click to pick from all tabs"],
    [3, "3 tabs out of view — click to pick from all tabs"],
  ])("the overflow tooltip for %i", (n, text) => expect(overflowTitle(n)).toBe(text));
});
