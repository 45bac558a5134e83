import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OPEN_FOLDER_KEY } from "./openWith";
import {
  backgroundFolders,
  createOpenFolderRouter,
  takeBackgroundFolders,
} from "./openFolderRouter";

let stored: Map<string, string>;
let offers: unknown[];
let went: string[];
let log: string[];

function router() {
  return createOpenFolderRouter({
    trace: (_, msg) => void log.push(msg),
    raise: (_, detail) => void offers.push(detail),
    navigate: (p) => void went.push(p),
    storageGet: (k) => stored.get(k) ?? null,
    storageSet: (k, v) => void stored.set(k, v),
    storageRemove: (k) => void stored.delete(k),
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  stored = new Map();
  offers = [];
  went = [];
  log = [];
});
afterEach(() => vi.useRealTimers());

describe("the open-folder router", () => {
  it("offers a folder every 150 ms until Browse takes it, then routes the next", () => {
    const r = router();
    r.route("/m/A");
    r.route({ path: "/m/B" });
    expect(went).toEqual(["/browse"]);
    expect(offers).toEqual(["/m/A"]);
    vi.advanceTimersByTime(300);
    expect(offers).toEqual(["/m/A", "/m/A", "/m/A"]);
    stored.delete(OPEN_FOLDER_KEY); // Browse took it
    vi.advanceTimersByTime(150);
    expect(stored.get(OPEN_FOLDER_KEY)).toBe("/m/B");
    expect(offers.at(-1)).toBe("/m/B");
    expect(went).toEqual(["/browse", "/browse"]);
  });

  it("gives up after 20 offers", () => {
    const r = router();
    r.route("/m/A");
    vi.advanceTimersByTime(150 * 25);
    expect(offers).toHaveLength(20);
    expect(stored.has(OPEN_FOLDER_KEY)).toBe(false);
    expect(log.at(-1)).toBe("open-folder-tab: Browse never took /m/A — gave up after 20 offers");
  });

  it("opens background tabs at once, keeping at most 16 folders, each once", () => {
    const r = router();
    for (let i = 0; i < 18; i++) r.route({ path: `/m/${i}`, background: true });
    r.route({ path: "/m/5", background: true });
    expect(backgroundFolders()).toHaveLength(16);
    expect(backgroundFolders()[0]).toBe("/m/2");
    expect(backgroundFolders().at(-1)).toBe("/m/5");
    expect(offers.at(-1)).toEqual({ path: "/m/5", background: true });
    expect(went).toEqual([]);
    expect(log.at(-1)).toBe("open-folder-tab: background /m/5");
  });

  it("hands the background folders over once, oldest first", () => {
    const r = router();
    takeBackgroundFolders();
    r.route({ path: "/a", background: true });
    r.route({ path: "/b", background: true });
    expect(takeBackgroundFolders()).toEqual(["/a", "/b"]);
    expect(takeBackgroundFolders()).toEqual([]);
    expect(backgroundFolders()).toEqual([]);
  });
});
