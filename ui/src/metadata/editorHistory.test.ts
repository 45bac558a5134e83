// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { emptyHistory, MAX_STEPS, recordStep, redoStep, undoStep } from "./editorHistory";
import { FOLDER_EDIT_REQUEST_KEY, takeEditRequest } from "./editRequests";

describe("editor history", () => {
  it("merges quick edits of one field, splits slow ones and other fields", () => {
    let h = emptyHistory();
    h = recordStep(h, { a: "" }, "a", 0);
    h = recordStep(h, { a: "x" }, "a", 500);
    expect(h.undo).toEqual([{ a: "" }]);
    h = recordStep(h, { a: "xy" }, "a", 1300);
    h = recordStep(h, { a: "xyz" }, "b", 1350);
    expect(h.undo).toHaveLength(3);
  });

  it("undo then redo walks back and forth, and a new edit empties redo", () => {
    let h = recordStep(emptyHistory(), { a: "" }, "a", 0);
    const u = undoStep(h, { a: "x" })!;
    expect(u.values).toEqual({ a: "" });
    const r = redoStep(u.history, u.values)!;
    expect(r.values).toEqual({ a: "x" });
    h = recordStep(u.history, { a: "" }, null, 10);
    expect(h.redo).toEqual([]);
    expect(undoStep(emptyHistory(), {})).toBeNull();
  });

  it("keeps at most the last hundred steps", () => {
    let h = emptyHistory();
    for (let i = 0; i < MAX_STEPS + 5; i++) h = recordStep(h, { n: String(i) }, null, i);
    expect(h.undo).toHaveLength(MAX_STEPS);
    expect(h.undo[0]).toEqual({ n: "5" });
  });
});

describe("edit requests", () => {
  it.each([
    ["fresh", 1_000, true],
    ["a minute old", 60_000, true],
    ["older than a minute", 60_001, false],
  ])("a %s folder request", (_name, age, honoured) => {
    const now = 1_000_000;
    localStorage.setItem(FOLDER_EDIT_REQUEST_KEY, JSON.stringify({ folder: "/shoot", template: { city: "Oslo" }, ts: now - age }));
    const got = takeEditRequest(now);
    expect(got).toEqual(honoured ? { kind: "folder", folder: "/shoot", template: { city: "Oslo" } } : null);
    expect(localStorage.getItem(FOLDER_EDIT_REQUEST_KEY)).toBeNull();
    expect(takeEditRequest(now)).toBeNull();
  });

  it("honours the default request from Settings and ignores broken text", () => {
    localStorage.setItem("vyn-local.metadata.defaultEditRequest", JSON.stringify({ template: { persons: "{person_name}" }, ts: 5 }));
    expect(takeEditRequest(10)).toEqual({ kind: "default", template: { persons: "{person_name}" } });
    localStorage.setItem(FOLDER_EDIT_REQUEST_KEY, "{oops");
    expect(takeEditRequest(10)).toBeNull();
  });
});
