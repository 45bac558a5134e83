import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScannedFile } from "../../photos/scannedFile";
import {
  indexRowToScannedFile,
  RAW_EXTENSIONS,
  splitName,
} from "../../photos/scannedFile";
import { createDeliveryState } from "./deliveryState";
import { createLandingSets } from "./landing";
import { browseWalkLog, clearWalkLog, createListLoader } from "./listLoader";
import { NO_FILTERS, filterCards, sortCards } from "./ordering";
import { buildPairGroups, cardsOf, pairLabel } from "./pairs";
import { marqueeIndices, restoredScrollTop, scrollSpot } from "./PhotoGrid";
import { rebasePath } from "./paths";
import { clickCard, EMPTY_SELECTION, keepShown, stepSelection } from "./selection";
import { setupPhase, type SetupFacts } from "./setupPhase";
import { dropIndex } from "./TabBar";
import { moveTab } from "./tabs";
import { createSearchRunner, EMPTY_QUERY } from "./searchQuery";
import {
  ancestorsToReveal,
  findRoot,
  pushRecent,
  rebaseList,
} from "./navigatorLists";
import {
  forgetFolderViews,
  recallFolderView,
  rememberFolderView,
} from "./viewMemory";
import {
  createThumbLoader,
  MAX_THUMB_URLS,
  retryDelay,
  thumbOrder,
  thumbUrl,
  trimUrlMap,
} from "./thumbs";

function photo(name: string, extra: Partial<ScannedFile> = {}): ScannedFile {
  const ext = splitName(name).extension.toLowerCase();
  return {
    file_path: `/shoot/${name}`,
    file_name: name,
    file_size: 1000,
    modified_at: 1_700_000_000,
    capture_at: null,
    capture_subsec_ms: null,
    kind: RAW_EXTENSIONS.has(ext) ? "raw" : "direct",
    extension: ext,
    protected: false,
    voice_memo: null,
    ...extra,
  };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("loading a folder's list", () => {
  beforeEach(clearWalkLog);

  function harness() {
    let folder: string | null = "/a";
    const painted: ScannedFile[][] = [];
    let shown: ScannedFile[] = [];
    const answers: {
      args: Record<string, unknown>;
      resolve: (v: unknown) => void;
      reject: (e: unknown) => void;
    }[] = [];
    const loader = createListLoader({
      invoke: <T>(_name: string, args: Record<string, unknown>) =>
        new Promise<T>((resolve, reject) =>
          answers.push({
            args,
            resolve: resolve as (v: unknown) => void,
            reject,
          }),
        ),
      currentFolder: () => folder,
      recursive: () => false,
      shown: () => shown,
      paint: (rows) => {
        painted.push(rows);
        shown = rows;
      },
      setLoading: () => {},
      setScanId: () => {},
      showError: () => {},
      newId: () => "id",
    });
    return {
      loader,
      painted,
      answers,
      setFolder: (f: string) => (folder = f),
    };
  }

  it("logs a late answer for a folder left meanwhile as stale-folder and paints nothing", async () => {
    const h = harness();
    const first = h.loader.load("reload", false);
    expect(h.answers[0].args).toEqual({
      folder: "/a",
      recursive: false,
      scanId: "vyn-walk-id",
    });
    h.setFolder("/b");
    h.answers[0].resolve([photo("a.jpg")]);
    expect(await first).toEqual({ outcome: "stale-folder" });
    expect(h.painted).toEqual([]);
    expect(browseWalkLog().at(-1)).toMatchObject({
      folder: "/a",
      outcome: "stale-folder",
      rows: 1,
    });
  });

  it("drops an answer overtaken by a newer load, errors included", async () => {
    const h = harness();
    const first = h.loader.load("reload", false);
    const second = h.loader.load("focus", true);
    expect(h.answers[1].args).toEqual({ folder: "/a", recursive: false });
    h.answers[0].reject("disk gone");
    h.answers[1].resolve([photo("b.jpg")]);
    expect((await first).outcome).toBe("stale-ticket");
    expect((await second).outcome).toBe("painted");
    expect(h.painted.map((rows) => rows.map((r) => r.file_name))).toEqual([
      ["b.jpg"],
    ]);
  });

  it("does not repaint an unchanged list, but does when a photo changed", async () => {
    const h = harness();
    const rows = [
      photo("a.jpg", { capture_at: 10, capture_subsec_ms: 5 }),
      photo("b.nef"),
    ];
    let p = h.loader.load("reload", false);
    h.answers[0].resolve(rows);
    expect((await p).outcome).toBe("painted");
    p = h.loader.load("focus", true);
    // Same photos as new objects, in another order: no repaint.
    h.answers[1].resolve(rows.map((r) => ({ ...r })).reverse());
    expect((await p).outcome).toBe("no-change");
    p = h.loader.load("focus", true);
    h.answers[2].resolve([{ ...rows[0], capture_subsec_ms: 6 }, rows[1]]);
    expect((await p).outcome).toBe("painted");
    p = h.loader.load("focus", true);
    h.answers[3].resolve([rows[0], { ...rows[1], file_size: 2 }]);
    expect((await p).outcome).toBe("painted");
    expect(h.painted).toHaveLength(3);
  });
});

describe("pairs", () => {
  it("shows a RAW+JPEG pair as one card, and split as two that are both protected", () => {
    const list = [
      photo("IMG_1.NEF", { protected: true }),
      photo("img_1.jpg"),
      photo("IMG_2.JPG"),
      photo("IMG_2.PNG"),
      photo("IMG_3.jpg"),
      photo("IMG_3.heic"),
    ];
    const groups = buildPairGroups(list);
    const cards = cardsOf(groups, false);
    expect(cards.map((c) => c.file.file_name)).toEqual([
      "img_1.jpg",
      "IMG_2.JPG",
      "IMG_2.PNG",
      "IMG_3.jpg",
      "IMG_3.heic",
    ]);
    expect(pairLabel(cards[0], false)).toBe("RAW+JPG");
    expect(pairLabel(cards[1], false)).toBeNull();

    const split = cardsOf(groups, true);
    const pair = split.filter((c) =>
      c.file.file_name.toLowerCase().startsWith("img_1"),
    );
    expect(pair.map((c) => c.file.file_name)).toEqual([
      "IMG_1.NEF",
      "img_1.jpg",
    ]);
    expect(pair.every((c) => c.group.hasProtected)).toBe(true);
    expect(
      split.find((c) => c.file.file_name === "IMG_2.JPG")!.group.hasProtected,
    ).toBe(false);
  });

  it("filters by kind and protection over the whole group", () => {
    const groups = buildPairGroups([
      photo("A.NEF", { protected: true }),
      photo("A.JPG"),
      photo("B.JPG"),
    ]);
    const cards = cardsOf(groups, false);
    const names = (f: Partial<typeof NO_FILTERS>) =>
      filterCards(
        cards,
        { ...NO_FILTERS, ...f },
        {
          selected: new Set(),
          ratings: new Map(),
          blurOf: () => null,
        },
      ).map((c) => c.file.file_name);
    expect(names({ kindFilter: "raw" })).toEqual(["A.JPG"]);
    expect(names({ protectedFilter: "protected" })).toEqual(["A.JPG"]);
    expect(names({ protectedFilter: "unprotected" })).toEqual(["B.JPG"]);
  });
});

describe("sorting by date", () => {
  it("places photos without EXIF by local modification time and orders one second by sub-second", () => {
    const capture = Date.UTC(2024, 4, 1, 12, 0, 0) / 1000; // camera clock read as UTC
    // Modified at 12:00:00.5 local wall-clock time.
    const localNoon = new Date(2024, 4, 1, 12, 0, 0).getTime() / 1000;
    const list = [
      photo("late.jpg", { capture_at: capture, capture_subsec_ms: 900 }),
      photo("early.jpg", { capture_at: capture, capture_subsec_ms: 100 }),
      photo("noexif.png", { modified_at: localNoon }),
      photo("before.jpg", { capture_at: capture - 1, capture_subsec_ms: 999 }),
    ];
    const cards = cardsOf(buildPairGroups(list), false);
    const order = sortCards(cards, "date", "asc", new Map()).map(
      (c) => c.file.file_name,
    );
    // noexif sits at 12:00:00.000, tied with early's second but before its 100 ms.
    expect(order).toEqual([
      "before.jpg",
      "noexif.png",
      "early.jpg",
      "late.jpg",
    ]);
    expect(
      sortCards(cards, "date", "desc", new Map()).map((c) => c.file.file_name),
    ).toEqual(["late.jpg", "early.jpg", "noexif.png", "before.jpg"]);
  });
});

describe("selection", () => {
  const order = ["a", "b", "c", "d", "e"];
  it("selects a Shift range from where a filtered-out anchor would be", () => {
    const shown = ["a", "b", "d", "e"]; // c filtered out, still the anchor
    let s = keepShown(
      clickCard(EMPTY_SELECTION, "c", {}, order, order),
      new Set(shown),
    );
    expect(s.anchor).toBe("c");
    expect(clickCard(s, "e", { shift: true }, shown, order).selected).toEqual(
      new Set(["d", "e"]),
    );
    expect(clickCard(s, "a", { shift: true }, shown, order).selected).toEqual(
      new Set(["a", "b"]),
    );
    // Repeated Shift-clicks replace the range, on top of what was there before.
    s = clickCard(EMPTY_SELECTION, "a", {}, order, order);
    s = clickCard(s, "e", { toggle: true }, order, order);
    s = clickCard(s, "c", { shift: true }, order, order);
    expect(s.selected).toEqual(new Set(["a", "c", "d", "e"]));
    s = clickCard(s, "d", { shift: true }, order, order);
    expect(s.selected).toEqual(new Set(["a", "d", "e"]));
  });

  it("clicking the only selected card clears the selection", () => {
    const s = clickCard(EMPTY_SELECTION, "b", {}, order, order);
    const again = clickCard(s, "b", {}, order, order);
    expect(again.selected.size).toBe(0);
    expect(again.anchor).toBeNull();
  });

  // Presses from "c" as the anchor in a grid of three columns over a..i;
  // each row: the keys pressed, then the selection and its moving end.
  const grid = ["a", "b", "c", "d", "e", "f", "g", "h", "i"];
  const keyCases: [string, [number, number, boolean][], string[], string][] = [
    ["Shift+Right twice grows by one each time", [[1, 0, true], [1, 0, true]], ["c", "d", "e"], "e"],
    ["Shift+Right then Shift+Left shrinks back", [[1, 0, true], [1, 0, true], [-1, 0, true]], ["c", "d"], "d"],
    ["Shift+Left past the anchor turns the range", [[1, 0, true], [-1, 0, true], [-1, 0, true]], ["b", "c"], "b"],
    ["Shift+Down takes a row", [[0, 1, true]], ["c", "d", "e", "f"], "f"],
    ["Shift+Down then Shift+Right", [[0, 1, true], [1, 0, true]], ["c", "d", "e", "f", "g"], "g"],
    ["stops at the last card", [[0, 1, true], [0, 1, true], [0, 1, true], [1, 0, true]], ["c", "d", "e", "f", "g", "h", "i"], "i"],
    ["a plain arrow after a range moves from its moving end", [[1, 0, true], [1, 0, true], [1, 0, false]], ["f"], "f"],
    ["a plain arrow selects the next card", [[-1, 0, false]], ["b"], "b"],
  ];
  it.each(keyCases)("%s", (_name, presses, selected, end) => {
    let s = clickCard(EMPTY_SELECTION, "c", {}, grid, grid);
    for (const [dx, dy, extend] of presses) s = stepSelection(s, dx, dy, extend, 3, grid, grid);
    expect([...s.selected].sort()).toEqual(selected);
    expect(s.lead ?? s.anchor).toBe(end);
    if (presses.every((p) => p[2])) expect(s.anchor).toBe("c");
  });

  it("Shift+arrow continues a Shift-click range from its clicked end", () => {
    let s = clickCard(EMPTY_SELECTION, "b", {}, grid, grid);
    s = clickCard(s, "d", { shift: true }, grid, grid);
    s = stepSelection(s, 1, 0, true, 3, grid, grid);
    expect([...s.selected].sort()).toEqual(["b", "c", "d", "e"]);
    s = stepSelection(s, -1, 0, true, 3, grid, grid);
    s = stepSelection(s, -1, 0, true, 3, grid, grid);
    expect([...s.selected].sort()).toEqual(["b", "c"]);
  });

  it("starts at the first card when nothing is selected", () => {
    const s = stepSelection(EMPTY_SELECTION, 1, 0, true, 3, grid, grid);
    expect([...s.selected]).toEqual(["a"]);
    expect(s.anchor).toBe("a");
  });
});

describe("rebasePath", () => {
  const cases: [string, string, string, string | null][] = [
    ["/a/b", "/a/b", "/x/y", "/x/y"],
    ["/a/b/c/d", "/a/b", "/x/y", "/x/y/c/d"],
    ["/a/b/c", "/a/b/", "/x/y", "/x/y/c"],
    ["c:/x", "C:", "/y", null], // a bare drive is a root
    ["/a/bc", "/a/b", "/x/y", null],
    ["/a/b/c", "/", "/x", null],
    ["/a//b///c/", "/a/b", "/x/y/", "/x/y/c"],
    ["\\a\\b\\c", "/a/b", "\\x\\y", "\\x\\y\\c"],
    ["C:\\Photos\\2024", "c:/Photos", "D:\\Archive", "D:\\Archive\\2024"],
    ["//server/share/x", "//server/share", "/mnt/share", "/mnt/share/x"],
    ["/other", "/a/b", "/x", null],
  ];
  it.each(cases)("%s from %s to %s", (value, from, to, expected) => {
    expect(rebasePath(value, from, to)).toBe(expected);
  });
});

describe("thumbnails", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps only the listed paths' URLs once more than 8,000 are held", () => {
    const urls = new Map<string, string>();
    for (let i = 0; i < MAX_THUMB_URLS; i++) urls.set(`/p/${i}`, `u${i}`);
    const listed = new Set(["/p/1", "/p/7999"]);
    expect(trimUrlMap(urls, listed)).toBe(urls);
    urls.set("/p/extra", "x");
    expect([...trimUrlMap(urls, listed).keys()]).toEqual(["/p/1", "/p/7999"]);
  });

  it.each([
    [1, 40],
    [3, 40],
    [4, 8000],
    [12, 8000],
    [13, null],
  ])("failure %i retries after %s", (n, delay) => {
    expect(retryDelay(n)).toBe(delay);
  });

  it("retries a failing thumbnail on its schedule with the count in the URL", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const batches: Map<string, string | null>[] = [];
    const loader = createThumbLoader({
      invoke: async <T>() => {
        calls++;
        if (calls <= 4) throw "decode failed";
        return "/cache/t.jpg" as T;
      },
      onBatch: (b) => batches.push(b),
    });
    loader.want([{ path: "/p/a.jpg", kind: "direct", version: "1:1" }]);
    await flush();
    for (const wait of [40, 40, 40]) {
      await vi.advanceTimersByTimeAsync(wait);
    }
    expect(calls).toBe(4);
    await vi.advanceTimersByTimeAsync(7999);
    expect(calls).toBe(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(5);
    await vi.advanceTimersByTimeAsync(120);
    expect(batches.at(-1)?.get("/p/a.jpg")).toBe("/cache/t.jpg");
    expect(
      thumbUrl("/cache/t.jpg", "/p/a.jpg", loader.failures("/p/a.jpg")),
    ).toBe("lumora-file://localhost/cache/t.jpg?v=0&r=4");
    loader.stop();
  });

  it.each([["no-thumbnail:video"], ["no-thumbnail:view"]])(
    "keeps the kind's tile for %s without asking again",
    async (marker) => {
      vi.useFakeTimers();
      let calls = 0;
      const batches: Map<string, string | null>[] = [];
      const loader = createThumbLoader({
        invoke: async <T>(): Promise<T> => {
          calls++;
          throw marker;
        },
        onBatch: (b) => batches.push(b),
      });
      loader.want([{ path: "/p/voice.mkv", kind: "video", version: "1:1" }]);
      await vi.advanceTimersByTimeAsync(20_000);
      expect(calls).toBe(1);
      expect(batches).toHaveLength(1);
      expect(batches[0].get("/p/voice.mkv")).toBeNull();
      loader.stop();
    },
  );

  it("asks at most four at once and gives audio none", async () => {
    const held: (() => void)[] = [];
    const asked: string[] = [];
    const loader = createThumbLoader({
      invoke: <T>(_n: string, args: Record<string, unknown>) =>
        new Promise<T>((resolve) => {
          asked.push(args.filePath as string);
          held.push(() => resolve("/t" as T));
        }),
      onBatch: () => {},
    });
    const jobs = ["a.wav", "b", "c", "d", "e", "f"].map((p) => ({
      path: p,
      kind: p.endsWith(".wav") ? "audio" : "direct",
      version: "1",
    }));
    loader.want(jobs);
    expect(asked).toEqual(["b", "c", "d", "e"]);
    held[0]();
    await flush();
    expect(asked).toEqual(["b", "c", "d", "e", "f"]);
    loader.stop();
  });

  it("loads visible cards, then read-ahead in the scrolling direction, then outward", () => {
    // 100 cards, 2 columns, cards 40..43 visible, scrolling down.
    const down = thumbOrder(100, 40, 43, 1, 2, false);
    expect(down.slice(0, 4)).toEqual([40, 41, 42, 43]);
    expect(down.slice(4, 16)).toEqual([
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    ]);
    expect(down.slice(16, 20)).toEqual([39, 56, 38, 57]);
    expect(down).toHaveLength(4 + 12 + 12);
    expect(thumbOrder(100, 40, 43, -1, 2, false).slice(4, 6)).toEqual([39, 38]);
    expect(thumbOrder(100, 40, 43, 1, 2, true)).toEqual([40, 41, 42, 43]);
  });
});

describe("the search panel's searches", () => {
  afterEach(() => vi.useRealTimers());

  it("searches 150 ms after the last change with the sent values, dropping late answers", async () => {
    vi.useFakeTimers();
    const calls: Record<string, unknown>[] = [];
    const resolvers: ((rows: unknown) => void)[] = [];
    const results: string[][] = [];
    const runner = createSearchRunner({
      invoke: <T>(_n: string, args: Record<string, unknown>) => {
        calls.push(args);
        return new Promise<T>((resolve) =>
          resolvers.push(resolve as (v: unknown) => void),
        );
      },
      onResults: (rows) => results.push(rows.map((r) => r.file_name)),
      onBusy: () => {},
      onError: () => {},
    });
    runner.change({ ...EMPTY_QUERY, name: "an" });
    await vi.advanceTimersByTimeAsync(100);
    runner.change({
      ...EMPTY_QUERY,
      name: " Ana ",
      folder: " /p ",
      dateFrom: "2024-05-01",
      dateTo: "2024-05-02",
    });
    await vi.advanceTimersByTimeAsync(149);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([
      {
        query: {
          anywhere: "Ana",
          folder: "/p",
          date_from: new Date(2024, 4, 1, 0, 0, 0).getTime() / 1000,
          date_to: new Date(2024, 4, 2, 23, 59, 59).getTime() / 1000,
        },
      },
    ]);
    runner.change({ ...EMPTY_QUERY, name: "Bo" });
    await vi.advanceTimersByTimeAsync(150);
    resolvers[1]([
      { file_path: "/p/bo.NEF", mtime: 5, file_size: 1, capture_at: null },
    ]);
    await flush();
    resolvers[0]([
      { file_path: "/p/ana.jpg", mtime: 5, file_size: 1, capture_at: null },
    ]);
    await flush();
    expect(results).toEqual([["bo.NEF"]]);
    // A blank query clears without asking the core.
    runner.change({ ...EMPTY_QUERY, name: "  " });
    await vi.advanceTimersByTimeAsync(150);
    expect(calls).toHaveLength(2);
    expect(results.at(-1)).toEqual([]);
  });

  it("turns index rows into photos", () => {
    expect(
      indexRowToScannedFile({
        file_path: "/p/A.CR3",
        mtime: 7,
        file_size: 9,
        capture_at: 3,
      }),
    ).toEqual({
      file_path: "/p/A.CR3",
      file_name: "A.CR3",
      file_size: 9,
      modified_at: 7,
      capture_at: 3,
      capture_subsec_ms: null,
      extension: "cr3",
      kind: "raw",
      protected: false,
      voice_memo: null,
    });
    expect(
      indexRowToScannedFile({
        file_path: "noext",
        mtime: 0,
        file_size: 0,
        capture_at: null,
      }).extension,
    ).toBe("noext");
    expect(RAW_EXTENSIONS.size).toBe(28);
  });
});

describe("the setup banner", () => {
  const base: SetupFacts = {
    forceRerun: false,
    completedAt: null,
    skippedAt: null,
    roots: 0,
    favorites: 0,
    recent: 0,
  };
  it.each<[Partial<SetupFacts>, string]>([
    [{ forceRerun: true, completedAt: "x" }, "tour"],
    [{ completedAt: "2024" }, "done"],
    [{ skippedAt: "2024" }, "banner"],
    [{ skippedAt: "2024", roots: 1 }, "done"],
    [{ skippedAt: "2024", favorites: 2 }, "banner"],
    [{ recent: 1 }, "done"],
    [{}, "tour"],
  ])("%o is %s", (facts, phase) => {
    expect(setupPhase({ ...base, ...facts })).toBe(phase);
  });
});

describe("an ingest landing in the open folder", () => {
  it("shows only files that were there, were reported ready or are shown already", async () => {
    const landing = createLandingSets(async () => [photo("old.jpg")]);
    landing.start("/shoot");
    landing.start("/shoot"); // a second run into the same folder
    await flush();
    const listed = [
      photo("old.jpg"),
      photo("new1.jpg"),
      photo("new2.jpg"),
      photo("shown.jpg"),
    ];
    const elsewhere = { ...photo("x.jpg"), file_path: "/other/x.jpg" };
    const names = () =>
      landing
        .filter([...listed, elsewhere], [photo("shown.jpg")])
        .map((f) => f.file_path);
    expect(names()).toEqual([
      "/shoot/old.jpg",
      "/shoot/shown.jpg",
      "/other/x.jpg",
    ]);
    landing.ready("/shoot", ["/shoot/new1.jpg"]);
    expect(names()).toEqual([
      "/shoot/old.jpg",
      "/shoot/new1.jpg",
      "/shoot/shown.jpg",
      "/other/x.jpg",
    ]);
    landing.done("/shoot");
    expect(landing.landing("/shoot")).toBe(true);
    landing.done("/shoot");
    expect(landing.landing("/shoot")).toBe(false);
    expect(names()).toHaveLength(5);
  });
});

describe("delivery marks", () => {
  it("asks again when the file set changes and forgets the marks of a changed photo first", async () => {
    const asked: string[][] = [];
    const state = createDeliveryState(
      async <T>(_n: string, args?: Record<string, unknown>) => {
        const paths = args!.paths as string[];
        asked.push(paths);
        return {
          sent: Object.fromEntries(
            paths.map((p) => [p, [{ destination: "Desk", finished_at: "t" }]]),
          ),
          failed: {},
        } as T;
      },
    );
    const a = photo("a.jpg", { capture_at: 5 });
    state.listChanged([a]);
    await flush();
    state.listChanged([{ ...a }]);
    await flush();
    expect(asked).toEqual([["/shoot/a.jpg"]]);
    state.listChanged([{ ...a, capture_at: 6 }]);
    expect(state.marks().sent["/shoot/a.jpg"]).toBeUndefined();
    await flush();
    expect(asked).toHaveLength(2);
    expect(state.marks().sent["/shoot/a.jpg"]).toHaveLength(1);
  });
});

describe("folder view memory", () => {
  it("keeps the 60 most recently stored folders", () => {
    forgetFolderViews();
    const view = {
      filters: NO_FILTERS,
      sentView: "all",
      selected: [],
      anchor: null,
      scroll: null,
    };
    for (let i = 0; i < 61; i++) rememberFolderView(`/f${i}`, view);
    expect(recallFolderView("/f0")).toBeNull();
    rememberFolderView("/f1", { ...view, anchor: "/f1/a.jpg" }); // moved to the newest place
    rememberFolderView("/f61", view);
    expect(recallFolderView("/f1")?.anchor).toBe("/f1/a.jpg");
    expect(recallFolderView("/f2")).toBeNull();
  });
});

describe("the navigator's lists", () => {
  it("keeps a renamed favourite and the favourites under it, dropping duplicates", () => {
    expect(
      rebaseList(["/p/a", "/p/a/b", "/q", "/p/new"], "/p/a", "/p/new"),
    ).toEqual(["/p/new", "/p/new/b", "/q"]);
  });

  it("reveals a folder deep in a mounted drive under the drive, not the computer", () => {
    const roots = ["/media/ana/CARD", "/home/ana"];
    const folder = "/media/ana/CARD/DCIM/100NIKON";
    expect(findRoot(folder, roots)).toBe("/media/ana/CARD");
    expect(ancestorsToReveal(folder, "/media/ana/CARD", false)).toEqual([
      "/media/ana/CARD",
      "/media/ana/CARD/DCIM",
    ]);
    expect(findRoot("/srv/x", roots)).toBe("/");
    expect(ancestorsToReveal("/home/ana", "/home/ana", true)).toEqual([]);
  });

  it("keeps the eight newest recent folders", () => {
    let recent: string[] = [];
    for (let i = 0; i < 10; i++) recent = pushRecent(recent, `/f${i}`);
    recent = pushRecent(recent, "/f5");
    expect(recent).toEqual([
      "/f5",
      "/f9",
      "/f8",
      "/f7",
      "/f6",
      "/f4",
      "/f3",
      "/f2",
    ]);
  });
});

describe("the rubber band", () => {
  // 4 columns of 100 px with 8 px gaps (width 424), rows of 188 px with the gap.
  const hit = (x0: number, y0: number, x1: number, y1: number, count = 10) =>
    marqueeIndices({ x0, y0, x1, y1 }, 424, 188, 4, count);
  it.each<[string, number[], number[]]>([
    ["inside one card", [10, 10, 50, 50], [0]],
    ["across two columns", [50, 10, 150, 50], [0, 1]],
    ["dragged up and left", [150, 250, 50, 10], [0, 1, 4, 5]],
    ["past the last card", [0, 300, 500, 600], [4, 5, 6, 7, 8, 9]],
    ["left of the grid", [-40, 10, -5, 20], [0]],
  ])("%s", (_what, band, expected) => {
    expect(hit(band[0], band[1], band[2], band[3])).toEqual(expected);
  });
});

describe("the remembered scroll spot", () => {
  const paths = Array.from({ length: 40 }, (_, i) => `/p/${i}`);
  it("puts the remembered top photo's row back at its offset, wherever the list moved it", () => {
    const spot = scrollSpot(3 * 188 + 50, 188, 4, paths);
    expect(spot).toEqual({ scrollTop: 614, topPath: "/p/12", topOffset: 50 });
    expect(restoredScrollTop(spot, 188, 4, paths)).toBe(614);
    // Eight photos came in before it: two rows further down.
    const grown = [...Array.from({ length: 8 }, (_, i) => `/n/${i}`), ...paths];
    expect(restoredScrollTop(spot, 188, 4, grown)).toBe(5 * 188 + 50);
    // Gone: the plain scroll position.
    expect(restoredScrollTop(spot, 188, 4, paths.slice(20))).toBe(614);
  });
});

describe("moving tabs", () => {
  const state = {
    tabs: ["a", "b", "c"].map((id) => ({
      id,
      kind: "folder" as const,
      folder: `/${id}`,
    })),
    active: "a",
  };
  it.each<[string, number, string[]]>([
    ["a", 2, ["b", "c", "a"]],
    ["c", 0, ["c", "a", "b"]],
    ["b", 1, ["a", "b", "c"]],
    ["a", 9, ["b", "c", "a"]],
  ])("%s to %i", (id, to, order) => {
    expect(moveTab(state, id, to).tabs.map((t) => t.id)).toEqual(order);
  });
  it("keeps the same state for a drop in place and drops before the first middle right of the pointer", () => {
    expect(moveTab(state, "b", 1)).toBe(state);
    expect(dropIndex([50, 150, 250], 10)).toBe(0);
    expect(dropIndex([50, 150, 250], 151)).toBe(2);
    expect(dropIndex([50, 150, 250], 900)).toBe(3);
  });
});
