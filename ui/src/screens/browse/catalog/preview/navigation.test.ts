import { describe, expect, it } from "vitest";
import { hasNext, hasPrevious, step } from "./navigation";

describe("moving through the loaded cards", () => {
  it.each([
    // index, loaded, more pages, "‹" shown, "›" shown
    [0, 1, false, false, false],
    [0, 1, true, false, true],
    [0, 3, false, false, true],
    [2, 3, false, true, false],
    [2, 3, true, true, true],
  ])("at %i of %i (more: %s): ‹ %s, › %s", (index, count, more, prev, next) => {
    expect([hasPrevious(index), hasNext(index, count, more)]).toEqual([prev, next]);
  });

  it.each<[string, number, -1 | 1, number, boolean, { to: number | null; loadMore: boolean }]>([
    ["forward, far from the end", 10, 1, 200, true, { to: 11, loadMore: false }],
    ["forward onto the sixth card from the end", 192, 1, 200, true, { to: 193, loadMore: false }],
    ["forward to five cards before the last", 193, 1, 200, true, { to: 194, loadMore: true }],
    ["forward onto the last card", 198, 1, 200, true, { to: 199, loadMore: true }],
    ["forward near the end with no more pages", 198, 1, 200, false, { to: 199, loadMore: false }],
    ["past the last card with more pages: waits for them", 199, 1, 200, true, { to: null, loadMore: true }],
    ["past the last card of the last page", 199, 1, 200, false, { to: null, loadMore: false }],
    ["back within the last cards", 199, -1, 200, true, { to: 198, loadMore: true }],
    ["back from the first card", 0, -1, 200, true, { to: null, loadMore: false }],
  ])("%s", (_name, index, delta, count, more, expected) => {
    expect(step(index, delta, count, more)).toEqual(expected);
  });
});
