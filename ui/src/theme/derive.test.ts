import { describe, expect, it } from "vitest";
import { contrast, fix, floor, isDark, lighten, luminance, mix, pick } from "./colors";
import {
  buildCustomLook,
  deriveLook,
  deriveLookById,
  PROBLEM_CHROME,
} from "./derive";
import { lookById, LOOKS } from "./looks";

describe("colour arithmetic", () => {
  it.each([
    ["#000000", "#ffffff", 0.5, "#808080"],
    ["#ffffff", "#000000", 0.24, "#c2c2c2"],
    ["#0b1220", "#ffffff", 0, "#0b1220"],
  ])("mix(%s, %s, %s) = %s", (a, b, f, out) => expect(mix(a, b, f)).toBe(out));

  it("measures WCAG contrast and darkness", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#767676", "#ffffff")).toBeCloseTo(4.54, 2);
    expect(luminance("#ffffff")).toBeCloseTo(1, 6);
    expect(isDark("#767676")).toBe(false);
    expect(isDark("#4d4d4d")).toBe(true);
    expect(lighten("#000000")).toBe(mix("#000000", "#ffffff", 0.06));
  });

  it("picks the first readable candidate and fixes towards the readable side", () => {
    expect(pick(["#ffffff"], ["#0f172a", "#000000"])).toBe("#0f172a");
    const fixed = fix("#ffc107", ["#ffffff"], 4.5)!;
    expect(contrast(fixed, "#ffffff")).toBeGreaterThanOrEqual(4.5);
    expect(fix("#808080", ["#000000", "#ffffff"], 21)).toBeNull();
    const r = floor("#000000", ["#ffffff"]);
    expect(contrast("#000000", "#ffffff", 0.4 + 0.6 * r)).toBeGreaterThanOrEqual(4.5);
    expect(contrast("#000000", "#ffffff", 0.4 + 0.6 * (r - 0.01))).toBeLessThan(4.5);
    expect(floor("#000000", ["#000000"])).toBe(1);
  });
});

describe("the five looks", () => {
  it.each(LOOKS.map((l) => [l.id]))("%s derives without problems", (id) => {
    const d = deriveLookById(id);
    expect(d.problems).toEqual([]);
    // Every pin wins over its rule.
    for (const [name, value] of Object.entries(lookById(id)!.pins))
      expect(d.tokens[name]).toBe(value);
  });

  it.each([
    ["white", "light", "#ffffff", "#020617", "#8a8a8a", "off"],
    ["dark", "dark", "#1b2634", "#f1f5f9", "#334155", "on"],
    ["black", "dark", "#141414", "#ffffff", "#333333", "off"],
    ["gray-black", "light", "#bdbdbd", "#000000", "#8f8f8f", "off"],
  ])("%s: scheme %s, surface %s, text %s, border %s", (id, scheme, surface, text, border) => {
    const d = deriveLookById(id);
    expect(d.scheme).toBe(scheme);
    expect(d.tokens.surface).toBe(surface);
    expect(d.tokens["text-primary"]).toBe(text);
    expect(d.tokens.border).toBe(border);
  });

  it("keeps text readable where the look derives it", () => {
    for (const l of LOOKS) {
      const t = deriveLook(l).tokens;
      expect(contrast(t["text-primary"], t.surface)).toBeGreaterThanOrEqual(4.5);
      expect(contrast(t["band-text"], t.band)).toBeGreaterThanOrEqual(4.5);
      expect(contrast(t["on-accent"], t.accent)).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("puts bare-card captions on a header label when the photo gray is too dark for text", () => {
    const t = deriveLookById("gray-blue").tokens;
    expect(t["label-bg"]).toBe("#a3a3a3");
    expect(t["photo-card"]).toBe("#767676");
    expect(t["photo-card-shadow"]).toBe("none");
    expect(deriveLookById("dark").tokens["photo-card-shadow"]).toBe("0 1px 2px 0 rgb(0 0 0 / 0.05)");
  });
});

describe("custom looks", () => {
  it("reports a dark header over a light sidebar and names nothing adjusted as a fix", () => {
    const d = deriveLook(buildCustomLook({ base: "white", colors: { header: "#0f172a" } }));
    expect(d.problems).toContain(PROBLEM_CHROME);
    expect(d.definition.core.toolbar).toBe(lighten("#f4f4f4"));
  });

  it("an accent-only Navy look drops the pins that depend on the accent", () => {
    const def = buildCustomLook({ base: "dark", colors: { accent: "#7c3aed" } });
    for (const dropped of ["accent-hover", "on-accent", "select-fill", "gold", "rate-bg"])
      expect(def.pins).not.toHaveProperty(dropped);
    for (const kept of ["surface", "text-primary", "chrome", "primary-hover", "photo-card"])
      expect(def.pins).toHaveProperty(kept);
    expect(def.core.selection).toBe("#7c3aed");
    expect(def.cards).toBe("box");
    const d = deriveLook(def);
    expect(d.problems).toEqual([]);
    expect(contrast(d.tokens["on-accent"], d.tokens.accent)).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    [{}, "#0e7490", 8],
    [{ accent: "#005B8A" }, "#0e7490", 8], // same as the base, ignoring case
    [{ photo: "#000000" }, "#67e8f9", 8], // the accent is too dark on black
    [{ canvas: "#eef1f5" }, "#005b8a", 3], // the accent becomes the selection; text, border and input pins go
  ])("white with %j: selection %s, %i pins kept", (colors, selection, pins) => {
    const def = buildCustomLook({ base: "white", colors });
    expect(def.core.selection).toBe(selection);
    expect(Object.keys(def.pins)).toHaveLength(pins);
  });

  it("a changed photo colour gives the look a stage; an unknown base means White", () => {
    expect(buildCustomLook({ base: "dark", colors: { photo: "#333333" } }).stage).toBe(true);
    const def = buildCustomLook({ base: "nope", colors: {} });
    expect(def.core).toEqual(lookById("white")!.core);
    expect(def.id).toBe("custom");
  });
});
