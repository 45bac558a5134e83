import { describe, expect, it } from "vitest";

import type { MediaKind } from "../../photos/scannedFile";
import {
  createUndoHistory,
  filterCounts,
  landOnFilter,
  managedPreviewWanted,
  matchClasses,
  matchesFilter,
  stepMatching,
  type IdFilter,
  type MatchFace,
} from "./previewLogic";
import { rectZoom } from "./zoom";

const face = (photo: string, match_source: string, subject: number | null = 7): MatchFace => ({
  photo_path: photo,
  match_source,
  matched_subject_id: subject,
});

const FACES = [
  face("/a", "auto"),
  face("/b", "auto_approved"),
  face("/c", "confirmed"),
  face("/d", "reassigned"),
  face("/e", "rejected"),
  face("/f", "unmatched", null),
  face("/g", "auto", null), // a face waiting on a match that names no one
  face("/h", "auto"),
  face("/h", "confirmed"),
];

describe("identification filter", () => {
  const classes = matchClasses(FACES);
  it.each<[IdFilter, string[]]>([
    ["all", ["/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/x"]],
    ["review", ["/a", "/h"]],
    ["auto", ["/b"]],
    ["confirmed", ["/c", "/d", "/h"]],
    ["no_tags", ["/e", "/f", "/g", "/x"]],
  ])("%s passes %j", (filter, wanted) => {
    const all = ["/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/x"];
    expect(all.filter((p) => matchesFilter(classes, p, filter))).toEqual(wanted);
  });

  it("counts each chip over the walked photos", () => {
    expect(filterCounts(classes, ["/a", "/b", "/h", "/x"])).toEqual({
      all: 4,
      review: 2,
      auto: 1,
      confirmed: 1,
      no_tags: 1,
    });
  });

  const paths = ["/1", "/2", "/3", "/4", "/5"];
  const odd = (p: string) => Number(p.slice(1)) % 2 === 1;
  it.each([
    // from, delta, loop, lands on
    { from: 0, delta: 1, loop: false, to: 2 }, // skips /2
    { from: 2, delta: -1, loop: false, to: 0 },
    { from: 4, delta: 1, loop: false, to: null }, // the end stops
    { from: 4, delta: 1, loop: true, to: 0 }, // wrap-around
    { from: 0, delta: -1, loop: true, to: 4 },
    { from: 1, delta: 1, loop: false, to: 2 }, // from a photo outside the filter
  ])("steps from $from by $delta (loop $loop) to $to", ({ from, delta, loop, to }) => {
    expect(stepMatching(from, delta, paths, loop, odd)).toBe(to);
  });

  it("never lands on the photo it starts from, and stops when nothing passes", () => {
    expect(stepMatching(0, 1, ["/1", "/2"], true, (p) => p === "/1")).toBeNull();
    expect(stepMatching(0, 1, [], true, () => true)).toBeNull();
  });

  it.each([
    { index: 2, to: 2 }, // the current photo passes: stay
    { index: 1, to: 0 }, // else the first that passes
  ])("a chosen filter from $index lands on $to", ({ index, to }) => {
    expect(landOnFilter(index, paths, odd)).toBe(to);
  });
  it("a filter nothing passes stays put", () => {
    expect(landOnFilter(1, paths, () => false)).toBeNull();
  });
});

describe("managed preview", () => {
  it.each<[MediaKind, string, boolean]>([
    ["direct", "jpg", true],
    ["direct", "tif", true],
    ["direct", "PSD", false],
    ["direct", "psb", false],
    ["raw", "nef", false],
    ["view", "pdf", false],
    ["video", "mp4", false],
    ["audio", "wav", false],
  ])("%s .%s → %s", (kind, extension, wanted) => {
    expect(managedPreviewWanted({ kind, extension })).toBe(wanted);
  });
});

describe("edit undo history", () => {
  it("goes back through the values before each press, skipping presses that changed nothing", () => {
    const h = createUndoHistory<{ exposure: number }>();
    h.record({ exposure: 0 });
    h.record({ exposure: 0 }); // nothing changed since the last press
    h.record({ exposure: 0.5 });
    expect(h.size()).toBe(2);
    expect(h.undo({ exposure: 1 })).toEqual({ exposure: 0.5 });
    expect(h.undo({ exposure: 0.5 })).toEqual({ exposure: 0 });
    expect(h.undo({ exposure: 0 })).toBeNull();
  });

  it("an entry equal to the current values is passed over", () => {
    const h = createUndoHistory<number>();
    h.record(1);
    h.record(2);
    expect(h.undo(2)).toBe(1);
  });

  it("keeps the newest 100 entries", () => {
    const h = createUndoHistory<number>();
    for (let i = 0; i < 150; i++) h.record(i);
    expect(h.size()).toBe(100);
    let last: number | null = null;
    let v: number | null;
    let now = 150;
    while ((v = h.undo(now)) !== null) {
      last = v;
      now = v;
    }
    expect(last).toBe(50);
  });

  it("clear forgets every entry", () => {
    const h = createUndoHistory<number>();
    h.record(1);
    h.clear();
    expect(h.undo(2)).toBeNull();
  });
});

describe("drag-a-rectangle zoom", () => {
  it.each([
    // the rectangle as fractions of the photo, the zoom and the pan
    { rect: { x0: 0.25, y0: 0.25, x1: 0.75, y1: 0.75 }, zoom: 2, pan: { x: 0, y: 0 } },
    { rect: { x0: 0.75, y0: 0.75, x1: 0.25, y1: 0.25 }, zoom: 2, pan: { x: 0, y: 0 } }, // drawn backwards
    { rect: { x0: 0, y0: 0, x1: 0.25, y1: 0.5 }, zoom: 2, pan: { x: 0.375, y: 0.25 } }, // the longer side fits
    { rect: { x0: 0.5, y0: 0.5, x1: 0.52, y1: 0.53 }, zoom: 8, pan: { x: -0.01, y: -0.015 } }, // capped
    { rect: { x0: 0.9, y0: 0.9, x1: 1.4, y1: 1.4 }, zoom: 8, pan: { x: -0.45, y: -0.45 } }, // clipped to the photo
  ])("$rect → $zoom", ({ rect, zoom, pan }) => {
    const to = rectZoom(rect, 8)!;
    expect(to.zoom).toBeCloseTo(zoom);
    expect(to.pan.x).toBeCloseTo(pan.x);
    expect(to.pan.y).toBeCloseTo(pan.y);
  });

  it.each([
    { x0: 0.5, y0: 0.5, x1: 0.505, y1: 0.9 }, // a click, or a line
    { x0: 0, y0: 0, x1: 1, y1: 1 }, // the whole photo is fit already
  ])("does not zoom for %j", (rect) => {
    expect(rectZoom(rect, 8)).toBeNull();
  });
});
