import { describe, expect, it } from "vitest";
import {
  DEFAULT_PERSONS_SETTINGS,
  addSequence,
  hasSequence,
  hasToken,
  metadataTokensOf,
  personsSettingsFrom,
  personsValue,
  removeSequence,
  render,
  type NamingPhoto,
  type RenderContext,
} from "./pattern";

// Thursday 2026-05-28 14:05:09 on the camera's clock.
const CAPTURE = Date.UTC(2026, 4, 28, 14, 5, 9) / 1000;

const photo: NamingPhoto = {
  file_path: "/cards/ Game Day /IMG_4023.CR3",
  file_name: "IMG_4023.CR3",
  extension: "cr3",
  capture_at: CAPTURE,
  capture_subsec_ms: 42,
  modified_at: CAPTURE + 3600,
};

const meta = {
  "XMP-photoshop:Headline": "Final: Home 2/3 Away",
  "XMP-dc:Title": "Title*?",
  "XMP-dc:Description": "  Two   spaces\tand\r\nlines\u0007. ",
  "XMP-photoshop:Credit": "Jo <Credit>",
  "XMP-photoshop:Source": "Wire|Desk",
  "XMP-dc:Rights": '"Rights"',
  "XMP-dc:Creator": "Ann Lee",
  "XMP-photoshop:Instructions": "No\\Sales",
  "XMP-photoshop:CaptionWriter": "CW",
  "XMP-photoshop:TransmissionReference": "JOB-7",
  "XMP-photoshop:City": "Denver",
  "XMP-photoshop:State": "CO",
  "XMP-photoshop:Country": "USA...",
  "XMP-iptcExt:PersonInImage": "Zoë O'Neil, Mary Ann Smith",
  "IFD0:Make": "Canon",
  "IFD0:Model": "Canon EOS R5",
  "ExifIFD:LensModel": "RF70-200mm F2.8",
  "ExifIFD:ISO": "3200",
  "ExifIFD:SerialNumber": "0123",
  "ExifIFD:ExposureTime": "1/1000",
  "ExifIFD:FNumber": "2.8",
  "ExifIFD:FocalLength": "200.0 mm",
  "ExifIFD:SubSecTimeOriginal": "7",
};

const ctx: RenderContext = {
  photo,
  rating: 4,
  colorLabel: "red",
  seq: 7,
  seqDigits: 3,
  meta,
  now: new Date(2027, 1, 3, 12, 0, 0),
};

const one = (pattern: string, c: RenderContext = ctx) => render(pattern, c, false);

describe("render", () => {
  it.each([
    ["{date}", "2026-05-28"],
    ["{datetime}", "20260528_140509"],
    ["{year4}", "2026"],
    ["{year2}", "26"],
    ["{month}", "05"],
    ["{day}", "28"],
    ["{month_name}", "May"],
    ["{month3}", "May"],
    ["{dow}", "Thursday"],
    ["{dow3}", "Thu"],
    ["{capture_date}", "05-28-2026"],
    ["{time}", "140509"],
    ["{timems}", "140509042"],
    ["{hour}", "14"],
    ["{minute}", "05"],
    ["{second}", "09"],
    ["{ms}", "042"],
    ["{seq}", "007"],
    ["{todayyear4}", "2027"],
    ["{todayyear2}", "27"],
    ["{todaymonth0}", "02"],
    ["{todayday0}", "03"],
    ["{name}", "IMG_4023"],
    ["{ext}", "cr3"],
    ["{rating}", "4"],
    ["{color}", "red"],
    ["{folder}", "Game Day"],
    ["{camera}", "Canon EOS R5"],
    ["{persons}", "Zoe_ONeil, Mary_Ann_Smith"],
    ["{headline}", "Final- Home 2-3 Away"],
    ["{title}", "Title"],
    ["{description}", "Two spaces and lines"],
    ["{credit}", "Jo Credit"],
    ["{source}", "WireDesk"],
    ["{copyright}", "Rights"],
    ["{creator}", "Ann Lee"],
    ["{instructions}", "No-Sales"],
    ["{writer}", "CW"],
    ["{jobid}", "JOB-7"],
    ["{city}", "Denver"],
    ["{state}", "CO"],
    ["{country}", "USA"],
    ["{make}", "Canon"],
    ["{model}", "Canon EOS R5"],
    ["{lens}", "RF70-200mm F2.8"],
    ["{iso}", "3200"],
    ["{serial}", "0123"],
    ["{shutter}", "1-1000"],
    ["{aperture}", "2.8"],
    ["{focal}", "200.0 mm"],
  ])("%s gives %s", (pattern, expected) => {
    expect(one(pattern)).toBe(expected);
  });

  it.each([
    ["{head}", "{headline}"],
    ["{fldr}", "{folder}"],
    ["{cwrt}", "{writer}"],
    ["{seqn}", "{seq}"],
    ["{credit_line}", "{credit}"],
    ["{jobname}", "{jobid}"],
    ["{minutes}", "{minute}"],
    ["{min}", "{minute}"],
    ["{seconds}", "{second}"],
    ["{sec}", "{second}"],
    ["{milliseconds}", "{ms}"],
    ["{msec}", "{ms}"],
    ["{subsec}", "{ms}"],
    ["{yr4}", "{year4}"],
    ["{year}", "{year4}"],
    ["{iptcyear4}", "{year4}"],
    ["{yr2}", "{year2}"],
    ["{iptcyear2}", "{year2}"],
    ["{iptcmonth0}", "{month}"],
    ["{day2}", "{day}"],
    ["{iptcday0}", "{day}"],
    ["{capture_date_iso}", "{date}"],
    ["{filename_no_ext}", "{name}"],
    ["{camera_serial}", "{serial}"],
    ["{imap}", "{month_name}"],
  ])("alias %s reads as %s", (alias, canonical) => {
    expect(one(alias)).toBe(one(canonical));
  });

  it("names the edge cases of the language", () => {
    expect(render("{foo:bar}_{seq}", ctx)).toBe("{foo:bar}_007.cr3");
    expect(render("{seq:4}", { ...ctx, seqDigits: 2 })).toBe("0007.cr3");
    expect(render("{seq}", { ...ctx, seqDigits: 0 })).toBe("7.cr3");
    expect(render("{shutter}", ctx)).toBe("1-1000.cr3");
    // An extension already rendered is kept; a trailing dot is not one.
    expect(render("{name}.jpg", ctx)).toBe("IMG_4023.jpg");
    expect(render("{name}.", ctx)).toBe("IMG_4023..cr3");
    expect(render("{date}/{name}", ctx, false)).toBe("2026-05-28/IMG_4023");
  });

  it("takes the sub-second tag when the row has no milliseconds", () => {
    const c = { ...ctx, photo: { ...photo, capture_subsec_ms: null } };
    expect(one("{ms}", c)).toBe("700");
    expect(one("{timems}", { ...c, meta: {} })).toBe("140509000");
    expect(one("{ms}", { ...c, meta: {} })).toBe("");
  });

  it("falls back to the modification time in local time, summer time included", () => {
    // The test script pins the zone; this case means nothing in UTC.
    expect(process.env.TZ).toBe("America/Denver");
    const winter = Date.UTC(2026, 0, 1, 3, 30, 0) / 1000; // 20:30 MST the day before
    const summer = Date.UTC(2026, 6, 1, 3, 0, 0) / 1000; // 21:00 MDT the day before
    const at = (modified_at: number | null) => ({
      ...ctx,
      photo: { ...photo, capture_at: null, capture_subsec_ms: null, modified_at },
    });
    expect(one("{date} {time} {dow}", at(winter))).toBe("2025-12-31 203000 Wednesday");
    expect(one("{date} {time}", at(summer))).toBe("2026-06-30 210000");
    expect(one("{date}|{time}|{timems}|{name}", at(null))).toBe("|||IMG_4023");
  });

  it("reads camera make and model as one name", () => {
    const cam = (make: string, model: string) =>
      one("{camera}", { ...ctx, meta: { "IFD0:Make": make, "IFD0:Model": model } });
    expect(cam("NIKON CORPORATION", "NIKON Z 9")).toBe("NIKON CORPORATION NIKON Z 9");
    expect(cam("Nikon", "NIKON Z 9")).toBe("NIKON Z 9");
    expect(cam("Sony", "")).toBe("Sony");
    expect(cam("", "ILCE-1")).toBe("ILCE-1");
  });
});

describe("persons", () => {
  const four = "Ann Lee, Bo Chen, Cy Diaz, Di Evans";
  it("cuts after the maximum and counts the rest", () => {
    expect(personsValue(four, DEFAULT_PERSONS_SETTINGS)).toBe(
      "Ann_Lee, Bo_Chen, Cy_Diaz, 1",
    );
    expect(personsValue(four, { ...DEFAULT_PERSONS_SETTINGS, max: 0 })).toBe(
      "Ann_Lee, Bo_Chen, Cy_Diaz, Di_Evans",
    );
    expect(personsValue(" , ‘Ed’ ,.-_ , José", DEFAULT_PERSONS_SETTINGS)).toBe("Ed, Jose");
  });

  it.each([
    [{ nameSep: "-", personSep: "+", max: "2" }, { nameSep: "-", personSep: "+", max: 2 }],
    [{ nameSep: "", personSep: "____", max: "21" }, DEFAULT_PERSONS_SETTINGS],
    [{ nameSep: "/", personSep: "a:b", max: "2.5" }, DEFAULT_PERSONS_SETTINGS],
    [{ nameSep: "*", personSep: "|", max: "-1" }, DEFAULT_PERSONS_SETTINGS],
    [{ nameSep: null, personSep: null, max: "20" }, { ...DEFAULT_PERSONS_SETTINGS, max: 20 }],
    [{ max: "0" }, { ...DEFAULT_PERSONS_SETTINGS, max: 0 }],
    [{ max: "abc" }, DEFAULT_PERSONS_SETTINGS],
  ])("settings %j read as %j", (stored, expected) => {
    expect(personsSettingsFrom(stored)).toEqual(expected);
  });
});

describe("pattern helpers", () => {
  it.each([
    ["{date}_{name}", "{date}_{name}_{seq}"],
    ["", "{seq}"],
    ["{name}  ", "{name}_{seq}"],
    ["{name}-", "{name}-{seq}"],
    ["{date}/", "{date}/{seq}"],
    ["{name}.", "{name}.{seq}"],
    ["{name}_{SEQ:3}", "{name}_{SEQ:3}"],
  ])("add sequence to %j gives %j", (pattern, expected) => {
    expect(addSequence(pattern)).toBe(expected);
  });

  it.each([
    ["{date}_{name}_{seq}", "{date}_{name}"],
    ["{seq:3}-{name}", "{name}"],
    ["{name} {seqn}.x{Seq}", "{name}.x"],
    ["{name}", "{name}"],
  ])("remove sequence from %j gives %j", (pattern, expected) => {
    expect(removeSequence(pattern)).toBe(expected);
  });

  it("finds tokens, sequences and metadata tokens", () => {
    expect(hasToken("plain")).toBe(false);
    expect(hasToken("a{x}")).toBe(true);
    expect(hasSequence("{SeqN:2}")).toBe(true);
    expect(hasSequence("{sequence}")).toBe(false);
    expect(metadataTokensOf("{date}_{head}_{headline}_{camera}_{msec}_{timems}_{foo}")).toEqual([
      "headline",
      "camera",
      "ms",
      "timems",
    ]);
  });
});
