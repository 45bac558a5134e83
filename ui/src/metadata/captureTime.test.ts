import { describe, expect, it } from "vitest";
import {
  adjustSummary,
  clampEntry,
  formatUtc,
  restoreSummary,
  setMs,
  setValue,
  shiftedMs,
  shiftValue,
  titleFor,
} from "./captureTime";

describe("capture-time values", () => {
  it.each([
    ["5", 23, 5],
    ["-3", 23, 0],
    ["abc", 59, 0],
    ["1.5", 59, 0],
    ["99", 59, 59],
    ["", 23, 0],
  ])("entry %j (max %i) → %i", (text, max, want) => {
    expect(clampEntry(text, max)).toBe(want);
  });

  it("writes the shift and set forms ExifTool takes", () => {
    expect(shiftValue({ days: 0, hours: 1, minutes: 30, seconds: 0 })).toBe("0 01:30:00");
    expect(shiftValue({ days: 12, hours: 0, minutes: 0, seconds: 5 })).toBe("12 00:00:05");
    expect(setValue("2024-05-01", "10:00:00")).toBe("2024:05:01 10:00:00");
    expect(setValue("2024-05-01", "10:00")).toBe("2024:05:01 10:00:00");
  });

  it("moves the example time in UTC", () => {
    const at = Date.UTC(2024, 4, 1, 23, 30, 0);
    expect(formatUtc(shiftedMs(at, { days: 0, hours: 1, minutes: 0, seconds: 0 }, false))).toBe("2024-05-02 00:30:00");
    expect(formatUtc(shiftedMs(at, { days: 1, hours: 0, minutes: 0, seconds: 1 }, true))).toBe("2024-04-30 23:29:59");
    expect(setMs("2024-05-01", "10:00:00")).toBe(Date.UTC(2024, 4, 1, 10));
    expect(setMs("nope", "10:00")).toBeNull();
    expect(titleFor(1)).toBe("Adjust capture time on 1 photo");
  });
});

describe("outcome summaries", () => {
  const o = (ok: boolean, error: string | null = null) => ({ file_path: "/p", ok, error });
  it.each([
    [[o(true), o(true)], "Restored the camera's time on 2 photos.", "success"],
    [
      [o(true, "already matches the camera's time")],
      "1 photo already matched the camera's own record, so nothing changed. A Shift or Set from an earlier version moved that record too.",
      "error",
    ],
    [
      [o(true), o(true, "already matches the camera's time"), o(false, "This file has no camera Create Date to restore from."), o(false, "boom")],
      "Restored the camera's time on 1 photo. 1 photo already matched the camera's own record, so nothing changed. 1 photo had no camera time to restore from. 1 failed.",
      "error",
    ],
  ])("restore %#", (outcomes, message, type) => {
    expect(restoreSummary(outcomes)).toMatchObject({ message, type });
  });

  it("counts set and shift failures", () => {
    expect(adjustSummary([o(true), o(false, "x"), o(true)])).toEqual({ message: "Adjusted 2 of 3. 1 failed.", type: "error" });
    expect(adjustSummary([o(true)])).toEqual({ message: "Adjusted capture time on 1 photo", type: "success" });
  });
});
