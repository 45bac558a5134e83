import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { filterKinds, groupCaptures } from "./listing";
import { photo } from "../test/scannedPhoto";
import {
  duplicateCount,
  folderCounter,
  folderKeyOf,
  nextFolderNumbers,
  planCaptures,
  seqModeOf,
  sequenceNumbers,
  targetNamesOf,
} from "./names";

describe("folder numbering", () => {
  it("gives the first number the destination does not hold, per folder name", async () => {
    const core = createFakeCore();
    const existing = new Set(["Day 1", "Day 2", "Day 3", "Night 2"]);
    core.on("files_ingest_check", (a) =>
      (a.targetNames as string[]).flatMap((n, i) => (existing.has(n) ? [i] : [])),
    );
    const { numbers, existing: found } = await nextFolderNumbers(core.invoke, "/d/", [
      { key: "Day", render: (n) => `Day ${n}` },
      { key: "Night", render: (n) => `Night ${n}` },
    ]);
    expect(Object.fromEntries(numbers)).toEqual({ Day: 4, Night: 1 });
    expect(found).toEqual(["/d/Day 1", "/d/Day 2", "/d/Day 3", "/d/Night 2"]);
    expect((core.named("files_ingest_check")[0].targetNames as string[]).length).toBe(400);
  });

  it("answers 201 when all 200 exist", async () => {
    const core = createFakeCore();
    core.on("files_ingest_check", (a) => (a.targetNames as string[]).map((_, i) => i));
    const { numbers } = await nextFolderNumbers(core.invoke, "/d", [{ key: "x", render: (n) => `x${n}` }]);
    expect(numbers.get("x")).toBe(201);
  });
});

describe("sequence numbers and target names", () => {
  const card = [
    photo("/c/IMG_1.CR3", 1),
    photo("/c/IMG_1.JPG", 1),
    photo("/c/IMG_2.CR3", 2),
    photo("/c/IMG_2.JPG", 2),
    photo("/c/IMG_3.JPG", 3),
  ];

  it("numbers JPEG-only and RAW-only runs on their own", () => {
    const jpeg = groupCaptures(filterKinds(card, "direct"));
    const raw = groupCaptures(filterKinds(card, "raw"));
    expect([...sequenceNumbers(jpeg, 1).values()]).toEqual([1, 2, 3]);
    expect([...sequenceNumbers(raw, 1).values()]).toEqual([1, 2]);
  });

  it("gives a pair one stem with each file's own extension, under the sub-folder", () => {
    const [pair] = groupCaptures(card);
    const { names } = targetNamesOf([{ capture: pair, seq: 7, subfolder: "May", name: "Game_0007.jpg" }]);
    expect(names).toEqual(["May/Game_0007.CR3", "May/Game_0007.JPG"]);
    expect(duplicateCount(["a.jpg", "b.jpg", "a.jpg", "a.jpg"])).toBe(2);
  });

  it("reads the numbering mode and the per-folder counter", () => {
    expect([seqModeOf({ seqMode: "folder" }), seqModeOf({ seqCrossIngest: true }), seqModeOf({})]).toEqual([
      "folder",
      "global",
      "manual",
    ]);
    const stored = JSON.stringify({ "/d/May": 41.7, "/d/bad": -3 });
    expect([folderCounter(stored, "/d/May"), folderCounter(stored, "/d/bad"), folderCounter("{", "/d"), folderCounter(null, "/d")]).toEqual([
      41, 1, 1, 1,
    ]);
  });
});

describe("planned names from the patterns", () => {
  const at = (iso: string) => Date.parse(iso) / 1000;
  const choice = { renameOn: true, renamePattern: "{date}_{name}_{seq}", subfolderOn: false, folderPattern: "", seqDigits: 1 };

  it("gives a RAW+JPEG pair one number and one stem", () => {
    const captures = groupCaptures([
      photo("/c/IMG_4023.CR3", at("2026-05-28T10:00:00Z")),
      photo("/c/IMG_4023.JPG", at("2026-05-28T10:00:00Z")),
      photo("/c/IMG_4024.JPG", at("2026-05-28T10:00:05Z")),
    ]);
    expect(targetNamesOf(planCaptures(captures, 1, choice, {})).names).toEqual([
      "2026-05-28_IMG_4023_1.CR3",
      "2026-05-28_IMG_4023_1.JPG",
      "2026-05-28_IMG_4024_2.JPG",
    ]);
  });

  it("numbers a folder pattern with {seq} after the folders that exist", async () => {
    const folders = { ...choice, renameOn: false, subfolderOn: true, folderPattern: "{date} Game {seq}" };
    const captures = groupCaptures([photo("/c/A.JPG", at("2026-05-28T10:00:00Z")), photo("/c/B.JPG", at("2026-05-29T10:00:00Z"))]);
    const core = createFakeCore();
    const existing = new Set(["2026-05-28 Game 1", "2026-05-28 Game 2", "2026-05-28 Game 3"]);
    core.on("files_ingest_check", (a) => (a.targetNames as string[]).flatMap((n, i) => (existing.has(n) ? [i] : [])));
    const keys = [...new Set(captures.map((c) => folderKeyOf(c, folders, {})))];
    const reps = new Map(captures.map((c) => [folderKeyOf(c, folders, {}), c]));
    const { numbers } = await nextFolderNumbers(
      core.invoke,
      "/d",
      keys.map((key) => ({
        key,
        render: (n) => planCaptures([reps.get(key)!], 1, folders, { folderNumbers: new Map([[key, n]]) })[0].subfolder,
      })),
    );
    expect(targetNamesOf(planCaptures(captures, 1, folders, { folderNumbers: numbers })).names).toEqual([
      "2026-05-28 Game 4/A.JPG",
      "2026-05-29 Game 1/B.JPG",
    ]);
  });
});
