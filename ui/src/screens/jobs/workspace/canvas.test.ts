import { describe, expect, it } from "vitest";
import { fitInto, nextZoom } from "./FaceBoxCanvas";

describe("photo canvas", () => {
  it.each([
    [{ width: 512, height: 512 }, { width: 760, height: 340 }, { width: 340, height: 340 }],
    [{ width: 6000, height: 4000 }, { width: 600, height: 800 }, { width: 600, height: 400 }],
    [{ width: 0, height: 0 }, { width: 600, height: 800 }, { width: 0, height: 0 }],
  ])("fits %j into %j keeping its proportions", (natural, pane, expected) => {
    expect(fitInto(natural, pane)).toEqual(expected);
  });

  it("zooms by 1.4 between 100 % and 600 %", () => {
    expect(nextZoom(1, false)).toBe(1);
    expect(nextZoom(1, true)).toBeCloseTo(1.4);
    let z = 1;
    for (let i = 0; i < 10; i++) z = nextZoom(z, true);
    expect(z).toBe(6);
    expect(nextZoom(1.4, false)).toBeCloseTo(1);
  });
});
