import { describe, expect, it } from "vitest";
import { mergeSavedEdits } from "./savedEdits";

describe("saved edits of the grid", () => {
  it("replaces what was known of the re-read photos and keeps the rest", () => {
    const prev = { crops: new Set(["/a", "/b"]), adjustments: new Set(["/a", "/c"]) };
    const next = mergeSavedEdits(prev, ["/a", "/c"], { crops: new Set(), adjustments: new Set(["/c"]) });
    expect([...next.crops]).toEqual(["/b"]);
    expect([...next.adjustments]).toEqual(["/c"]);
    expect([...prev.crops]).toEqual(["/a", "/b"]);
  });
});
