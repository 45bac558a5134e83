import { describe, expect, it } from "vitest";
import {
  FULL,
  angleToSlider,
  chooseDims,
  drawRect,
  fitToRatio,
  insideRotated,
  lineTilt,
  pointInFitted,
  moveRect,
  ratioOf,
  resizeRect,
  setAngle,
  sliderToAngle,
  straightenedAngle,
  straightenedMessage,
} from "./cropGeometry";

const LANDSCAPE = { w: 3000, h: 2000 };

describe("aspect ratios", () => {
  it("16:9 on a 3:2 full frame keeps the long side and the centre", () => {
    const wide = fitToRatio(FULL, ratioOf("16:9", "landscape", LANDSCAPE, { w: "", h: "" })!, LANDSCAPE);
    expect(wide.w).toBeCloseTo(1, 6);
    expect(wide.h).toBeCloseTo(0.84375, 5);
    expect(wide.y + wide.h / 2).toBeCloseTo(0.5, 6);

    const tall = fitToRatio(FULL, ratioOf("16:9", "portrait", LANDSCAPE, { w: "", h: "" })!, LANDSCAPE);
    expect(tall.h).toBeCloseTo(1, 6);
    expect(tall.w).toBeCloseTo(0.375, 5);
    expect(tall.x + tall.w / 2).toBeCloseTo(0.5, 6);
  });

  it.each([
    ["original", "landscape", { w: "", h: "" }, 1.5],
    ["original", "portrait", { w: "", h: "" }, 2 / 3],
    ["custom", "landscape", { w: "8", h: "10" }, 1.25],
    ["custom", "portrait", { w: "8", h: "10" }, 0.8],
    ["custom", "landscape", { w: "", h: "10" }, null],
    ["custom", "landscape", { w: "8", h: "0" }, null],
    ["free", "landscape", { w: "8", h: "10" }, null],
  ] as const)("%s in %s with %o is %s", (choice, o, custom, want) => {
    const got = ratioOf(choice, o, LANDSCAPE, custom);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 6);
  });
});

describe("rotation", () => {
  it("shrinks the full frame about its centre at 10° and restores it at 0°", () => {
    const turned = setAngle(10, FULL, LANDSCAPE);
    expect(turned.angle).toBe(10);
    expect(turned.rect.w).toBeLessThan(1);
    expect(turned.rect.w).toBeCloseTo(turned.rect.h, 6);
    expect(turned.rect.x + turned.rect.w / 2).toBeCloseTo(0.5, 6);
    expect(insideRotated(turned.rect, 10, LANDSCAPE)).toBe(true);
    // As large as fits: a little larger would leave the photo.
    const grown = { x: turned.rect.x - 0.002, y: turned.rect.y - 0.002, w: turned.rect.w + 0.004, h: turned.rect.h + 0.004 };
    expect(insideRotated(grown, 10, LANDSCAPE)).toBe(false);

    expect(setAngle(0, FULL, LANDSCAPE)).toEqual({ angle: 0, rect: FULL });
  });

  it("rounds to a tenth and stays within ±45°", () => {
    expect(setAngle(12.345, FULL, null).angle).toBe(12.3);
    expect(setAngle(80, FULL, null).angle).toBe(45);
    expect(setAngle(-80, FULL, null).angle).toBe(-45);
  });

  it("stops a move at a rotated edge", () => {
    const start = setAngle(10, { x: 0.3, y: 0.3, w: 0.4, h: 0.4 }, LANDSCAPE).rect;
    const moved = moveRect(start, 0.3, 0, 10, LANDSCAPE);
    expect(moved.x).toBeGreaterThan(start.x);
    expect(moved.x).toBeLessThan(start.x + 0.3);
    expect(insideRotated(moved, 10, LANDSCAPE)).toBe(true);
    // Any further to the right leaves the rotated photo.
    expect(insideRotated({ ...moved, x: moved.x + 0.002 }, 10, LANDSCAPE)).toBe(false);
  });

  it("resizes within the frame and keeps a ratio from the side that moved", () => {
    const r = resizeRect({ x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, ["r"], 0.2, 0, 1.5, 0, LANDSCAPE);
    expect(r.w).toBeCloseTo(0.7, 6);
    expect((r.w * 3000) / (r.h * 2000)).toBeCloseTo(1.5, 4);
    const squeezed = resizeRect({ x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, ["l"], 0.9, 0, null, 0, LANDSCAPE);
    expect(squeezed.w).toBeCloseTo(0.05, 6);
    expect(squeezed.x + squeezed.w).toBeCloseTo(0.6, 6);
  });

  it("draws the rectangle between press and pointer, shaped by the ratio", () => {
    expect(drawRect({ x: 0.8, y: 0.9 }, { x: 0.2, y: 0.3 }, null, LANDSCAPE)).toEqual({ x: 0.2, y: 0.3, w: 0.6000000000000001, h: 0.6000000000000001 });
    const square = drawRect({ x: 0.1, y: 0.1 }, { x: 0.5, y: 0.5 }, 1, LANDSCAPE);
    expect(square.w * 3000).toBeCloseTo(square.h * 2000, 3);
  });
});

describe("straightening", () => {
  it.each([
    [100, 10, 5.71],
    [-100, -10, 5.71],
    [Math.cos((92 * Math.PI) / 180) * 100, Math.sin((92 * Math.PI) / 180) * 100, 2],
    [0, 100, 0],
    [100, -100, -45],
  ])("a line of (%f, %f) tilts %f°", (dx, dy, want) => {
    expect(lineTilt(dx, dy)).toBeCloseTo(want, 2);
  });

  it("ignores a line shorter than 12 px", () => {
    expect(lineTilt(8, 8)).toBeNull();
  });

  it("levels by taking the tilt away from the current angle", () => {
    expect(straightenedAngle(1.0, 3.2)).toBeCloseTo(-2.2, 9);
    expect(straightenedAngle(40, -10)).toBe(45);
    expect(straightenedMessage(3.2)).toBe("Straightened -3.2°");
    expect(straightenedMessage(-0.44)).toBe("Straightened +0.4°");
  });

  it("maps the slider finely near zero and back", () => {
    expect(sliderToAngle(100)).toBe(45);
    expect(sliderToAngle(-50)).toBeCloseTo(-11.25, 9);
    expect(angleToSlider(sliderToAngle(37.5))).toBeCloseTo(37.5, 9);
  });
});

describe("dimensions", () => {
  it.each([
    [{ w: 1600, h: 1067 }, { w: 6000, h: 4000 }, { w: 6000, h: 4000 }],
    [{ w: 1067, h: 1600 }, { w: 6000, h: 4000 }, { w: 4000, h: 6000 }],
    [{ w: 1600, h: 900 }, { w: 6000, h: 4000 }, { w: 1600, h: 900 }],
    [{ w: 1600, h: 900 }, null, { w: 1600, h: 900 }],
  ])("shown %o with own %o uses %o", (natural, own, want) => {
    expect(chooseDims(natural, own)).toEqual(want);
  });
});

describe("white-balance clicks", () => {
  const box = { left: 100, top: 50, width: 400, height: 400 };
  it.each([
    [300, 250, { x: 0.5, y: 0.5 }],
    [100, 117, { x: 0, y: 0.00125 }],
    [300, 80, null], // in the letterbox above a wide picture
    [99, 250, null],
  ])("a click at (%i, %i) lands at %o", (cx, cy, want) => {
    const got = pointInFitted(box, { w: 3000, h: 2000 }, cx, cy);
    if (want === null) expect(got).toBeNull();
    else {
      expect(got!.x).toBeCloseTo(want.x, 3);
      expect(got!.y).toBeCloseTo(want.y, 4);
    }
  });
});
