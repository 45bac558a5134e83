import { describe, expect, it } from "vitest";
import type { CatalogAssetDetail } from "../types";
import { buildEdits, joinList, splitList, startingValues, SUPP_TAG, type EditValues } from "./editFields";

const detail = (meta: Partial<CatalogAssetDetail["meta"]> = {}, asset: Partial<CatalogAssetDetail["asset"]> = {}): CatalogAssetDetail => ({
  asset: {
    id: 7,
    content_hash: "h",
    capture_at: null,
    width: null,
    height: null,
    rating: 3,
    color_label: "red",
    keywords: '["Soccer","Finals"]',
    people: '["Ann Lee"]',
    created_at: "",
    updated_at: "",
    ...asset,
  },
  meta: {
    caption: "Goal!",
    headline: null,
    title: null,
    city: "Denver",
    state: null,
    location: null,
    creator: "Jo Park",
    event: null,
    category: "SPO",
    supp_categories: '["Soccer","","Youth"]',
    personality: null,
    ...meta,
  },
  instances: [],
  preview_path: null,
  pending_edits: 0,
});

const start = startingValues(detail());
const withFields = (fields: Record<string, string>, more: Partial<EditValues> = {}): EditValues => ({
  ...start,
  fields: { ...start.fields, ...fields },
  ...more,
});

describe("the values an edit starts from", () => {
  it("reads the record, lists joined by commas and the slots from the stored list", () => {
    expect(start).toEqual({
      fields: {
        description: "Goal!",
        headline: "",
        title_object_name: "",
        event: "",
        city: "Denver",
        state: "",
        sublocation: "",
        creator: "Jo Park",
        iptc_category: "SPO",
        supp_cat_1: "Soccer",
        supp_cat_2: "",
        supp_cat_3: "Youth",
        keywords: "Soccer, Finals",
        persons: "Ann Lee",
      },
      rating: 3,
      colorLabel: "red",
      suppRest: [],
    });
  });

  it.each([
    ["unreadable JSON", "[oops", "{not json"],
    ["no lists at all", null, null],
    ["a list that is not of texts", "[1,2]", '{"a":1}'],
  ])("starts empty from %s", (_name, keywords, supp) => {
    const v = startingValues(detail({ supp_categories: supp, caption: null }, { keywords, people: null, rating: null, color_label: "" }));
    expect([v.fields.keywords, v.fields.persons, v.fields.supp_cat_1, v.fields.description]).toEqual(["", "", "", ""]);
    expect([v.rating, v.colorLabel]).toEqual([0, null]);
  });
});

describe("splitting a list field", () => {
  it.each([
    ["A, B\nC,,\r\n D ", ["A", "B", "C", "D"]],
    [" , \n ", []],
    ["", []],
    ["One name", ["One name"]],
    ['"Smith, John", Ng', ["Smith, John", "Ng"]],
    [' "Smith, John" \n"Lee, Ann"', ["Smith, John", "Lee, Ann"]],
    ['"The ""Rams"", Denver"', ['The "Rams", Denver']],
    ['6" gun, A', ['6" gun', "A"]],
    ['"never closed, B', ['"never closed', "B"]],
  ])("%j gives %j", (text, list) => expect(splitList(text)).toEqual(list));

  it.each([
    [["Smith, John", "Ng"]],
    [['The "Rams", Denver', "Line\nbreak"]],
    [['"Quoted"', '6" gun', "plain"]],
    [[]],
  ])("a list shown as text splits back into its items: %j", (items) =>
    expect(splitList(joinList(items))).toEqual(items),
  );
});

describe("names that hold a comma", () => {
  const held = startingValues(detail({}, { keywords: '["Smith, John","Finals"]', people: '["Smith, John"]' }));

  it("are shown quoted", () => {
    expect([held.fields.keywords, held.fields.persons]).toEqual(['"Smith, John", Finals', '"Smith, John"']);
  });

  it.each<[string, Record<string, string>, [string, unknown][]]>([
    ["another keyword added: the name stays one value", { keywords: '"Smith, John", Finals, Cup' }, [["keywords", ["Smith, John", "Finals", "Cup"]]]],
    ["a person typed in quotes", { persons: '"Smith, John", "Lee, Ann"' }, [["persons", ["Smith, John", "Lee, Ann"]]]],
    ["a creator typed in quotes", { creator: '"Park, Jo"' }, [["creator", ["Park, Jo"]]]],
  ])("%s", (_name, fields, edits) =>
    expect(buildEdits(held, { ...held, fields: { ...held.fields, ...fields } }).map((e) => [e.field_id, e.value])).toEqual(edits),
  );
});

describe("the edits of a save", () => {
  it.each<[string, EditValues, unknown[]]>([
    ["nothing changed", start, []],
    ["a field typed back to its start", withFields({ city: "Denver" }), []],
    [
      "only Supp Cat 2: one edit with every non-empty slot",
      withFields({ supp_cat_2: " Finals " }),
      [{ field_id: "supp_categories", label: "Supp Categories", tag: SUPP_TAG, value: ["Soccer", "Finals", "Youth"], is_list: true }],
    ],
    [
      "a slot emptied: the list keeps the others",
      withFields({ supp_cat_1: "  " }),
      [{ field_id: "supp_categories", label: "Supp Categories", tag: SUPP_TAG, value: ["Youth"], is_list: true }],
    ],
    [
      "a slot edited on a list of five: the two past the slots are kept",
      { ...withFields({ supp_cat_2: "Finals" }), suppRest: ["Cup", "Away"] },
      [{ field_id: "supp_categories", label: "Supp Categories", tag: SUPP_TAG, value: ["Soccer", "Finals", "Youth", "Cup", "Away"], is_list: true }],
    ],
    [
      "keywords cleared: an empty list",
      withFields({ keywords: "" }),
      [{ field_id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", value: [], is_list: true }],
    ],
    [
      "keywords over commas and line breaks",
      withFields({ keywords: "Soccer,\nFinals , State Cup\n\n" }),
      [{ field_id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", value: ["Soccer", "Finals", "State Cup"], is_list: true }],
    ],
    [
      "a caption: the trimmed text",
      withFields({ description: "  Late winner \n" }),
      [{ field_id: "description", label: "Description / Caption", tag: "XMP-dc:Description", value: "Late winner", is_list: false }],
    ],
    [
      "the creator is sent as a list",
      withFields({ creator: "Jo Park, Sam Ng" }),
      [{ field_id: "creator", label: "Creator", tag: "XMP-dc:Creator", value: ["Jo Park", "Sam Ng"], is_list: true }],
    ],
    [
      "the rating cleared",
      { ...start, rating: 0 },
      [{ field_id: "rating", label: "Rating", tag: "", value: 0, is_list: false }],
    ],
    [
      "no colour label",
      { ...start, colorLabel: null },
      [{ field_id: "color_label", label: "Color Label", tag: "", value: null, is_list: false }],
    ],
  ])("%s", (_name, current, edits) => expect(buildEdits(start, current)).toEqual(edits));

  it("sends fields in table order, then the slots, the rating and the colour label", () => {
    const current = withFields(
      { persons: "Ann Lee, Bo", supp_cat_1: "Youth", description: "x", headline: "H" },
      { rating: 5, colorLabel: "blue" },
    );
    expect(buildEdits(start, current).map((e) => [e.field_id, e.value])).toEqual([
      ["description", "x"],
      ["headline", "H"],
      ["persons", ["Ann Lee", "Bo"]],
      ["supp_categories", ["Youth", "Youth"]],
      ["rating", 5],
      ["color_label", "blue"],
    ]);
  });
});
