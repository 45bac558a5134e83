import { describe, expect, it } from "vitest";
import {
  SLIDERS,
  copiedMessage,
  editCount,
  isNeutral,
  mergeAuto,
  neutralValues,
  normalizeCurve,
  parseValueBox,
  pasteMenuLabel,
  pasteTitle,
  pastedMessage,
  readPresets,
  sameValues,
  shownValue,
  withPreset,
  nudge,
} from "./adjustValues";

const slider = (key: string) => SLIDERS.find((s) => s.key === key)!;

describe("value boxes", () => {
  it.each([
    ["contrast", "abc", null],
    ["contrast", "", null],
    ["contrast", "250", 100],
    ["contrast", "-12.6", -13],
    ["exposure", "1.234", 1.234],
    ["exposure", "1.23456", 1.235],
    ["exposure", "-9", -5],
  ])("%s typed %j sets %s", (key, text, want) => {
    expect(parseValueBox(slider(key), text)).toBe(want);
  });

  it("shows the slider's decimals", () => {
    expect(shownValue(slider("exposure"), 1.234)).toBe("1.23");
    expect(shownValue(slider("contrast"), 100)).toBe("100");
  });

  it("nudges by a step, ten with Shift, within the range", () => {
    expect(nudge(slider("exposure"), 0, true, false)).toBe(0.05);
    expect(nudge(slider("contrast"), 95, true, true)).toBe(100);
    expect(nudge(slider("contrast"), 0, false, true)).toBe(-10);
  });
});

describe("curve and comparisons", () => {
  it("normalises points the way the core stores them", () => {
    expect(normalizeCurve([[0.5, 0.6], [Number.NaN, 0], [0.25, 0.7], [0.50005, 0.65], [2, 0.1]])).toEqual([
      [0, 0.7],
      [0.25, 0.7],
      [0.5001, 0.7],
      [1, 0.7],
    ]);
    expect(normalizeCurve([[Number.NaN, 1]])).toEqual([]);
  });

  it("counts sliders and an active curve", () => {
    const v = { ...neutralValues(), exposure: 0.4, contrast: 0.0004, curve: [[0, 0], [0.5, 0.6], [1, 1]] as [number, number][] };
    expect(editCount(v)).toBe(2);
    expect(isNeutral({ ...neutralValues(), curve: [[0, 0], [1, 1]] })).toBe(true);
    expect(sameValues(v, { ...v, exposure: 0.4003 })).toBe(true);
    expect(sameValues(v, { ...v, curve: [[0, 0], [0.5, 0.61], [1, 1]] })).toBe(false);
    expect(sameValues(neutralValues(), { ...neutralValues(), curve: [[0, 0], [1, 1]] })).toBe(true);
  });

  it("keeps clarity, texture and the curve when Auto leaves them at rest", () => {
    const current = { ...neutralValues(), clarity: 20, curve: [[0, 0], [0.5, 0.6], [1, 1]] as [number, number][] };
    const merged = mergeAuto(current, { ...neutralValues(), exposure: 0.3, clarity: 0, texture: 0, curve: [] });
    expect(merged).toMatchObject({ exposure: 0.3, clarity: 20, texture: 0 });
    expect(merged.curve).toEqual(current.curve);
  });
});

describe("copy and paste texts", () => {
  const two = { ...neutralValues(), exposure: 1, tint: 4 };
  it("describes what was copied and pasted", () => {
    expect(copiedMessage(neutralValues())).toBe("Copied edits — all sliders at 0");
    expect(copiedMessage({ ...neutralValues(), temp: 3 })).toBe("Copied 1 edit");
    expect(pastedMessage(two, "a.jpg")).toBe("Pasted 2 edits from a.jpg");
    expect(pastedMessage(two, null)).toBe("Pasted 2 edits");
    expect(pasteTitle(null)).toBe("Copy a photo's edits first, then paste them onto the next photo.");
    expect(pasteTitle({ values: neutralValues(), source: "a.jpg" })).toBe(
      "Holding neutral sliders from a.jpg. Sets this photo's sliders to match.",
    );
    expect(pasteTitle({ values: two, source: null })).toBe("Holding 2 sliders. Sets this photo's sliders to match.");
  });

  it.each([
    [1, 0, "Paste Edits"],
    [1, 1, "Paste Edits (replaces 1)"],
    [4, 0, "Paste Edits onto 4 photos"],
    [4, 3, "Paste Edits onto 4 photos (replaces 3)"],
  ])("%i targets with %i edited read %j", (n, m, want) => {
    expect(pasteMenuLabel(n, m)).toBe(want);
  });
});

describe("presets", () => {
  it("drops bad entries, fills missing values and sorts ignoring case and accents", () => {
    const list = readPresets(
      JSON.stringify([
        { name: "zebra", values: { exposure: 1 } },
        { name: "  " },
        "x",
        { name: "Éclat", values: { contrast: "high" } },
        { name: "apple", values: null },
      ]),
    );
    expect(list.map((p) => p.name)).toEqual(["apple", "Éclat", "zebra"]);
    expect(list[1].values.contrast).toBe(0);
    expect(list[2].values).toMatchObject({ exposure: 1, temp: 0, curve: [] });
    expect(readPresets("not json")).toEqual([]);
    expect(readPresets(null)).toEqual([]);
  });

  it("replaces a preset of the same name in another case", () => {
    const before = readPresets(JSON.stringify([{ name: "portrait", values: { exposure: 1 } }, { name: "Night", values: {} }]));
    const after = withPreset(before, "Portrait", { ...neutralValues(), exposure: 2 });
    expect(after.map((p) => p.name)).toEqual(["Night", "Portrait"]);
    expect(after[1].values.exposure).toBe(2);
  });
});
