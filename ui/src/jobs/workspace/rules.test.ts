import { describe, expect, it } from "vitest";
import { subject } from "../../screens/jobs/testFixtures";
import {
  badReference,
  band,
  bulkMessage,
  bulkPlan,
  chipCounts,
  clampPosition,
  DEFAULT_THRESHOLDS as T,
  faceState,
  filterRoster,
  footerFaces,
  leaveTarget,
  passesFilter,
  photoSummary,
  rosterHeader,
  savedSelectionFor,
  selectionTeamSlots,
  clampRatio,
  storedRatio,
  FOLDER_SELECTION_PREFIX,
  type SavedFolderSelection,
  rosterSubjects,
  shownFaces,
  startPosition,
  summaries,
  teamScope,
  visiblePhotos,
  type Detection,
} from "./rules";

let nextId = 1;
function det(over: Partial<Detection> = {}): Detection {
  return {
    id: nextId++,
    photo_id: 1,
    bbox_x: 0.1,
    bbox_y: 0.1,
    bbox_w: 0.2,
    bbox_h: 0.2,
    quality: 0.9,
    matched_subject_id: 7,
    matched_subject_name: "Ann",
    match_confidence: 0.5,
    match_source: "auto",
    ocr_number: null,
    ...over,
  };
}

describe("confidence bands and summaries", () => {
  const midpoint = (0.65 + 0.3) / 2;
  it.each([
    [null, null],
    [0.29, null],
    [0.3, "low"],
    [midpoint, "medium"],
    [0.649, "medium"],
    [0.65, "high"],
  ])("band of %s is %s", (value, expected) => {
    expect(band(value, T)).toBe(expected);
  });

  // [faces, review, auto, confirmed, no_tags, has summary]
  const cases: [string, Partial<Detection>[], boolean, boolean, boolean, boolean, boolean][] = [
    ["midpoint auto face", [{ match_confidence: midpoint }], true, false, false, false, true],
    ["auto face under the floor", [{ match_confidence: 0.29 }], false, false, false, true, true],
    ["only rejected faces", [{ match_source: "rejected" }, { match_source: "rejected", matched_subject_id: 8 }], false, false, false, true, true],
    ["no subject at all", [{ matched_subject_id: null }], false, false, false, true, false],
    ["high auto-approved", [{ match_source: "auto_approved", match_confidence: 0.8 }], false, true, false, false, true],
    ["reassigned", [{ match_source: "reassigned", match_confidence: null }], false, false, true, false, true],
    ["jersey only", [{ match_source: "ocr_only", match_confidence: null, ocr_number: "9" }], true, false, false, false, true],
    ["unknown source at the floor", [{ match_source: "manual", match_confidence: 0.3 }], true, false, false, false, true],
    ["unknown source without confidence", [{ match_source: "manual", match_confidence: null }], false, false, false, true, true],
  ];
  it.each(cases)("%s", (_name, faces, review, auto, confirmed, noTags, hasSummary) => {
    const s = photoSummary(faces.map((f) => det(f)), T);
    expect(s !== null).toBe(hasSummary);
    expect(passesFilter(s, "review")).toBe(review);
    expect(passesFilter(s, "auto")).toBe(auto);
    expect(passesFilter(s, "confirmed")).toBe(confirmed);
    expect(passesFilter(s, "no_tags")).toBe(noTags);
  });

  it("draws faces by source and band", () => {
    expect(faceState(det({ match_source: "confirmed", match_confidence: 0.1 }), T)).toBe("matched");
    expect(faceState(det({ match_source: "ocr_only", match_confidence: 0.9 }), T)).toBe("potential");
    expect(faceState(det({ match_source: "auto", match_confidence: 0.7 }), T)).toBe("matched");
    expect(faceState(det({ match_source: "auto_approved", match_confidence: 0.1 }), T)).toBe("matched");
    expect(faceState(det({ match_source: "auto", match_confidence: 0.4 }), T)).toBe("potential");
  });

  it("counts each chip over the photos", () => {
    const photos = [{ id: 1 }, { id: 2 }, { id: 3 }];
    const dets = [det({ photo_id: 1, match_confidence: 0.5 }), det({ photo_id: 2, match_source: "confirmed" })];
    expect(chipCounts(summaries(photos, dets, T))).toEqual({ all: 3, review: 1, auto: 0, confirmed: 1, no_tags: 1 });
  });
});

describe("visible list and position", () => {
  const photos = [{ id: 1 }, { id: 2 }, { id: 3 }];

  it("with auto-advance on, the approved photo leaves and the next slides into its place", () => {
    const before = [det({ photo_id: 1, match_confidence: 0.5 }), det({ photo_id: 2, match_confidence: 0.5 })];
    const list = visiblePhotos(photos, summaries(photos, before, T), "review", new Set());
    expect(list.map((p) => p.id)).toEqual([1, 2]);
    const position = 0;
    const after = [det({ photo_id: 1, match_source: "confirmed" }), before[1]];
    const next = visiblePhotos(photos, summaries(photos, after, T), "review", new Set());
    expect(next[clampPosition(position, next.length)].id).toBe(2);
  });

  it("keeps visited photos in the list while auto-advance is off", () => {
    const after = [det({ photo_id: 1, match_source: "confirmed" }), det({ photo_id: 2, match_confidence: 0.5 })];
    const list = visiblePhotos(photos, summaries(photos, after, T), "review", new Set([1]));
    expect(list.map((p) => p.id)).toEqual([1, 2]);
  });

  it.each([
    [9, 12, 9],
    [9, 5, 4],
    [undefined, 12, 0],
    ["3", 12, 0],
    [-1, 12, 0],
  ])("photoIndex %s of %s photos opens position %s", (index, count, expected) => {
    expect(startPosition(index, count)).toBe(expected);
  });

  it.each([
    [{ origin: "jobs", photoIndex: 2 }, { kind: "path", path: "/jobs/4" }],
    [{ origin: "browse" }, { kind: "history" }],
    [{ origin: "gallery", folder: "/g" }, { kind: "gallery", folder: "/g" }],
    [{ origin: "gallery" }, { kind: "gallery", folder: "/src" }],
    [null, { kind: "path", path: "/browse" }],
  ])("leaving from %j", (state, expected) => {
    expect(leaveTarget(state, 4, "/src")).toEqual(expected);
  });
});

describe("faces shown and the footer", () => {
  it("keeps one face per subject, a decided one first, then the higher confidence", () => {
    const a = det({ matched_subject_id: 1, match_confidence: 0.9 });
    const b = det({ matched_subject_id: 1, match_source: "confirmed", match_confidence: 0.4 });
    const c = det({ matched_subject_id: 2, match_confidence: 0.4 });
    const d = det({ matched_subject_id: 2, match_confidence: 0.6 });
    const e = det({ matched_subject_id: 3, match_confidence: 0.2 });
    const f = det({ matched_subject_id: 4, match_source: "rejected", match_confidence: 0.9 });
    expect(shownFaces([a, b, c, d, e, f], T).map((x) => x.id)).toEqual([b.id, d.id]);
  });

  it.each([
    [[{ match_source: "auto" }], "1 face"],
    [[{ match_source: "auto" }, { match_source: "auto" }], "2 faces"],
    [
      [
        { match_source: "ocr_only", ocr_number: "9", match_confidence: null },
        { match_source: "ocr_only", ocr_number: "9", match_confidence: null, matched_subject_id: 8 },
        { match_source: "rejected", ocr_number: "4", match_confidence: null },
        { match_source: "ocr_only", ocr_number: "12", match_confidence: null },
      ],
      "no faces · jersey #9, #12",
    ],
    [[], "no faces yet"],
  ])("footer %#", (faces, expected) => {
    expect(footerFaces((faces as Partial<Detection>[]).map((f) => det(f)))).toBe(expected);
  });
});

describe("bulk keys", () => {
  it("'a' on two OCR-only siblings approves nothing and asks to pick", () => {
    const x = det({ match_source: "ocr_only", ocr_number: "9", matched_subject_id: 1, match_confidence: null });
    const y = det({ match_source: "ocr_only", ocr_number: "9", matched_subject_id: 2, match_confidence: null });
    const plan = bulkPlan("a", [x, y], [x, y]);
    expect(plan.faces).toEqual([]);
    expect(bulkMessage("a", plan)).toEqual({
      tone: "info",
      text: "Pick the player for the jersey number: approve the one in the photo.",
    });
    expect(bulkPlan("r", [x, y], [x, y]).faces).toHaveLength(2);
  });

  it("acts on undecided faces once per subject and tells what is left", () => {
    const decided = det({ match_source: "auto_approved", matched_subject_id: 1 });
    const open = det({ matched_subject_id: 2 });
    const x = det({ match_source: "ocr_only", ocr_number: "9", matched_subject_id: 3, match_confidence: null });
    const y = det({ match_source: "ocr_only", ocr_number: "9", matched_subject_id: 4, match_confidence: null });
    const plan = bulkPlan("a", [decided, open, x, y], [decided, open, x, y]);
    expect(plan.faces.map((f) => f.id)).toEqual([open.id]);
    expect(bulkMessage("a", plan).text).toBe("Approved 1 match. One jersey number is left to pick.");
  });
});

describe("bad reference banner", () => {
  const faces = (subjectId: number, n: number) =>
    Array.from({ length: n }, () => det({ matched_subject_id: subjectId, match_source: "auto_approved" }));
  it.each([
    [25, 8, true],
    [25, 9, false],
    [24, 0, false],
    [25, 0, true],
  ])("%s against %s shows: %s", (top, second, shows) => {
    const dets = [...faces(1, top), ...faces(2, second), det({ matched_subject_id: 3, match_source: "rejected" })];
    expect(badReference(dets) !== null).toBe(shows);
  });
});

describe("roster", () => {
  const s = (id: number, over: Parameters<typeof subject>[2] = {}) => subject(id, over?.display_name ?? `S${id}`, over);
  const all = [
    s(1, { subcategory_id: 5, category_id: 2 }),
    s(2, { subcategory_id: 5, category_id: 2 }),
    s(3, { subcategory_id: 6, category_id: 2 }),
    s(4, { subcategory_id: null, category_id: 3 }),
    s(5, { subcategory_id: null, category_id: null }),
  ];
  it.each([
    ["no assignments", [], [1, 2, 3, 4, 5], { kind: "subcategory", id: 5 }],
    ["one team player", [1], [1, 2], { kind: "subcategory", id: 5 }],
    ["a category-only player", [4], [4], { kind: "category", id: 3 }],
    ["a player without team", [5], [1, 2, 3, 4, 5], null],
    ["players of two teams", [3, 1], [1, 2, 3], { kind: "subcategory", id: 5 }],
  ])("%s", (_n, assigned, roster, scope) => {
    const a = (assigned as number[]).map((id) => ({ subject_id: id }));
    expect(rosterSubjects(all, a).map((x) => x.id)).toEqual(roster);
    expect(teamScope(all, a)).toEqual(scope);
  });

  it("filters by jersey prefix or text, sorts by number then name", () => {
    const list = [
      s(1, { display_name: "Zed", jersey_number: "10" }),
      s(2, { display_name: "Amy", jersey_number: "2" }),
      s(3, { display_name: "Bob", jersey_number: null, external_id: "X-1" }),
      s(4, { display_name: "Al", jersey_number: null }),
    ];
    expect(filterRoster(list, "").map((x) => x.display_name)).toEqual(["Amy", "Zed", "Al", "Bob"]);
    expect(filterRoster(list, "1").map((x) => x.display_name)).toEqual(["Zed"]);
    expect(filterRoster(list, "x-1").map((x) => x.display_name)).toEqual(["Bob"]);
  });

  it("counts auto faces not yet tagged in the header", () => {
    const shown = [det({ matched_subject_id: 1 }), det({ matched_subject_id: 2 }), det({ matched_subject_id: 3, match_source: "confirmed" })];
    expect(rosterHeader(1, shown, new Set([2]))).toBe("1 tagged · 1 needs review. Hover a face below to approve, reject, or remove.");
  });
});

describe("saved folder selection", () => {
  const store = (entries: Record<string, SavedFolderSelection>) => (key: string) =>
    entries[key.slice(FOLDER_SELECTION_PREFIX.length)] ?? null;
  it.each([
    ["own selection", { "/a/b": { codeSetIds: [1] } }, "/a/b/", [1]],
    ["cascading parent", { "/a": { cascade: true, codeSetIds: [2] } }, "/a/b/c", [2]],
    ["parent without cascade", { "/a": { codeSetIds: [2] } }, "/a/b", null],
    ["the root", { "/": { cascade: true, codeSetIds: [3] } }, "/a", [3]],
  ])("%s", (_n, entries, folder, expected) => {
    expect(savedSelectionFor(folder, store(entries))?.codeSetIds ?? null).toEqual(expected);
  });

  it("walks up at most 64 levels", () => {
    const deep = "/r" + "/d".repeat(70);
    const entries = { "/r": { cascade: true, codeSetIds: [1] } };
    expect(savedSelectionFor(deep, store(entries))).toBeNull();
    expect(savedSelectionFor("/r" + "/d".repeat(64), store(entries))?.codeSetIds).toEqual([1]);
  });
});

describe("photo and roster split", () => {
  it.each([
    [0.1, 1000, 0.25],
    [0.9, 1000, 0.75],
    [0.6, 1000, 0.6],
    [0.75, 600, 0.7],
    [0.5, 200, 0.25],
    [Number.NaN, 1000, 0.57],
  ])("a drag to %s of %s px keeps %s", (ratio, height, expected) => {
    expect(clampRatio(ratio, height)).toBeCloseTo(expected);
  });

  it.each([
    [null, 0.57],
    ["0.4", 0.4],
    ["0.9", 0.57],
    ["wide", 0.57],
  ])("stored %s reads %s", (text, expected) => {
    expect(storedRatio(text)).toBe(expected);
  });
});

describe("team slots of a saved selection", () => {
  it.each([
    [null, []],
    [{ teamSlots: "Wolves" }, []],
    [{ teamSlots: ["Wolves", " ", "Bears"] }, [{ team_name: "Wolves", sort_index: 0 }, { team_name: "Bears", sort_index: 2 }]],
    [{ teamSlots: [{ team_name: "Hawks", sort_index: 3 }, { name: "Owls" }, 5] }, [{ team_name: "Hawks", sort_index: 3 }, { team_name: "Owls", sort_index: 1 }]],
  ])("%j", (selection, expected) => {
    expect(selectionTeamSlots(selection as never)).toEqual(expected);
  });
});

