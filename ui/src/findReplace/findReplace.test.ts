// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FIELD_CATALOGUE, FIELD_GROUPS } from "../metadata/fieldCatalogue";
import { createFakeCore } from "../test/fakeCore";
import {
  FIND_FIELDS,
  OLD_STATE_KEY,
  STATE_KEY,
  findAndReplace,
  loadFindReplaceState,
  type FindField,
  type FindOptions,
} from "./findReplace";
import { runFindReplace } from "./findReplaceRun";

const modes: [string, FindOptions][] = [
  ["exact, case sensitive", { find: "", caseSensitive: true, wholeWords: false }],
  ["exact, any case", { find: "", caseSensitive: false, wholeWords: false }],
  ["words, case sensitive", { find: "", caseSensitive: true, wholeWords: true }],
  ["words, any case", { find: "", caseSensitive: false, wholeWords: true }],
];
const opts = (find: string, mode: number) => ({ ...modes[mode][1], find });

describe("findAndReplace", () => {
  it.each([
    ["Calvin", "Cal", "X", 3, false, "Calvin"],
    ["Cal Poly", "Cal", "X", 3, true, "X Poly"],
    ["Calvin", "cal", "Kel", 1, true, "Kelvin"],
    ["Calvin", "cal", "Kel", 0, false, "Calvin"],
    ["go Cal! (cal)", "cal", "Y", 3, true, "go Y! (Y)"],
    ["go Cal! (cal)", "cal", "Y", 2, true, "go Cal! (Y)"],
    ["ÉtéCal", "Cal", "X", 3, false, "ÉtéCal"],
    ["a.b a+b", "a.b", "-", 3, true, "- a+b"],
    ["anything", "", "X", 1, false, "anything"],
  ])("%j: find %j → %j (mode %i)", (text, find, rep, mode, matched, value) => {
    expect(findAndReplace(text, rep, opts(find, mode))).toEqual({ matched, value });
  });

  it.each(modes.map(([name], i) => [name, i]))(
    "writes $& and $1 as typed: %s",
    (_, mode) => {
      expect(findAndReplace("Blue Team", "$& and $1 $$", opts("Blue", mode as number)).value).toBe(
        "$& and $1 $$ Team",
      );
    },
  );

  it("replaces list items that match only, then tidies the list", () => {
    expect(findAndReplace("red, blue, bluegrass", "", opts("blue", 3), true)).toEqual({
      matched: true,
      value: "red, bluegrass",
    });
    expect(findAndReplace("red, blue, bluegrass", "navy ", opts("blue", 1), true).value).toBe(
      "red, navy, navy grass",
    );
    expect(findAndReplace("red, green", "x", opts("blue", 1), true)).toEqual({
      matched: false,
      value: "red, green",
    });
  });
});

describe("fields and state", () => {
  it("builds the field list from the catalogue", () => {
    expect(FIELD_CATALOGUE).toHaveLength(68);
    expect(new Set(FIELD_CATALOGUE.map((f) => f.id)).size).toBe(68);
    const groups = FIELD_GROUPS.map((g) => g.id);
    // Groups appear in their heading order, each once as a run.
    const runs = FIELD_CATALOGUE.map((f) => f.group).filter((g, i, all) => g !== all[i - 1]);
    expect(runs).toEqual(groups);
    const ids = FIND_FIELDS.map((f) => f.id);
    expect(ids[0]).toBe("filename");
    expect(ids).toContain("supp_categories");
    for (const gone of ["supp_cat_1", "date_created", "pm_tag", "rights_marked", "datetime_original", "xmp_create_date"])
      expect(ids).not.toContain(gone);
    expect(FIND_FIELDS.find((f) => f.id === "supp_categories")).toMatchObject({
      label: "Supplemental categories (1-3)",
      tag: "XMP-photoshop:SupplementalCategories",
      list: true,
    });
    expect(FIND_FIELDS.find((f) => f.id === "lens")!.exif).toBe(true);
    expect(FIND_FIELDS.find((f) => f.id === "keywords")!.list).toBe(true);
  });

  beforeEach(() => localStorage.clear());

  it.each([
    [STATE_KEY, { find: "a", wholeWords: true, scopeIds: ["bogus", "headline"] }, { find: "a", wholeWords: true, scopeIds: ["headline"] }],
    [OLD_STATE_KEY, { find: "b", wholeWords: true, scopeIds: ["bogus"] }, { find: "b", wholeWords: false, scopeIds: ["description"] }],
  ])("loads %s", (key, stored, expected) => {
    localStorage.setItem(key, JSON.stringify(stored));
    expect(loadFindReplaceState()).toMatchObject(expected);
  });

  it("prefers the new key and falls back to defaults on bad text", () => {
    localStorage.setItem(OLD_STATE_KEY, JSON.stringify({ find: "old" }));
    localStorage.setItem(STATE_KEY, JSON.stringify({ find: "new" }));
    expect(loadFindReplaceState().find).toBe("new");
    localStorage.setItem(STATE_KEY, "{broken");
    localStorage.removeItem(OLD_STATE_KEY);
    expect(loadFindReplaceState()).toEqual({
      find: "",
      replace: "",
      caseSensitive: false,
      wholeWords: false,
      scopeIds: ["description"],
    });
  });
});

describe("runFindReplace", () => {
  const field = (id: string) => FIND_FIELDS.find((f) => f.id === id)!;
  const setup = (values: Record<string, Record<string, string>>) => {
    const core = createFakeCore();
    core.on("metadata_read_for_photos", (a) =>
      (a.filePaths as string[]).map((p) => ({ file_path: p, tags: values[p] ?? {} })),
    );
    core.on("metadata_apply", (a) => [{ file_path: (a.filePaths as string[])[0], ok: true }]);
    core.on("files_rename_batch", (a) => ({
      total: (a.paths as string[]).length,
      succeeded: (a.paths as string[]).length,
      failed: [],
      renamed: 0,
      final_paths: [],
    }));
    return core;
  };
  const run = (
    core: ReturnType<typeof createFakeCore>,
    paths: string[],
    fields: FindField[],
    find: string,
    replace: string,
    extra: { stopped?: () => boolean; expand?: (p: string[]) => string[] } = {},
  ) => {
    const notices: [string, string][] = [];
    const status: string[] = [];
    return runFindReplace({
      invoke: core.invoke,
      paths,
      fields,
      options: { find, caseSensitive: false, wholeWords: false },
      replace,
      expandPaths: extra.expand ?? ((p) => p),
      stopped: extra.stopped ?? (() => false),
      onStatus: (s) => status.push(s),
      notify: (m, t) => notices.push([m, t]),
    }).then((outcome) => ({ outcome, notices, status }));
  };

  it("writes changed fields photo by photo and records failures", async () => {
    const core = setup({
      "/s/1.JPG": { "XMP-dc:Description": "Cal Poly", "XMP-dc:Subject": "cal, x" },
      "/s/2.JPG": { "XMP-dc:Description": "nothing" },
      "/s/3.JPG": { "XMP-dc:Description": "cal" },
    });
    core.on("metadata_apply", (a) => {
      const path = (a.filePaths as string[])[0];
      if (path === "/s/3.JPG") return [{ file_path: path, ok: false, error: null }];
      return [{ file_path: path, ok: true }];
    });
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const r = await run(core, ["/s/1.JPG", "/s/2.JPG", "/s/3.JPG"], [field("description"), field("keywords")], "cal", "UC");
    expect(core.named("metadata_apply")[0]).toEqual({
      filePaths: ["/s/1.JPG"],
      fields: [
        { tag: "XMP-dc:Description", value: "UC Poly", list: false },
        { tag: "XMP-dc:Subject", value: "UC, x", list: true },
      ],
    });
    expect(r.status).toEqual(["Reading current values…", "Replacing… 1/3", "Replacing… 3/3"]);
    expect(r.outcome.failures).toEqual(["/s/3.JPG: unknown"]);
    expect(r.notices).toEqual([["Replaced in 1 photo — 1 failed", "error"]]);
    expect(spy).toHaveBeenCalledWith("MetadataFindReplace failures", ["/s/3.JPG: unknown"]);
    spy.mockRestore();
  });

  it("renames a pair with one stem and skips an emptied stem", async () => {
    const core = setup({});
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const r = await run(core, ["/s/IMG_1.JPG", "/s/IMG.JPG", "/s/keep.JPG"], [field("filename")], "IMG", "", {
      expand: (p) => p.flatMap((x) => (x === "/s/IMG_1.JPG" ? ["/s/IMG_1.CR3", x] : [x])),
    });
    expect(core.named("files_rename_batch")).toEqual([
      { paths: ["/s/IMG_1.CR3", "/s/IMG_1.JPG"], targetNames: ["_1.CR3", "_1.JPG"] },
    ]);
    expect(r.outcome.failures).toEqual(["/s/IMG.JPG: replace empties the filename — skipped"]);
    expect(r.notices).toEqual([["renamed 2 files — 1 failed", "error"]]);
    expect(core.named("metadata_read_for_photos")).toEqual([]);
    spy.mockRestore();
  });

  it("skips a stem the replacement gives a path separator", async () => {
    const core = setup({});
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const r = await run(core, ["/s/A.JPG"], [field("filename")], "A", "x/y");
    expect(r.outcome.failures).toEqual(["/s/A.JPG: replacement contains a path separator — skipped"]);
    expect(core.named("files_rename_batch")).toEqual([]);
    spy.mockRestore();
  });

  it("a stop during the metadata step skips file names and says so", async () => {
    const core = setup({
      "/s/A.JPG": { "XMP-dc:Description": "cal" },
      "/s/B.JPG": { "XMP-dc:Description": "cal" },
    });
    let stop = false;
    core.on("metadata_apply", (a) => {
      stop = true;
      return [{ file_path: (a.filePaths as string[])[0], ok: true }];
    });
    const r = await run(core, ["/s/A.JPG", "/s/B.JPG"], [field("description"), field("filename")], "a", "o", {
      stopped: () => stop,
    });
    expect(core.named("metadata_apply")).toHaveLength(1);
    expect(core.named("files_rename_batch")).toEqual([]);
    expect(r.outcome.stopped).toBe(true);
    expect(r.notices).toEqual([["Stopped — Replaced in 1 photo · renamed 0 files", "success"]]);
  });

  it("says when nothing was there to replace, and when names collided", async () => {
    const core = setup({ "/s/A.JPG": { "XMP-dc:Description": "x" } });
    expect((await run(core, ["/s/A.JPG"], [field("description")], "zz", "y")).notices).toEqual([
      ["Nothing to replace", "success"],
    ]);
    core.on("files_rename_batch", () => ({ total: 1, succeeded: 1, failed: [], renamed: 1, final_paths: ["/s/BA.JPG"] }));
    expect((await run(core, ["/s/A.JPG"], [field("filename")], "A", "B")).notices).toEqual([
      ["1 name(s) collided — letter-suffixed", "success"],
      ["renamed 1 file", "success"],
    ]);
  });
});
