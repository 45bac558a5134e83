import { describe, expect, it } from "vitest";
import {
  columnInfo,
  expandTeamSlots,
  personCells,
  personRecord,
  readColumnsConfig,
  renderCell,
  writeColumnsConfig,
} from "./captionCells";
import { teamAlias, teamArticle } from "./leagues";

const wolves = { jersey: "12", full_name: "Ann Lee", position: "QB", team: "Riverdale Wolves", conf: "East" };

describe("columns configuration", () => {
  it("reads leniently", () => {
    expect(readColumnsConfig("nope")).toEqual({});
    expect(readColumnsConfig("[1]")).toEqual({});
    expect(
      readColumnsConfig(
        '{"col2":{"type":"custom","value":"{name}","coach":{"value":""}},"col3":{"value":5},' +
          '"style":{"long":"long9","coach":{"type":"custom","value":"{name}!"}},"other":1}',
      ),
    ).toEqual({
      col2: { type: "custom", value: "{name}" },
      col3: { type: "preset", value: "" },
      style: { long: "long2", coach: { type: "custom", value: "{name}!" } },
    });
  });
  it("writes only the columns within the count, then the style", () => {
    const col = (value: string) => ({ type: "preset" as const, value });
    const text = writeColumnsConfig(
      { col2: col("name"), col3: col("team"), col4: col("pos1") },
      3,
      { long: "long1" },
    );
    expect(text).toBe('{"col2":{"type":"preset","value":"name"},"col3":{"type":"preset","value":"team"},"style":{"long":"long1"}}');
  });
});

describe("person cells", () => {
  const nfl = { league: "NFL" };
  it("uses the default layout when no column is set", () => {
    const cells = ["Ann Lee", "Ann Lee #12 of the Riverdale Wolves", "12", "Riverdale Wolves", "quarterback"];
    expect(personCells(wolves, nfl, {})).toEqual(cells);
    expect(personCells(wolves, nfl, readColumnsConfig('{"col2":{"type":"preset","value":""}}'))).toEqual(cells);
  });
  it("one set column makes the others empty", () => {
    expect(personCells(wolves, nfl, readColumnsConfig('{"col4":{"type":"preset","value":"number2"}}'))).toEqual([
      "", "", "#12", "", "",
    ]);
  });
  it("folds accented cells", () => {
    expect(personCells({ full_name: "Jürgen Ødegaard" }, nfl, readColumnsConfig('{"col2":{"value":"name"}}'))[0]).toBe(
      "Jurgen Odegaard",
    );
  });
  it.each([
    ["name", "NFL", "Ann Lee"],
    ["firstName", "NFL", "Ann"],
    ["lastName", "NFL", "Lee"],
    ["number1", "NFL", "12"],
    ["number2", "NFL", "#12"],
    ["number3", "NFL", "(12)"],
    ["pos1", "NFL", "QB"],
    ["pos2", "NFL", "quarterback"],
    ["pos3", "NFL", "Quarterback"],
    ["pos1", "Rugby", "QB"],
    ["pos2", "Rugby", ""],
    ["pos3", "Rugby", "QB"],
    ["conf", "NFL", "East"],
    ["long1", "NFL", "Riverdale Wolves Ann Lee (12)"],
    ["long2", "NFL", "Ann Lee #12 of the Riverdale Wolves"],
    ["long3", "NFL", "Riverdale Wolves quarterback Ann Lee"],
    ["long4", "NFL", "Riverdale Wolves quarterback Ann Lee (12)"],
    ["custom:{FIRST} {#} {Of_Team} {jersey_parens}", "NFL", "Ann #12 of the Riverdale Wolves (12)"],
    ["bogus", "NFL", ""],
  ])("%s in %s", (rule, league, text) => {
    expect(renderCell(wolves, { league }, rule, "")).toBe(text);
  });
  it("fills first and last from a one-word name", () => {
    expect(renderCell({ full_name: "Pele" }, {}, "custom:{first}|{last}", "")).toBe("Pele|Pele");
  });

  const coach = { jersey: "42", full_name: "Bo Diaz", position: "Assistant Pitching Coach", team: "Cubs" };
  it.each([
    [{ league: "MLB" }, "long2", "", "Bo Diaz Assistant Pitching Coach of the Cubs"],
    [{ league: "MLB", mlb_coach_position_based: false }, "long2", "", "Bo Diaz #42 of the Cubs"],
    [{ league: "MLB" }, "pos1", "", "Asst PC"],
    [{ league: "MLB" }, "long2", "nameCommaPosOfTeamLower", "Bo Diaz, assistant pitching coach of the Cubs,"],
    [{ league: "MLB" }, "long1", "posNameSentence", "Assistant pitching coach Bo Diaz"],
    [{ league: "MLB" }, "custom:{name}", "custom:{pos_title}: {last}", "Assistant Pitching Coach: Diaz"],
    // a coach format applies to long and custom columns only
    [{ league: "MLB" }, "name", "posNameLower", "Bo Diaz"],
  ] as const)("coach %o %s %s", (roster, rule, fmt, text) => {
    expect(renderCell(coach, roster, rule, fmt)).toBe(text);
  });
  it("reads a coach without a number as a coach in any league", () => {
    expect(renderCell({ full_name: "Al Fox", position: "head coach", team: "Owls" }, { league: "NBA" }, "long1", "")).toBe(
      "Owls Head Coach Al Fox",
    );
  });

  it("builds the person record with the style's long form", () => {
    const r = personRecord({ ...wolves, jersey: " #12a " }, { league: "NFL" }, readColumnsConfig('{"style":{"long":"long3"}}'));
    expect(r.long).toBe("Riverdale Wolves quarterback Ann Lee");
    expect(r.jersey_number).toBe("12");
    expect(r.person_name).toBe("Ann Lee");
    expect(personRecord({ jersey: " x " }, {}, {}).jersey_number).toBe("x");
  });

  it("lists the column info of set columns, else the default layout", () => {
    expect(columnInfo({}).map((c) => `${c.index}:${c.label}:${c.preset_value}`)).toEqual([
      "1:Name:name", "2:Long:long2", "3:Number:number1", "4:Team:team", "5:Pos:pos2",
    ]);
    expect(columnInfo(readColumnsConfig('{"col3":{"type":"custom","value":"{name}"},"col5":{"value":"conf"}}'))).toEqual([
      { index: 2, label: "Custom", preset_value: "" },
      { index: 4, label: "Conf", preset_value: "conf" },
    ]);
  });
});

describe("articles and aliases", () => {
  it.each([
    ["LA Galaxy", "MLS", "the "],
    ["Inter Miami CF", "MLS", ""],
    ["D.C. United", "MLS", ""],
    ["Real Salt Lake", "MLS", ""],
    ["St. Louis City SC", "MLS", ""],
    ["FC Dallas", "MLS", ""],
    ["Querétaro", "Liga MX", ""],
    ["Bahamas", "FIFA World Cup 26", "the "],
    ["Brazil", "FIFA World Cup 26", ""],
    ["", "MLS", ""],
  ])("%s in %s", (team, league, article) => expect(teamArticle(team, league)).toBe(article));
  it.each([
    ["Santos", "Liga MX", "Santos Laguna"],
    [" América ", "Leagues Cup 26", "Club América"],
    ["Türkiye", "FIFA World Cup 26", "Turkey"],
    ["Santos", "MLS", "Santos"],
  ])("%s in %s", (team, league, alias) => expect(teamAlias(team, league)).toBe(alias));
  it("gives Santos no article in Liga MX", () => {
    expect(renderCell({ full_name: "Al", team: "Santos" }, { league: "Liga MX" }, "custom:{of_team}", "")).toBe(
      "of Santos Laguna",
    );
  });
});

describe("team slot tokens", () => {
  const slots = [
    { team_name: "Brazil", sort_index: 0 },
    { team_name: "Bahamas", sort_index: 1 },
    { team_name: "Ignored", sort_index: 4 },
  ];
  it.each([
    ["{team2_the} v {TEAM1}", slots, { text: "the Bahamas v Brazil", unresolved: [] }],
    ["{team3} v {team1_the}", slots, { text: " v Brazil", unresolved: [3] }],
    ["no braces", [], { text: "no braces", unresolved: [] }],
  ] as const)("%s", (text, s, out) => {
    expect(expandTeamSlots(text, [...s], "FIFA World Cup 26")).toEqual(out);
  });
});
