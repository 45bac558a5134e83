import { describe, expect, it } from "vitest";
import { applyLoaded, collectExportFields, loadedNotice, mapXmpTags } from "./xmpPresets";

describe("mapXmpTags", () => {
  it("takes the main tag, else the fallback, with empty values kept as checked blanks", () => {
    expect(
      mapXmpTags({
        "XMP-dc:Title": "",
        "IPTC:ObjectName": "Final",
        "XMP-photoshop:Headline": "",
        "XMP-photoshop:City": "Unknown ()",
        "XMP-dc:Subject": "a, b, c",
        "System:FileName": "x.xmp",
      }),
    ).toEqual({ title_object_name: "Final", headline: "", city: "", keywords: "a, b, c" });
  });

  it("gives each slot its item of the shared tag", () => {
    expect(mapXmpTags({ "XMP-photoshop:SupplementalCategories": "One , Two" })).toEqual({
      supp_cat_1: "One",
      supp_cat_2: "Two",
      supp_cat_3: "",
    });
  });

  it.each([
    [{ Personality: "Ana" }, { persons: "Ana" }],
    [{ "XMP-MicrosoftPhoto:LastKeywordXMP": "Bo", "XMP-iptcExt:PersonInImage": "" }, { persons: "Bo" }],
    [{ "XMP-iptcExt:PersonInImage": "Cy", Personality: "Ana" }, { persons: "Cy" }],
    [{ Personality: "" }, {}],
  ])("aliases fill fields still unset: %j", (tags, want) => {
    expect(mapXmpTags(tags)).toEqual(want);
  });

  it("turns numbers and booleans into text", () => {
    expect(mapXmpTags({ "XMP-photoshop:Urgency": 5, "XMP-xmpRights:Marked": true })).toEqual({ urgency: "5", rights_marked: "true" });
  });
});

describe("loadedNotice", () => {
  it.each([
    [{ city: "Oslo", headline: "H" }, "Loaded 2 fields from p.xmp. Save As… keeps it as a template."],
    [{ city: "" }, "Loaded 1 field from p.xmp, all blank, so Apply clears it. Save As… keeps it as a template."],
    [{ city: "", headline: "" }, "Loaded 2 fields from p.xmp, all blank, so Apply clears them. Save As… keeps it as a template."],
    [{ city: "", headline: "H", event: "E" }, "Loaded 3 fields from p.xmp, 1 of them blank, so Apply clears those. Save As… keeps it as a template."],
  ])("%j", (fields, want) => {
    expect(loadedNotice(fields, "p.xmp")).toBe(want);
  });
});

describe("applyLoaded", () => {
  const state = { values: { city: "Oslo", event: "Cup" }, apply: { city: true, event: true }, mode: {} };
  it("replace clears the form first; merge keeps fields the file does not carry", () => {
    expect(applyLoaded(state, { event: "" }, "replace")).toEqual({ values: { event: "" }, apply: { event: true }, mode: {} });
    expect(applyLoaded(state, { event: "" }, "merge").values).toEqual({ city: "Oslo", event: "" });
  });
});

describe("collectExportFields", () => {
  it("keeps ticked blanks, skips the several-values placeholder and fills missing slots with blanks", () => {
    const fields = collectExportFields({
      values: { city: "North", headline: "", event: "<multiple>", supp_cat_1: "A", supp_cat_3: "C", keywords: "x, y" },
      apply: { city: true, headline: true, event: true, supp_cat_1: true, supp_cat_3: true, keywords: true, country: false },
      mode: {},
    });
    expect(fields).toEqual([
      { tag: "XMP-photoshop:Headline", value: "", list: false },
      { tag: "XMP-dc:Subject", value: "x, y", list: true },
      { tag: "XMP-photoshop:SupplementalCategories", value: "A, , C", list: true },
      { tag: "XMP-photoshop:City", value: "North", list: false },
    ]);
  });
});
