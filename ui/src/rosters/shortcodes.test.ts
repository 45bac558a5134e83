import { describe, expect, it } from "vitest";
import { foldChars } from "./folding";
import {
  baseCode,
  claimTeamCode,
  combineCode,
  dedupeShortcodes,
  letterSequence,
  readTeamRowSetting,
  shortcodeCollisions,
  teamRowColumnC,
} from "./shortcodes";

describe("folding", () => {
  it.each([
    ["Müller", "Muller"],
    ["Søren Łukasz", "Soren Lukasz"],
    ["Straße", "Strasse"],
    ["O\u2019Neil \u2013 Jr", "O'Neil - Jr"],
    ["Þór Æsir", "Thor AEsir"],
    ["", ""],
  ])("%s → %s", (input, out) => expect(foldChars(input)).toBe(out));
});

describe("base code and shortcode", () => {
  it.each([
    ["12", "", "", "p", "prefix", "p12"],
    ["12", "", "", "p", "suffix", "12p"],
    ["12", "", "", "p", "none", "12"],
    ["", "Head Coach", "", "p", "prefix", "phc"],
    ["", "Assistant Coach", "", "p", "prefix", "pac"],
    ["", "Bullpen Catcher", "", "", "prefix", "ac"],
    ["", "", "Ann Marie Lee", "p", "prefix", "pal"],
    ["", "", "Cher", "", "prefix", "c"],
    ["", "", "", "p", "prefix", "p"],
  ] as const)("%s/%s/%s → %s", (jersey, pos, name, team, structure, code) => {
    expect(combineCode(team, baseCode(jersey, pos, name), structure)).toBe(code);
  });
  it("falls back to hc and ac for empty codes", () => {
    expect(baseCode("", "manager", "", "", "")).toBe("hc");
    expect(baseCode("", "offensive coordinator", "", "", "")).toBe("ac");
    expect(baseCode("", "head coach", "", "boss", "")).toBe("boss");
  });
});

describe("letters", () => {
  it.each([
    [0, "a"],
    [25, "z"],
    [26, "aa"],
    [27, "ab"],
    [701, "zz"],
    [702, "aaa"],
  ])("%i → %s", (n, s) => expect(letterSequence(n)).toBe(s));
});

describe("de-duplication", () => {
  it.each([
    {
      league: "NFL",
      rows: [
        { code: "p1", position: "QB" },
        { code: "p1", position: "CB" },
        { code: "p1", position: "Water boy" },
        { code: "p2", position: "K" },
      ],
      codes: ["p1o", "p1d", "p1a", "p2"],
      noSide: [2],
    },
    {
      league: "NBA",
      rows: [
        { code: "p1", position: "G" },
        { code: "p1", position: "F" },
      ],
      codes: ["p1a", "p1b"],
      noSide: [],
    },
    {
      // the locked row keeps p1; every other member is lettered
      league: "NBA",
      rows: [
        { code: "p1", locked: true },
        { code: "p1" },
        { code: "p1" },
      ],
      codes: ["p1", "p1a", "p1b"],
      noSide: [],
    },
    {
      // the candidate p1a is taken, so it gets a number
      league: "NBA",
      rows: [{ code: "p1a" }, { code: "p1" }, { code: "p1" }],
      codes: ["p1a", "p1a2", "p1b"],
      noSide: [],
    },
    {
      league: "NCAA FBS",
      rows: [
        { code: "7", position: "WR" },
        { code: "7", position: "TE" },
        { code: "7", position: "" },
        { code: "7", position: "" },
        { code: "7", position: "" },
        { code: "7", position: "" },
      ],
      codes: ["7o", "7o2", "7a", "7b", "7c", "7e"],
      noSide: [2, 3, 4, 5],
    },
    {
      league: "NBA",
      rows: [{ code: "" }, { code: "" }],
      codes: ["", ""],
      noSide: [],
    },
  ])("$league $codes", ({ league, rows, codes, noSide }) => {
    const r = dedupeShortcodes(rows, league);
    expect(r.codes).toEqual(codes);
    expect(r.noSide).toEqual(noSide);
    expect(r.changed).toBe(codes.filter((c, i) => c !== rows[i]?.code).length);
  });

  it("skips o, d and s in the letters of rows without a side", () => {
    const rows = Array.from({ length: 14 }, () => ({ code: "x", position: "" }));
    const out = dedupeShortcodes(rows, "XFL").codes;
    expect(out.slice(11, 14)).toEqual(["xm", "xn", "xp"]);
  });

  it("reports collisions", () => {
    expect(shortcodeCollisions(["a", "b", "a", "", "", null])).toEqual(["a"]);
  });
});

describe("team rows", () => {
  it("claims a letter when a player holds the code", () => {
    const taken = new Set(["p", "pa"]);
    expect(claimTeamCode(taken, "p")).toBe("pb");
    expect(claimTeamCode(taken, "q")).toBe("q");
    expect(claimTeamCode(taken, "")).toBe("");
  });
  it.each([
    [{ kind: "players_of", text: "" }, "Riverdale Wolves", "MLS", "Players of the Riverdale Wolves"],
    [{ kind: "players_of", text: "" }, "Inter Miami CF", "MLS", "Players of Inter Miami CF"],
    [{ kind: "team_players", text: "" }, "Köln", "MLS", "Koln players"],
    [{ kind: "custom", text: "Go {team_the}! {team}" }, "Bahamas", "FIFA World Cup 26", "Go the Bahamas! Bahamas"],
    [{ kind: "blank", text: "x" }, "Wolves", "", ""],
  ] as const)("%o %s", (colC, team, league, text) => {
    expect(teamRowColumnC(colC, team, league)).toBe(text);
  });
  it("reads the template setting leniently", () => {
    expect(readTeamRowSetting("nope")).toEqual({ enabled: true, col_c: { kind: "blank", text: "" } });
    expect(readTeamRowSetting('{"enabled":false,"col_c":{"kind":"custom","text":"x"}}')).toEqual({
      enabled: false,
      col_c: { kind: "custom", text: "x" },
    });
    expect(readTeamRowSetting('{"enabled":"yes","col_c":{"kind":"odd"}}')).toEqual({
      enabled: true,
      col_c: { kind: "blank", text: "" },
    });
  });
});
