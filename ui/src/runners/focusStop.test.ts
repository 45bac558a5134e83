import { describe, expect, it } from "vitest";
import { focusStopGeneration, focusStoppedSince, onFocusStop, stopFocusChecks } from "./focusStop";

describe("focus-check stop generation", () => {
  it("marks every sequence noted before a Stop as stopped, and only those", () => {
    const before = focusStopGeneration();
    const heard: number[] = [];
    const off = onFocusStop((g) => heard.push(g));
    expect(focusStoppedSince(before)).toBe(false);
    stopFocusChecks();
    const after = focusStopGeneration();
    expect(focusStoppedSince(before)).toBe(true);
    expect(focusStoppedSince(after)).toBe(false);
    off();
    stopFocusChecks();
    expect(heard).toEqual([after]);
  });
});
