import { describe, expect, it } from "vitest";
import { editablePoints, hitPoint, insertPoint, moveTo, removePoint, sampleCurve } from "./curveEdit";

describe("curve editing", () => {
  it("edits an empty curve as the straight line and inserts in x order", () => {
    const line = editablePoints([]);
    expect(line).toEqual([[0, 0], [1, 1]]);
    const { points, index } = insertPoint(line, 0.5, 0.7);
    expect(index).toBe(1);
    expect(points).toEqual([[0, 0], [0.5, 0.7], [1, 1]]);
  });

  it("keeps ends at 0 and 1 and inner points between their neighbours", () => {
    const pts: [number, number][] = [[0, 0], [0.3, 0.3], [0.6, 0.6], [1, 1]];
    expect(moveTo(pts, 0, 0.4, 0.2)[0]).toEqual([0, 0.2]);
    expect(moveTo(pts, 3, 0.2, 0.5)[3]).toEqual([1, 0.6]);
    const [x, y] = moveTo(pts, 1, 0.9, 0.9)[1];
    expect(x).toBeCloseTo(0.6 - 1 / 255, 9);
    expect(y).toBe(0.6);
  });

  it("removes inner points only", () => {
    const pts: [number, number][] = [[0, 0], [0.5, 0.7], [1, 1]];
    expect(removePoint(pts, 0)).toEqual(pts);
    expect(removePoint(pts, 1)).toEqual([[0, 0], [1, 1]]);
  });

  it("finds a handle within 7 px", () => {
    const pts: [number, number][] = [[0, 0], [0.5, 0.5], [1, 1]];
    expect(hitPoint(pts, 105, 100, 200)).toBe(1);
    expect(hitPoint(pts, 110, 100, 200)).toBe(-1);
  });

  it("samples through the points, monotone between them", () => {
    const k = sampleCurve([[0, 0], [0.5, 0.75], [1, 1]]);
    expect(k).toHaveLength(256);
    expect(k[0]).toBe(0);
    expect(k[255]).toBe(1);
    expect(k[128]).toBeGreaterThan(0.74);
    for (let i = 1; i < 256; i++) expect(k[i]).toBeGreaterThanOrEqual(k[i - 1]);
  });
});
