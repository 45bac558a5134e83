import { describe, expect, it } from "vitest";

import type { EngineGate } from "../../engine/engineState";
import {
  AGAIN_TITLE,
  NO_ROSTER,
  predictionRows,
  predictionSummary,
  taggedPeople,
  WHO_TITLE,
  whoButton,
  type MatchCandidate,
  type MatchPhotoResult,
  type WhoState,
} from "./identifyLogic";

const open: EngineGate = { blocked: false, reason: undefined };
const missing: EngineGate = { blocked: true, reason: "Face models not found in /models — add them, then restart." };
const roster = { subjectIds: [7, 9], names: new Map([[7, "Ann Lee"], [9, "Bo Diaz"]]) };
const result = (candidates: MatchCandidate[], faces = candidates.length, size = 2): MatchPhotoResult => ({
  file_path: "/shoot/1.jpg",
  faces_detected: faces,
  faces_scored: candidates.length,
  roster_size: size,
  candidates,
});
const face = (over: Partial<MatchCandidate>): MatchCandidate => ({
  face_index: 0,
  quality: 0.9,
  ocr_number: null,
  matched_subject_id: null,
  match_confidence: null,
  match_source: "unmatched",
  cascade_band: "below_floor",
  already_tagged: false,
  rejected: false,
  ...over,
});

describe("the identification button", () => {
  const done: WhoState = { status: "done", result: result([]) };
  it.each([
    { name: "idle", state: { status: "idle" } as WhoState, gate: open, r: roster, want: ["Who is this?", WHO_TITLE, false] },
    { name: "matching", state: { status: "matching" } as WhoState, gate: open, r: roster, want: ["Matching…", WHO_TITLE, true] },
    { name: "with a prediction", state: done, gate: open, r: roster, want: ["Run again", AGAIN_TITLE, false] },
    { name: "after a failure", state: { status: "failed", error: "x" } as WhoState, gate: open, r: roster, want: ["Who is this?", WHO_TITLE, false] },
    { name: "engine missing", state: { status: "idle" } as WhoState, gate: missing, r: roster, want: ["Who is this?", missing.reason, true] },
    { name: "folder without a job", state: { status: "idle" } as WhoState, gate: open, r: null, want: ["Who is this?", NO_ROSTER, true] },
    { name: "job with nobody assigned", state: { status: "idle" } as WhoState, gate: open, r: { subjectIds: [], names: new Map() }, want: ["Who is this?", NO_ROSTER, true] },
    { name: "roster still loading", state: { status: "idle" } as WhoState, gate: open, r: undefined, want: ["Who is this?", WHO_TITLE, true] },
  ])("$name", ({ state, gate, r, want }) => {
    const b = whoButton(state, gate, r);
    expect([b.label, b.title, b.disabled]).toEqual(want);
  });
});

describe("the prediction rows", () => {
  it("names each face with its confidence, keeps unmatched faces and jersey-only suggestions", () => {
    const r = result(
      [
        face({ face_index: 0, matched_subject_id: 7, match_confidence: 0.873, match_source: "auto_approved", already_tagged: true }),
        // A face left out by the gates leaves a gap in face_index; the rows count shown faces.
        face({ face_index: 2, matched_subject_id: null, match_source: "unmatched" }),
        face({ face_index: 3, matched_subject_id: 9, match_confidence: 0.41, match_source: "rejected", rejected: true }),
        face({ face_index: 4, matched_subject_id: 12, match_source: "ocr_only", ocr_number: "23", cascade_band: "jersey_only" }),
      ],
      4,
    );
    const rows = predictionRows(r, roster.names);
    expect(rows.map((x) => [x.where, x.name, x.confidence, x.tagged, x.rejected])).toEqual([
      ["Face 1", "Ann Lee", "87%", true, false],
      ["Face 2", null, null, false, false],
      ["Face 3", "Bo Diaz", "41%", false, true],
      ["Jersey #23", "Subject #12", "jersey only", false, false],
    ]);
    expect(predictionSummary(r, rows)).toBe("4 faces found, matched against 2 people.");
  });

  it("an unmatched face with a best guess below the floor names no one", () => {
    const rows = predictionRows(result([face({ matched_subject_id: 7, match_source: "unmatched", match_confidence: 0.2 })]), roster.names);
    expect(rows[0]).toMatchObject({ subjectId: null, name: null, confidence: null });
  });

  it.each([
    { name: "no faces", r: result([], 0, 2), want: "No faces found in this photo." },
    { name: "nobody matched", r: result([face({})], 1, 1), want: "1 face found — nobody on the roster of 1 person matched." },
  ])("says so when $name", ({ r, want }) => {
    expect(predictionSummary(r, predictionRows(r, roster.names))).toBe(want);
  });
});

describe("the tag list", () => {
  it("lists people tags by name and leaves codes and rejections out", () => {
    const tags = [
      { id: 1, tag_kind: "tagwise_subject", subject_id: 7, roster_code: null },
      { id: 2, tag_kind: "rejected_subject", subject_id: 9, roster_code: null },
      { id: 3, tag_kind: "common_code", subject_id: null, roster_code: "hnd" },
      { id: 4, tag_kind: "csv_roster", subject_id: null, roster_code: "r23" },
      { id: 5, tag_kind: "tagwise_subject", subject_id: 40, roster_code: null },
    ];
    expect(taggedPeople(tags, roster.names).map((p) => p.name)).toEqual(["Ann Lee", "r23", "Subject #40"]);
  });
});
