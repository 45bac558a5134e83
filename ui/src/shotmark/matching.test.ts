import { describe, expect, it } from "vitest";
import {
  createBindingQueue,
  keyValue,
  loadedFrom,
  matchSet,
  readBindingTexts,
  readKeys,
  readLabels,
  setInForce,
  tagsToRead,
  tokensForPhotos,
  tokensOf,
  type ShotmarkKey,
  type ShotmarkRowRecord,
} from "./matching";

const SERIAL = "ExifIFD:SerialNumber";
const CARD = "XMP-Lumora:CardFolder";

function row(key_index: number, match_value: string, cols: Partial<ShotmarkRowRecord> = {}): ShotmarkRowRecord {
  return { key_index, match_value, col_b: null, col_c: null, col_d: null, col_e: null, col_f: null, ...cols };
}

function set(keys: unknown[], rows: ShotmarkRowRecord[]) {
  return loadedFrom({ id: 7, name: "Bodies", match_keys_json: JSON.stringify(keys), column_labels_json: "{}" }, rows);
}

describe("reading a stored set", () => {
  it("keeps the keys it understands and numbers the steps among them", () => {
    const keys = readKeys(
      JSON.stringify([
        { source: "exif", tag: " " },
        { source: "camera" },
        "folder",
        { source: "folder", transform: "prefix", fills: ["col_c", "col_z", "col_b"], label: "  Game  " },
        { source: "exif", tag: ` ${SERIAL} `, transform: "weird", fills: "col_b" },
      ]),
    );
    expect(keys).toEqual([
      { source: "folder", tag: "", transform: "prefix", fills: ["col_c", "col_b"], label: "Game" },
      { source: "exif", tag: SERIAL, transform: "exact", fills: [] },
    ]);
    for (const bad of [null, "", "{", "{}", "3"]) expect(readKeys(bad)).toEqual([]);
  });

  it("keeps labels of the five columns only", () => {
    expect(readLabels('{"col_b":" Name ","col_c":"  ","col_a":"x","col_f":3}')).toEqual({ col_b: "Name" });
    for (const bad of ["[]", "nope", null, '"x"']) expect(readLabels(bad)).toEqual({});
  });

  it("reads the tags the keys need once each", () => {
    const keys = readKeys(
      JSON.stringify([
        { source: "exif", tag: SERIAL },
        { source: "original_filename" },
        { source: "exif", tag: SERIAL, transform: "contains" },
        { source: "folder" },
      ]),
    );
    expect(tagsToRead(keys)).toEqual([SERIAL, "XMP-xmpMM:PreservedFileName"]);
  });
});

describe("the value of a photo for a key", () => {
  const key = (source: ShotmarkKey["source"], transform: ShotmarkKey["transform"] = "exact", tag = ""): ShotmarkKey => ({
    source,
    transform,
    tag,
    fills: [],
  });
  it.each([
    ["folder prefix with a space", key("folder", "prefix"), "/shoot/101 Baseball/a.jpg", {}, "101"],
    ["folder prefix with an underscore", key("folder", "prefix"), "/shoot/101_baseball/a.jpg", {}, "101"],
    ["folder prefix alone", key("folder", "prefix"), "/shoot/101/a.jpg", {}, "101"],
    ["leading underscore gives nothing", key("folder", "prefix"), "/shoot/_101/a.jpg", {}, ""],
    ["backslash folders", key("folder"), "C:\\shoot\\Game 2\\a.jpg", {}, "Game 2"],
    ["file name without extension", key("filename", "prefix"), "/s/AS1_0042.JPG", {}, "AS1"],
    ["dot file keeps its name", key("filename"), "/s/.hidden", {}, ".hidden"],
    ["original name", key("original_filename"), "/s/x.jpg", { "XMP-xmpMM:PreservedFileName": " AS2_0001.CR3 " }, "AS2_0001"],
    ["missing tag", key("exif", "exact", SERIAL), "/s/x.jpg", {}, ""],
    ["trimmed tag", key("exif", "exact", SERIAL), "/s/x.jpg", { [SERIAL]: "  0231  " }, "0231"],
  ])("%s", (_name, k, path, tags, want) => {
    expect(keyValue(k, path, tags)).toBe(want);
  });
});

describe("matching a set against a photo", () => {
  const twoSteps = set(
    [
      { source: "exif", tag: SERIAL, fills: ["col_b"] },
      { source: "exif", tag: CARD, transform: "contains", fills: ["col_b", "col_c"] },
    ],
    [
      row(0, "ABC123", { col_b: "Jane Doe" }),
      row(1, "101", { col_b: "Card name", col_c: "First half" }),
      row(1, "101EOS_B", { col_b: "Body B", col_c: "Body B half" }),
    ],
  );

  it("lets an earlier step win a column and later steps fill the rest", () => {
    const got = matchSet(twoSteps, "/s/x.jpg", { [SERIAL]: "abc123", [CARD]: "101EOS_B" });
    expect(got.values).toEqual({ col_b: "Jane Doe", col_c: "Body B half" });
    expect(got.steps.map((s) => [s.matched, s.contributed])).toEqual([
      [true, { col_b: "Jane Doe" }],
      [true, { col_c: "Body B half" }],
    ]);
    expect(got.anyMatched).toBe(true);
  });

  it.each([
    ["picks the longest contained row", [["101", "short"], ["101EOS_B", "long"]], "101EOS_B", "long"],
    ["misses a folder carrying neither", [["101", "short"], ["101EOS_B", "long"]], "102EOS_B", undefined],
    ["longest over a suffix row", [["EOS_B", "body"], ["101EOS_B", "long"]], "101EOS_B", "long"],
    ["ignores letter case", [["eos_b", "body"]], "101EOS_B", "body"],
  ])("contains %s", (_n, rows, card, want) => {
    const s = set(
      [{ source: "exif", tag: CARD, transform: "contains", fills: ["col_b"] }],
      rows.map(([v, b]) => row(0, v, { col_b: b })),
    );
    expect(matchSet(s, "/s/x.jpg", { [CARD]: card }).values.col_b).toBe(want);
  });

  it("matches exact values without regard to case, first row of a repeated value winning", () => {
    const s = set([{ source: "exif", tag: SERIAL, fills: ["col_b"] }], [row(0, " Ab12 ", { col_b: "first" }), row(0, "AB12", { col_b: "second" })]);
    expect(matchSet(s, "/s/x.jpg", { [SERIAL]: "aB12" }).values).toEqual({ col_b: "first" });
  });

  it("leaves a column open when the matched row has nothing for it", () => {
    const s = set(
      [
        { source: "folder", transform: "prefix", fills: ["col_b"] },
        { source: "exif", tag: SERIAL, fills: ["col_b"] },
      ],
      [row(0, "101", { col_b: "   " }), row(1, "S1", { col_b: "From serial" })],
    );
    const got = matchSet(s, "/s/101 Baseball/x.jpg", { [SERIAL]: "S1" });
    expect(got.steps[0]).toMatchObject({ matched: true, contributed: {} });
    expect(got.values).toEqual({ col_b: "From serial" });
  });

  it("gives five empty tokens with no set or no match", () => {
    const empty = { exif_b: "", exif_c: "", exif_d: "", exif_e: "", exif_f: "" };
    expect(tokensOf(null)).toEqual(empty);
    expect(tokensOf(matchSet(twoSteps, "/s/x.jpg", {}))).toEqual(empty);
    expect(tokensOf(matchSet(twoSteps, "/s/x.jpg", { [SERIAL]: "ABC123" })).exif_b).toBe("Jane Doe");
  });
});

describe("the set in force", () => {
  it("reads only the photo's own folder, then the default", () => {
    const b = readBindingTexts('{"/A": 3, "/C": "x", "/D": -1}', "5");
    expect(b).toEqual({ folders: { "/A": 3 }, defaultId: 5 });
    expect(setInForce("/A/x.jpg", b)).toEqual({ id: 3, source: "folder" });
    expect(setInForce("/A/B/x.jpg", b)).toEqual({ id: 5, source: "default" });
    expect(setInForce("/A/B/x.jpg", readBindingTexts("{", ""))).toBeNull();
  });

  it("matches each photo against its folder's set, loading each set once", async () => {
    const calls: string[] = [];
    const invoke = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push(name);
      const answers: Record<string, () => unknown> = {
        settings_get: () => (args.key === "iptc_folder_shotmark" ? '{"/A": 3}' : ""),
        shotmark_sets_get: () => ({ id: 3, name: "Cams", match_keys_json: JSON.stringify([{ source: "exif", tag: SERIAL, fills: ["col_b"] }]), column_labels_json: "{}" }),
        shotmark_set_rows_list: () => [row(0, "S1", { col_b: "Ann" })],
        metadata_read_for_photos: () => (args.filePaths as string[]).map((p) => ({ file_path: p, tags: { [SERIAL]: "S1" } })),
      };
      return answers[name]!() as T;
    };
    const { tokens } = await tokensForPhotos(invoke, ["/A/1.jpg", "/A/2.jpg", "/B/3.jpg"], null);
    expect([...tokens.values()].map((t) => t.exif_b)).toEqual(["Ann", "Ann", ""]);
    expect(calls.filter((c) => c === "shotmark_sets_get")).toHaveLength(1);
  });

  it("queues folder binding writes so that none is lost", async () => {
    let stored = "{}";
    const invoke = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (name === "settings_get") {
        const seen = stored;
        await new Promise((r) => setTimeout(r, 1));
        return seen as T;
      }
      stored = args.value as string;
      return null as T;
    };
    const queue = createBindingQueue(invoke);
    void queue.bind("/a", 1);
    void queue.bind("/b", 2);
    await queue.idle();
    expect(JSON.parse(stored)).toEqual({ "/a": 1, "/b": 2 });
  });
});
