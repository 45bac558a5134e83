import { describe, expect, it } from "vitest";
import type { CloudPhoto } from "../../cloud/types";
import { cloudPhoto, person } from "../../test/cloudRecords";
import {
  changedFields,
  isDirty,
  mayLeave,
  photoNames,
  photoTitle,
  rosterMatches,
  saveMetadata,
  splitNames,
  steppedIndex,
  togglePersonShown,
  workingCopy,
  type WorkingCopy,
} from "./viewerLogic";

const edited = (photo: CloudPhoto, edits: Partial<WorkingCopy>): WorkingCopy => ({ ...workingCopy(photo), ...edits });

describe("the working copy", () => {
  it("edits every field as a text, anything else as empty", () => {
    const photo = cloudPhoto({ headline: "Final", city: 42 as unknown as string, keywords: null });
    const copy = workingCopy(photo);
    expect(copy.headline).toBe("Final");
    expect(copy.city).toBe("");
    expect(copy.keywords).toBe("");
    expect(Object.keys(copy)).toHaveLength(30);
  });
});

describe("what a save sends", () => {
  const photo = cloudPhoto({ headline: "Final", city: "Denver", keywords: "a, b" });
  const cases: [string, Partial<WorkingCopy>, Record<string, string | null>][] = [
    ["nothing changed", {}, {}],
    ["Headline cleared", { headline: "" }, { headline: null }],
    ["Headline blanked with spaces", { headline: "   " }, { headline: null }],
    ["a text typed into an empty field, kept as typed", { event: " Cup " }, { event: " Cup " }],
    ["only spaces in an empty field", { event: "  " }, {}],
    ["two fields", { city: "Boulder", copyright: "© Ann" }, { city: "Boulder", copyright: "© Ann" }],
    ["a field set back to what it was", { city: "Denver" }, {}],
  ];
  it.each(cases)("%s", (_, edits, sent) => {
    const copy = edited(photo, edits);
    expect(changedFields(photo, copy)).toEqual(sent);
    expect(isDirty(photo, copy)).toBe(Object.keys(sent).length > 0);
  });

  it("sends the photo id and the changed fields, and answers the service's photo", async () => {
    const calls: [string, unknown][] = [];
    const reply = cloudPhoto({ headline: null, updated_at: "2026-01-01T00:00:00Z" });
    const ok = await saveMetadata(
      async <T,>(name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        return reply as T;
      },
      photo,
      edited(photo, { headline: "" }),
    );
    expect(calls).toEqual([["cloud_update_photo", { photoId: "p1", fields: { headline: null } }]]);
    expect(ok).toEqual({ ok: true, photo: reply });

    const failed = await saveMetadata(
      async () => {
        throw "Cloud request failed (500 Internal Server Error)";
      },
      photo,
      edited(photo, { city: "x" }),
    );
    expect(failed).toEqual({ ok: false, error: "Cloud request failed (500 Internal Server Error)" });
  });
});

describe("leaving a photo", () => {
  const cases: [string, boolean, boolean | null, boolean, number][] = [
    // label, dirty, save answers (null: never asked), may leave, saves
    ["clean: goes without saving", false, null, true, 0],
    ["unsaved and the save works", true, true, true, 1],
    ["unsaved and the save fails: stays", true, false, false, 1],
  ];
  it.each(cases)("%s", async (_, dirty, answer, leaves, saves) => {
    let count = 0;
    const save = async () => {
      count += 1;
      return answer ?? true;
    };
    expect(await mayLeave(dirty, save)).toBe(leaves);
    expect(count).toBe(saves);
  });

  // Changes looked at anew after each save: text typed while one was out.
  const again: [string, boolean[], number, boolean][] = [
    // label, save answers, changes found before each save (then none), may leave
    ["typed during the save: saved again, then goes", [true, true], 2, true],
    ["the second save fails: stays", [true, false], 2, false],
    ["clean from the start", [], 0, true],
  ];
  it.each(again)("%s", async (_, answers, unsavedTimes, leaves) => {
    let looks = 0;
    let saves = 0;
    const dirty = () => looks++ < unsavedTimes;
    const save = async () => answers[saves++] ?? true;
    expect(await mayLeave(dirty, save)).toBe(leaves);
    expect(saves).toBe(answers.length);
  });
});

describe("names", () => {
  const cases: [string, Partial<CloudPhoto>, string[]][] = [
    ["none", {}, []],
    ["split, trimmed, empties dropped", { approved_people: " Ann Lee ,, Bo  " }, ["Ann Lee", "Bo"]],
    [
      "all three lists, each name once whatever its case, sorted",
      { approved_people: "zed, Ann Lee", persons_shown: "ann lee, Émile", xmp_persons: "Bo,ZED" },
      ["Ann Lee", "Bo", "Émile", "zed"],
    ],
  ];
  it.each(cases)("%s", (_, fields, names) => {
    expect(photoNames(cloudPhoto(fields))).toEqual(names);
  });

  it("splits only texts", () => {
    expect(splitNames(null)).toEqual([]);
    expect(splitNames("a,b")).toEqual(["a", "b"]);
  });

  it("titles a photo by its display name, then its file names", () => {
    expect(photoTitle(cloudPhoto({ display_name: "D", photo_filename: "F", original_filename: "O" }))).toBe("D");
    expect(photoTitle(cloudPhoto({ display_name: "", photo_filename: "F", original_filename: "O" }))).toBe("F");
    expect(photoTitle(cloudPhoto({ original_filename: "O" }))).toBe("O");
  });
});

describe("the roster search", () => {
  const roster = [
    person({ person_id: "a", name: "Ann Lee", jersey_number: "12" }),
    person({ person_id: "b", name: "Bo Berg", jersey_number: "71" }),
    person({ person_id: "c", name: "  ", jersey_number: "12" }),
    person({ person_id: "d", name: null, jersey_number: "3" }),
    person({ person_id: "e", name: "Cleo 12", jersey_number: "A1" }),
  ];
  const cases: [string, string, string[]][] = [
    ["empty: everyone with a name", "", ["a", "b", "e"]],
    ["part of a name, any case", " LEE ", ["a"]],
    ["a jersey number exactly", "71", ["b"]],
    ["a jersey or a name holding it", "12", ["a", "e"]],
    ["a jersey in another case", "a1", ["e"]],
    ["part of a jersey is no match", "7", []],
    ["a person without a name never", "3", []],
    ["nobody", "zz", []],
  ];
  it.each(cases)("%s", (_, query, ids) => {
    expect(rosterMatches(roster, query).map((p) => p.person_id)).toEqual(ids);
  });
});

describe("clicking a roster person", () => {
  const cases: [string, string, string, string][] = [
    ["added to an empty field", "", "Ann Lee", "Ann Lee"],
    ["appended", "Bo", "Ann Lee", "Bo, Ann Lee"],
    ["removed whatever its case", "Bo, ann lee, Cleo", "Ann Lee", "Bo, Cleo"],
    ["only the first occurrence removed", "Ann Lee,Bo,ANN LEE", "Ann Lee", "Bo, ANN LEE"],
  ];
  it.each(cases)("%s", (_, before, name, after) => {
    expect(togglePersonShown(before, name)).toBe(after);
  });
});

describe("stepping through the photos", () => {
  const cases: [number, number, number, number][] = [
    [0, -1, 3, 0],
    [0, 1, 3, 1],
    [2, 1, 3, 2],
    [1, -1, 3, 0],
  ];
  it.each(cases)("from %i by %i of %i", (index, delta, count, to) => {
    expect(steppedIndex(index, delta, count)).toBe(to);
  });
});
