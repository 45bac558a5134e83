import { describe, expect, it } from "vitest";
import { nextNumberAfterPrefix, paddedNumber, paddingFromText } from "./prefixNumber";

describe("next number after a prefix", () => {
  it.each([
    ["X26", ["X261", "X2603", "x26007"], 8n],
    ["X26", [], 1n],
    // Only digits may follow the base.
    ["X26", ["X26", "X26A9", "X26-5", "X2 6"], 1n],
    // Taken literally: no wildcard of the listing reaches the rule.
    ["A_", ["AB9", "A_4"], 5n],
    ["A%", ["AZ12", "A%2"], 3n],
    ["", ["12", "ab3"], 13n],
    ["P", ["P99999999999999999999"], 100000000000000000000n],
  ])("%s over %j is %s", (prefix, ids, next) => {
    expect(nextNumberAfterPrefix(prefix, ids)).toBe(next);
  });

  it("pads with zeros and keeps the padding for bad input", () => {
    expect(paddedNumber(8n, 4)).toBe("0008");
    expect(paddedNumber(12345n, 4)).toBe("12345");
    expect(["3", "10", "0", "11", "x", "2.5", ""].map((t) => paddingFromText(t, 4))).toEqual([
      3, 10, 4, 4, 4, 4, 4,
    ]);
  });
});
