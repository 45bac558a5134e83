import { describe, expect, it } from "vitest";
import { automaticLabel, choiceIsLocal, createIngestShotmarkRun, ingestShotmarkInfo, noneOptionLabel } from "./choices";
import { readBindingTexts } from "./matching";

const sets = [
  { id: 1, name: "Bodies" },
  { id: 2, name: "Halves" },
];

describe("the metadata screen's Shotmark choice", () => {
  const b = readBindingTexts('{"/A": 1, "/B": 2}', "2");
  it.each([
    [["/A/1.jpg", "/A/2.jpg"], "None — folder is using “Bodies”"],
    [["/C/1.jpg"], "None — default is using “Halves”"],
    [["/B/1.jpg", "/C/1.jpg"], "None — bindings vary by folder"],
    [["/A/1.jpg", "/B/1.jpg"], "None — bindings vary by folder"],
  ])("%o reads %s", (photos, label) => expect(noneOptionLabel(photos, b, sets)).toBe(label));

  it("reads None when nothing resolves and marks a choice the folders don't use", () => {
    expect(noneOptionLabel(["/C/1.jpg"], readBindingTexts(null, ""), sets)).toBe("None");
    expect(choiceIsLocal(1, ["/A/1.jpg"], b)).toBe(false);
    expect(choiceIsLocal(1, ["/A/1.jpg", "/C/x.jpg"], b)).toBe(true);
    expect(choiceIsLocal(2, [], b)).toBe(false);
  });
});

describe("the ingest dialog's Shotmark option", () => {
  it("names what each choice does", () => {
    expect(ingestShotmarkInfo(0, sets)).toBe("Leaves {exif_b}–{exif_f} empty and sets nothing on the destination folder.");
    expect(ingestShotmarkInfo(null, [])).toBe("No Shotmark sets yet. Make one in Settings ▸ Shotmark.");
    expect(ingestShotmarkInfo(2, sets)).toBe("Fills {exif_b}–{exif_f} on the card, then it's set on the destination folder.");
    expect(automaticLabel(2, sets)).toBe("Automatic — Halves (from template)");
    expect(automaticLabel(null, sets)).toBe("Automatic — destination folder's set");
  });

  it.each([
    ["a chosen set binds every planned folder once", 2 as number | null, null as number | null, { "/d/A": 2, "/d/B": 2 }],
    ["automatic with the template's set binds it", null, 1, { "/d/A": 1, "/d/B": 1 }],
    ["plain automatic binds nothing", null, null, {}],
    ["none binds nothing", 0, 1, {}],
  ])("%s", async (_n, choice, templateSet, want) => {
    let stored = "{}";
    const invoke = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
      if (name === "settings_get") return stored as T;
      if (name === "settings_set") stored = args.value as string;
      return null as T;
    };
    const run = createIngestShotmarkRun(invoke, choice, templateSet, readBindingTexts(null, ""));
    void run.landed("/d/A");
    void run.landed("/d/A");
    await run.landed("/d/B");
    await run.idle();
    expect(JSON.parse(stored)).toEqual(want);
  });
});
