import { describe, expect, it } from "vitest";
import { FIELD_CATALOGUE, FIELD_GROUPS } from "./fieldCatalogue";
import {
  buildFieldList,
  currentValues,
  readTagsFor,
  dateCameraTokens,
  folderTemplateFields,
  needsPerPhotoPass,
  photoContext,
  resolveValue,
  type EditorValues,
} from "./resolve";

const state = (values: Record<string, string>, mode: EditorValues["mode"] = {}): EditorValues => ({
  values,
  apply: Object.fromEntries(Object.keys(values).map((k) => [k, true])),
  mode,
});

describe("field catalogue", () => {
  it("holds 68 unique fields, each in a known group, in group order", () => {
    expect(FIELD_CATALOGUE).toHaveLength(68);
    expect(new Set(FIELD_CATALOGUE.map((f) => f.id)).size).toBe(68);
    const order = FIELD_GROUPS.map((g) => g.id);
    const seen = FIELD_CATALOGUE.map((f) => order.indexOf(f.group));
    expect(seen.every((g) => g >= 0)).toBe(true);
    expect([...seen].sort((a, b) => a - b)).toEqual(seen);
    expect(FIELD_CATALOGUE.filter((f) => f.camera)).toHaveLength(10);
    expect(FIELD_CATALOGUE.filter((f) => f.slot).map((f) => f.slot)).toEqual([1, 2, 3]);
  });
});

describe("resolveValue", () => {
  it.each([
    ["persons", "a, , B,b ,  c", null, "a, B, c"],
    ["keywords", "{person_name}, Final, {yr4}", { yr4: "2024" }, "Final, 2024"],
    ["persons", "{person_name}", null, ""],
    ["headline", "Game  on {person_name} , {yr4}!", { yr4: "2024" }, "Game on, 2024!"],
    ["headline", "plain  text ", null, "plain  text "],
    ["headline", "{Odd} {a|b} {filename}", { filename: "x.jpg", "a|b": "no" }, "{Odd} x.jpg"],
  ])("%s %j", (id, value, ctx, want) => {
    expect(resolveValue(id, value, ctx)).toBe(want);
  });
});

describe("buildFieldList", () => {
  it("appends a list field to the photo's items without doubling a name", () => {
    const s = state({ persons: "{person_name}, Ana Ruiz" });
    const list = buildFieldList(s, {}, { persons: "ana ruiz, Bo Li" });
    expect(list).toEqual([{ tag: "XMP-iptcExt:PersonInImage", value: "ana ruiz, Bo Li", list: true }]);
  });

  it("replace writes just the value and marks the field for the folder template", () => {
    const s = state({ persons: "{person_name}, Ana Ruiz" }, { persons: "replace" });
    expect(buildFieldList(s, {}, { persons: "Bo Li" })[0]!.value).toBe("Ana Ruiz");
    expect(folderTemplateFields(s)).toEqual({ persons: "{person_name}, Ana Ruiz" });
  });

  it("keeps a non-list field's current text when an appended tag token renders blank", () => {
    const s = state({ headline: "{team}" });
    expect(buildFieldList(s, {}, { headline: "Old" })[0]!.value).toBe("Old");
    expect(buildFieldList({ ...s, mode: { headline: "replace" } }, {}, { headline: "Old" })[0]!.value).toBe("");
  });

  it("never sends a blank camera field or protect tag", () => {
    const s = state({ make: "", pm_tag: " ", model: "X100" });
    expect(buildFieldList(s)).toEqual([{ tag: "IFD0:Model", value: "X100", list: false }]);
  });

  it("merges slot fields into one list entry at the first slot's place", () => {
    const s = state({ headline: "H", supp_cat_1: "Alpha", supp_cat_2: "", supp_cat_3: "Gamma", city: "Oslo" });
    expect(buildFieldList(s)).toEqual([
      { tag: "XMP-photoshop:Headline", value: "H", list: false },
      { tag: "XMP-photoshop:SupplementalCategories", value: "Alpha, Gamma", list: true },
      { tag: "XMP-photoshop:City", value: "Oslo", list: false },
    ]);
  });

  it("writes only checked fields", () => {
    const s: EditorValues = { values: { headline: "H", city: "Oslo" }, apply: { city: true }, mode: {} };
    expect(buildFieldList(s).map((e) => e.tag)).toEqual(["XMP-photoshop:City"]);
  });
});

describe("per-photo pass", () => {
  it.each([
    [{ headline: "Plain" }, {}, false],
    [{ headline: "{filename}" }, {}, true],
    [{ persons: "Ana" }, {}, true],
    [{ persons: "Ana" }, { persons: "replace" as const }, false],
    [{ headline: "{team}" }, { headline: "replace" as const }, false],
  ])("%j %j → %s", (values, mode, want) => {
    expect(needsPerPhotoPass(state(values, mode))).toBe(want);
  });
});

describe("date and camera tokens", () => {
  it("derives every date token from the capture time", () => {
    const ctx = dateCameraTokens("/p/IMG_0001.CR3", { datetime_original: "2024:03:05 10:00:00", serial_number: " 123 " }, new Date(2026, 0, 2));
    expect(ctx).toMatchObject({
      filename: "IMG_0001.CR3",
      filename_no_ext: "IMG_0001",
      camera_serial: "123",
      capture_date: "03/05/2024",
      capture_date_iso: "2024-03-05",
      yr4: "2024",
      yr2: "24",
      month: "03",
      day2: "05",
      day: "5",
      month_name: "March",
      imap: "March",
      month3: "Mar",
      dow: "Tuesday",
      dow3: "Tue",
      today_iso: "2026-01-02",
    });
  });

  it.each([
    [".hidden", ".hidden"],
    ["noext", "noext"],
    ["a.b.jpg", "a.b"],
  ])("filename_no_ext of %s", (name, want) => {
    expect(dateCameraTokens(`/x/${name}`, {}).filename_no_ext).toBe(want);
  });

  it("leaves date tokens empty without a capture time, so a copy target resolves blank", () => {
    const ctx = dateCameraTokens("/x/a.jpg", { datetime_original: "" });
    expect(ctx.capture_date_iso).toBeUndefined();
    const s = state({ date_created: "{capture_date_iso}" });
    expect(buildFieldList(s, ctx, {})[0]!.value).toBe("");
  });

  it("fills this photo's IPTC tokens from its current values, falling back tag by tag", () => {
    const current = currentValues({ "XMP-dc:Description": "", "IPTC:Caption-Abstract": "From IIM", "XMP-photoshop:City": "Oslo" });
    const ctx = photoContext("/x/a.jpg", current, { exif_b: "Home" });
    expect(ctx.iptc_description).toBe("From IIM");
    expect(ctx.iptc_city).toBe("Oslo");
    expect(resolveValue("headline", "{iptc_city} {exif_b}", ctx)).toBe("Oslo Home");
  });
});

describe("current values of enumerated fields", () => {
  it("asks for raw codes and keeps the written spelling, so append writes no print text back", () => {
    const tags = readTagsFor();
    expect(tags).toContain("XMP-photoshop:Urgency#");
    expect(tags).toContain("XMP-plus:ModelReleaseStatus#");
    expect(tags).not.toContain("XMP-photoshop:Urgency");
    const current = currentValues({ "XMP-xmpRights:Marked": "true", "XMP-photoshop:Urgency": "5", "XMP-getty:CallForImage": "yes" });
    expect([current.rights_marked, current.urgency, current.getty_call_for_image]).toEqual(["True", "5", "Yes"]);
  });
});
