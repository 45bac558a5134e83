import { describe, expect, it } from "vitest";
import { formatCatalogSize, formatCount, pluralS } from "./format";

describe("catalog size format", () => {
  it.each([
    [0, "0 KB"],
    [-5, "0 KB"],
    [Number.NaN, "0 KB"],
    [511, "0 KB"],
    [640 * 1024, "640 KB"],
    [1024 ** 2 - 1, "1024 KB"],
    [1024 ** 2, "1.0 MB"],
    [12.34 * 1024 ** 2, "12.3 MB"],
    [1024 ** 3 - 1, "1024.0 MB"],
    [3.2 * 1024 ** 3, "3.2 GB"],
    [1500 * 1024 ** 3, "1500.0 GB"],
  ])("%s bytes → %s", (bytes, text) => {
    expect(formatCatalogSize(bytes)).toBe(text);
  });
});

describe("counts and plural endings", () => {
  it("groups digits and picks the ending", () => {
    expect(formatCount(12345)).toBe(new Intl.NumberFormat().format(12345));
    expect([0, 1, 2].map(pluralS)).toEqual(["s", "", "s"]);
  });
});
