import { describe, expect, it } from "vitest";
import type { PhotoIptcTag } from "../photos/tagRoutines";
import { clearReport, codeToggleCall, dirtyIds, mergeReread, saveFields } from "./photoPanel";

const tag = (t: Partial<PhotoIptcTag>): PhotoIptcTag => ({
  id: 1,
  file_path: "/f/a.jpg",
  tag_kind: "common_code",
  roster_id: null,
  roster_code: null,
  subject_id: null,
  source: "quick_tag",
  roster_version_id: null,
  frozen_json: null,
  hide_number: false,
  qualifier: null,
  ...t,
});

describe("the panel's edits", () => {
  const baseline = { headline: "Old", persons: "Ada Brook", supp_cat_1: "SOC", supp_cat_2: "" };

  it("only edited fields are unsaved and written; photo tokens are filled in", () => {
    const values = { ...baseline, headline: "{filename} winner", supp_cat_2: "NCAA" };
    expect(dirtyIds(values, baseline)).toEqual(["headline", "supp_cat_2"]);
    expect(saveFields(values, baseline, { filename: "a.jpg" })).toEqual([
      { tag: "XMP-photoshop:Headline", value: "a.jpg winner", list: false },
      // A slot edit writes the shared tag with every slot.
      { tag: expect.any(String), value: "SOC, NCAA", list: true },
    ]);
    expect(saveFields(baseline, baseline, {})).toEqual([]);
  });

  it("a re-read takes the file's new values but keeps what the user typed", () => {
    const values = { ...baseline, headline: "Typed" };
    const fresh = { headline: "From file", persons: "Ada Brook, Ben Cole" };
    const next = mergeReread(values, baseline, fresh);
    expect(next.values.headline).toBe("Typed");
    expect(next.values.persons).toBe("Ada Brook, Ben Cole");
    expect(dirtyIds(next.values, next.baseline)).toEqual(["headline"]);
  });
});

describe("a code toggle", () => {
  it.each([
    ["removes a held code, ignoring case", [tag({ id: 4, roster_code: "TD" })], "td", { name: "photo_iptc_tags_remove", args: { id: 4 } }],
    [
      "adds a missing code with its five columns frozen",
      [tag({ id: 4, tag_kind: "csv_roster", roster_code: "td" })],
      " TD ",
      {
        name: "photo_iptc_tags_add_common_code",
        args: { filePath: "/f/a.jpg", code: "td", source: "quick_tag", frozenJson: '["scores for the Wolves","","","",""]' },
      },
    ],
  ])("%s", (_name, tags, code, expected) => {
    expect(codeToggleCall(tags, "/f/a.jpg", code, ["scores for the Wolves"])).toEqual(expected);
  });
});

describe("Clear fields", () => {
  it.each<[string, number | Error, PhotoIptcTag[], string[]]>([
    ["reports the purge", 3, [tag({ tag_kind: "rejected_subject", subject_id: 5 })], ["Tags cleared (v3): 3 removed", "Fields cleared — Save to write"]],
    ["reports survivors", 2, [tag({}), tag({ id: 2, tag_kind: "csv_roster" })], ["2 tag rows survived the purge"]],
    [
      "reports an old backend",
      new Error("command photo_iptc_tags_purge_for_file not found"),
      [],
      ["Tag purge unavailable — the app needs a restart to pick up the new backend (command photo_iptc_tags_purge_for_file not found)"],
    ],
  ])("%s", (_name, removed, after, texts) => {
    expect(clearReport(removed, after).map((m) => m.text)).toEqual(texts);
  });
});
