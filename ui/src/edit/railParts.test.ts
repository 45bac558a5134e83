import { describe, expect, it } from "vitest";
import { clipColour, histogramTitle } from "./RailParts";

describe("histogram strip", () => {
  it("waits for a frame, then names the clipping per channel", () => {
    expect(histogramTitle(null)).toBe("Histogram — waiting for the first frame");
    const h = { r: [], g: [], b: [], luma: [], clip_lo: [0.004, 0, 0.0125], clip_hi: [0, 0.2, 0], total: 100 };
    expect(histogramTitle(h)).toBe(
      "Histogram of the frame as it will deliver. Shadows crushed R 0.4% G 0.0% B 1.3% · Highlights blown R 0.0% G 20.0% B 0.0%. Edits save when you move to another photo and apply on export or send.",
    );
  });

  it.each([
    [[0, 0.001, 0], null],
    [[0.002, 0, 0.5], "rgb(255,40,255)"],
    [[0.01, 0.01, 0.01], "rgb(255,255,255)"],
  ])("clip fractions %o mark %s", (f, want) => {
    expect(clipColour(f)).toBe(want);
  });
});
