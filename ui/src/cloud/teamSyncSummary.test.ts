import { describe, expect, it } from "vitest";
import { teamSyncFraction, teamSyncProgressText, teamSyncStep, teamSyncSummaryLine } from "./teamSyncSummary";
import { syncSummary } from "./teamSyncSamples";


describe("the step line of a team check", () => {
  it.each([
    [{ stage: "checking", done: 0, count: 0 }, "checking Cloud"],
    [{ stage: "downloading", done: 0, count: 0 }, "checking Cloud"],
    [{ stage: "downloading", done: 0, count: 4 }, "downloading headshots, 1 of 4"],
    [{ stage: "downloading", done: 4, count: 4 }, "downloading headshots, 4 of 4"],
    [{ stage: "indexing", done: 5, count: 10 }, "indexing, 6 of 10"],
  ])("%j reads %s", (p, text) => expect(teamSyncStep(p)).toBe(text));
});

describe("the summary of a sync", () => {
  it.each([
    [
      "sums every good part over the teams, in order",
      syncSummary({ added: 1, updated: 1, left: 1 }, { updated: 1, new_pictures: 1, rejoined: 1, left: 1 }),
      { text: "1 person indexed, 2 updated, 1 new headshot, 1 back on a team, 2 moved off a team", kind: "success" },
    ],
    [
      "counts more than one in the plural",
      syncSummary({ added: 2, new_pictures: 3 }),
      { text: "2 people indexed, 3 new headshots", kind: "success" },
    ],
    [
      "puts the problems after a dot, with the first team error",
      syncSummary({ added: 3, left: 1 }, { error: "Cloud answered 500" }),
      { text: "3 people indexed, 1 moved off a team · 1 team couldn't be checked (Cloud answered 500)", kind: "error" },
    ],
    [
      "names only the first of several team errors",
      syncSummary({ error: "timed out" }, { added: 1 }, { error: "Cloud answered 500" }),
      { text: "1 person indexed · 2 teams couldn't be checked (timed out)", kind: "error" },
    ],
    [
      "is information when faces were missing but people came in",
      syncSummary({ added: 4, no_face: 2, failed: 1 }),
      { text: "4 people indexed · 2 with no usable face, 1 couldn't be downloaded or indexed", kind: "info" },
    ],
    [
      "is an error when pictures failed and nobody was added or updated",
      syncSummary({ new_pictures: 1, failed: 6 }),
      { text: "1 new headshot · 6 couldn't be downloaded or indexed", kind: "error" },
    ],
    [
      "is information when only faces were missing",
      syncSummary({ no_face: 1 }),
      { text: "1 with no usable face", kind: "info" },
    ],
    [
      "shows why nothing was checked as it is",
      { account_name: null, organization_id: null, teams: [], skipped: "A Cloud check is already running." },
      { text: "A Cloud check is already running.", kind: "info" },
    ],
  ])("%s", (_, payload, line) => expect(teamSyncSummaryLine(payload)).toEqual(line));

  it.each([
    ["a check with no changes", syncSummary({ no_picture: 3, leaves_held: true, notes: ["held"] }, {})],
    ["a check of no team", syncSummary()],
    ["an empty payload", null],
    ["a payload with no usable counts", { teams: [{ added: "2", updated: -1, error: "" }, null] }],
  ])("has nothing to say for %s", (_, payload) => expect(teamSyncSummaryLine(payload)).toBeNull());
});

describe("the index form of a summary", () => {
  it.each([
    [
      "names its one team",
      syncSummary({ added: 3 }),
      { text: "U12 Hawks: 3 people indexed", kind: "success" },
    ],
    [
      "names no team when several were indexed",
      syncSummary({ added: 3, left: 1 }, { team: "U14 Owls", error: "Cloud answered 500" }),
      { text: "3 people indexed, 1 moved off a team · 1 team couldn't be checked (Cloud answered 500)", kind: "error" },
    ],
    [
      "says there was nothing to index",
      syncSummary({ no_picture: 4 }),
      { text: "Nothing to index: no one on that team has a headshot yet.", kind: "info" },
    ],
    [
      "shows why nothing was indexed as it is",
      { teams: [], skipped: "A Cloud check is already running." },
      { text: "A Cloud check is already running.", kind: "info" },
    ],
  ])("%s", (_, payload, line) => expect(teamSyncSummaryLine(payload, "index")).toEqual(line));
});

describe("the progress of a run", () => {
  const p = (over: object) => ({ team: "U12 Hawks", index: 1, total: 1, stage: "checking", done: 0, count: 0, ...over });
  it.each([
    [p({}), "U12 Hawks: checking Cloud", 0],
    [p({ index: 2, total: 4, stage: "indexing", done: 5, count: 10 }), "U12 Hawks: indexing, 6 of 10 (team 2 of 4)", (1 + 0.5 + 0.25) / 4],
    [p({ index: 3, total: 4, stage: "downloading", done: 2, count: 8 }), "U12 Hawks: downloading headshots, 3 of 8 (team 3 of 4)", (2 + 0.125) / 4],
    [p({ stage: "indexing", done: 12, count: 10 }), "U12 Hawks: indexing, 10 of 10", 1],
  ])("%j reads %s at %f", (progress, text, fraction) => {
    expect(teamSyncProgressText(progress)).toBe(text);
    expect(teamSyncFraction(progress)).toBeCloseTo(fraction);
  });
});
