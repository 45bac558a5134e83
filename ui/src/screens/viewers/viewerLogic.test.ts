import { describe, expect, it, vi } from "vitest";

import type { MediaKind } from "../../photos/scannedFile";
import { afMessage, placeBoxes } from "./afPoints";
import {
  advanceAfterLabel,
  advanceAfterRating,
  createBatchPrefetch,
  createFitQueue,
  displayOf,
  fitTargets,
  followList,
  labelForKey,
  stepIndex,
  AF_KINDS,
} from "./viewerLogic";
import {
  BASE_STEPS,
  carryZoom,
  sliderStops,
  zoomIn,
  zoomLabel,
  zoomOut,
  zoomSteps,
} from "./zoom";

function files(kinds: MediaKind[]) {
  return kinds.map((kind, i) => ({ file_path: `/p/${i + 1}`, kind }));
}

describe("zoom steps", () => {
  it("has 29 steps from fit to 8", () => {
    expect(BASE_STEPS).toHaveLength(29);
    expect(BASE_STEPS[0]).toBe(1);
    expect(BASE_STEPS[28]).toBe(8);
  });

  it.each([
    // real factor, where it lands, the list's length
    { real: 1, at: 0, length: 29 }, // fit is real size already
    { real: 1.1, at: 1, length: 30 }, // within 0.125 of fit: second
    { real: 2.3, at: 5, length: 29 }, // replaces 2.25
    { real: 3.9, at: 12, length: 29 }, // replaces 4
    { real: 9.5, at: 29, length: 30 }, // beyond the last: last
  ])("puts real size $real at $at", ({ real, at, length }) => {
    const steps = zoomSteps(real);
    expect(steps).toHaveLength(length);
    expect(steps.indexOf(real)).toBe(at);
    expect([...steps].sort((a, b) => a - b)).toEqual(steps);
  });

  it("steps in and out through the list and labels real size", () => {
    const steps = zoomSteps(2.3);
    expect(zoomIn(1, steps)).toBe(1.25);
    expect(zoomIn(2, steps)).toBe(2.3);
    expect(zoomOut(2.3, steps)).toBe(2);
    expect(zoomOut(1, steps)).toBe(1);
    expect(zoomIn(8, steps)).toBe(8);
    expect(zoomLabel(1, 2)).toBe("Fit 50%");
    expect(zoomLabel(4, 2)).toBe("200%");
  });

  it("offers Fit, then 5 % steps of real size up to the largest step", () => {
    // Fit shows 50 %: the slider goes on at 55 % and ends at 400 %.
    const stops = sliderStops(2);
    expect(stops[0]).toBe(1);
    expect(stops[1]).toBeCloseTo(1.1);
    expect(stops[2]).toBeCloseTo(1.2);
    expect(stops[stops.length - 1]).toBeCloseTo(8);
    expect(stops).toHaveLength(1 + (400 - 55) / 5 + 1);
  });

  it("keeps the magnification of real size on the next photo", () => {
    // 200 % of a photo whose real size is at 2 is 200 % of one at 3.
    expect(carryZoom(4, 2, 3)).toBe(6);
    expect(carryZoom(1, 2, 3)).toBe(1);
    expect(carryZoom(8, 1.5, 4)).toBe(8); // capped at the largest step
  });
});

describe("navigation", () => {
  it.each([
    { i: 0, d: -1, loop: false, out: null },
    { i: 0, d: -1, loop: true, out: 4 },
    { i: 4, d: 1, loop: false, out: null },
    { i: 4, d: 1, loop: true, out: 0 },
    { i: 2, d: 1, loop: false, out: 3 },
  ])("steps from $i by $d (loop $loop)", ({ i, d, loop, out }) => {
    expect(stepIndex(i, d, 5, loop)).toBe(out);
  });

  it("advances the cull view for stars only and the preview after any rating", () => {
    expect(advanceAfterRating("cull", 0, true)).toBe(false);
    expect(advanceAfterRating("cull", 3, true)).toBe(true);
    expect(advanceAfterRating("cull", 3, false)).toBe(false);
    expect(advanceAfterRating("preview", 0, true)).toBe(true);
    expect(advanceAfterRating("preview", 4, false)).toBe(false);
    expect(advanceAfterLabel(null, true)).toBe(false);
    expect(advanceAfterLabel("red", true)).toBe(true);
  });

  it.each([
    { key: "1", out: "green" },
    { key: "8", out: "trash" },
    { key: "0", out: null },
    { key: "9", out: undefined },
    { key: "12", out: undefined },
    { key: "a", out: undefined },
  ])("reads key $key as the label $out", ({ key, out }) => {
    expect(labelForKey(key)).toBe(out);
  });

  it("keeps the photo, or its position, when the list changes", () => {
    expect(followList("/b", 1, ["/a", "/x", "/b"])).toBe(2);
    expect(followList("/b", 1, ["/a", "/c", "/d"])).toBe(1); // trashed: same place
    expect(followList("/d", 3, ["/a", "/c"])).toBe(1); // was last: the new last
    expect(followList("/d", 3, [])).toBe(0);
  });

  it("draws from the file only what the web view can draw", () => {
    expect(displayOf({ kind: "direct", extension: "JPG" })).toBe("file");
    expect(displayOf({ kind: "direct", extension: "tif" })).toBe("preview");
    expect(displayOf({ kind: "direct", extension: "heic" })).toBe("preview");
    expect(displayOf({ kind: "raw", extension: "nef" })).toBe("preview");
    expect(displayOf({ kind: "video", extension: "mp4" })).toBe("video");
  });
});

describe("fetching ahead", () => {
  it("asks AF points for photos 1 to 8, then only 9, never a video", async () => {
    const list = files(["direct", "raw", "direct", "video", "direct", "direct", "direct", "direct", "direct", "direct"]);
    const call = vi.fn(async (paths: string[]) => paths.map((p) => ({ file_path: p })));
    const prefetch = createBatchPrefetch(call, () => {}, AF_KINDS);
    prefetch.want(list, 0);
    prefetch.want(list, 1);
    prefetch.want(list, 1);
    expect(call.mock.calls.map((c) => c[0])).toEqual([
      ["/p/1", "/p/2", "/p/3", "/p/5", "/p/6", "/p/7", "/p/8"],
      ["/p/9"],
    ]);
  });

  it.each([
    { failure: "exiftool binary not found", calls: 2 },
    // A build without the command: the feature is absent, not worth asking again.
    { failure: "Command photo_af_points_batch not found", calls: 1 },
  ])("after $failure asks $calls times", async ({ failure, calls }) => {
    const list = files(["direct", "direct"]);
    const call = vi.fn(async () => {
      throw failure;
    });
    const prefetch = createBatchPrefetch(call, () => {});
    prefetch.want(list, 0);
    await Promise.resolve();
    await Promise.resolve();
    prefetch.want(list, 0);
    expect(call).toHaveBeenCalledTimes(calls);
  });

  it("makes fit previews one at a time for the current and next two non-RAW photos", async () => {
    const list = files(["direct", "raw", "direct", "video", "direct", "direct"]);
    expect(fitTargets(list, 0, 2)).toEqual(["/p/1", "/p/3", "/p/5"]);
    // Each make waits until the test lets it finish.
    const waiting: { path: string; finish: () => void }[] = [];
    const made: string[] = [];
    const queue = createFitQueue(
      (p) => new Promise((r) => waiting.push({ path: p, finish: () => r(p + ".jpg") })),
      (p) => made.push(p),
    );
    const flush = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    queue.want(fitTargets(list, 0, 2));
    await flush();
    // Moving on drops the queued photo no longer in the window.
    queue.want(fitTargets(list, 4, 2));
    for (let i = 0; i < 3; i++) {
      await flush();
      expect(waiting).toHaveLength(1); // never two at once
      waiting.shift()!.finish();
    }
    await flush();
    expect(waiting).toHaveLength(0);
    expect(made).toEqual(["/p/1", "/p/5", "/p/6"]);
  });
});

describe("AF points", () => {
  it("words the label for each answer", () => {
    const ok = { file_path: "/a", status: "ok" as const, points: [{ x: 0, y: 0, w: 0.1, h: 0.1, in_focus: true }] };
    expect(afMessage(undefined, false)).toBe("No AF data in this file");
    expect(afMessage({ ...ok, points: [] }, false)).toBe("No AF point in focus");
    expect(afMessage(ok, false)).toBeNull();
    expect(afMessage(ok, true)).toBe("AF points hidden on the cropped view");
    expect(afMessage({ ...ok, status: "unplaceable" }, false)).toBe(
      "AF points don't match this file (rotated or cropped after capture)",
    );
  });

  it("places boxes on the letterboxed image, in-focus ones last", () => {
    const boxes = placeBoxes(
      [
        { x: 0.5, y: 0.5, w: 0.1, h: 0.1, in_focus: true },
        { x: 0, y: 0, w: 0.5, h: 0.5, in_focus: false },
      ],
      200,
      100,
      400,
      400,
    );
    // 200 × 100 fits 400 × 400 as 400 × 200, 100 px from the top.
    expect(boxes).toEqual([
      { left: 0, top: 100, width: 200, height: 100, inFocus: false },
      { left: 200, top: 200, width: 40, height: 20, inFocus: true },
    ]);
  });
});
