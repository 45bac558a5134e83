import { describe, expect, it } from "vitest";
import { UNDO_LIMIT, UndoHistory } from "./undoHistory";

describe("undo history", () => {
  it("after three drags one undo restores the values before the last drag", () => {
    const h = new UndoHistory<{ exposure: number }>();
    let now = { exposure: 0 };
    for (const next of [0.5, 1, 1.5]) {
      h.push(now); // pointer press before each drag
      now = { exposure: next };
    }
    expect(h.undo(now)).toEqual({ exposure: 1 });
  });

  it("skips a snapshot equal to the last one and to the present", () => {
    const h = new UndoHistory<number>();
    h.push(1);
    h.push(1);
    h.push(2);
    expect(h.size).toBe(2);
    expect(h.undo(2)).toBe(1);
    expect(h.undo(1)).toBeNull();
  });

  it("keeps the newest hundred and empties on clear", () => {
    const h = new UndoHistory<number>();
    for (let i = 0; i < UNDO_LIMIT + 5; i++) h.push(i);
    expect(h.size).toBe(UNDO_LIMIT);
    h.clear();
    expect(h.undo(3)).toBeNull();
  });
});
