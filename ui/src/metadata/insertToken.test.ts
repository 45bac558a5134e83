import { describe, expect, it } from "vitest";
import { insertAt } from "./insertToken";
import { completeName } from "./TokenTextInput";

describe("insertAt", () => {
  it.each([
    ["ab", 1, 1, "{x}", "a{x}b", 4],
    ["a {team} b", 4, 4, "{yr4}", "a {yr4} b", 7],
    ["a {team} b", 0, 5, "Z", "Z b", 1],
    ["{a}{b}", 2, 4, "-", "-", 1],
  ])("%j [%i,%i] + %s", (value, s, e, text, want, cursor) => {
    expect(insertAt(value, s, e, text)).toEqual({ value: want, cursor });
  });
});

describe("completeName", () => {
  const names = ["Ana Ruiz", "Andre Bo", "Cy Li"];
  it.each([
    ["Bo Li, cy", 9, "Bo Li, Cy Li"],
    ["an", 2, null],
    ["c", 1, null],
    ["Cy Li", 5, null],
  ])("%j", (text, cursor, want) => {
    const got = completeName(text, cursor, names);
    expect(got?.text ?? null).toBe(want);
  });
});
