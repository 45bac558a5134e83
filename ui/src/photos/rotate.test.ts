import { describe, expect, it, vi } from "vitest";

import { browseKeyAction } from "../screens/browse/keys";
import {
  onPhotosRotated,
  rotatedFailureText,
  rotateKeyTurn,
  rotatePhotos,
  skippedToastText,
  watchTurnedCrops,
  type RotateDeps,
} from "./rotate";

type Mods = Partial<{ ctrl: boolean; meta: boolean; alt: boolean; shift: boolean; repeat: boolean }>;

const key = (k: string, mods: Mods = {}) => ({
  key: k,
  code: "",
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  repeat: !!mods.repeat,
});

describe("the bracket keys", () => {
  it.each([
    ["[", {}, "left"],
    ["]", {}, "right"],
    ["[", { alt: true }, "left"],
    ["]", { ctrl: true, alt: true }, "right"], // AltGr layouts
    ["[", { ctrl: true }, null],
    ["]", { meta: true }, null],
    ["[", { ctrl: true, alt: true, meta: true }, null],
    ["[", { repeat: true }, null],
    ["]", { ctrl: true, alt: true, repeat: true }, null],
    ["{", {}, null],
  ] as const)("%s with %o turns %s", (k, mods, turn) => {
    expect(rotateKeyTurn(key(k, mods))).toBe(turn);
    // The grid takes the same rule, and lets other brackets through to nothing.
    expect(browseKeyAction(key(k, mods))).toEqual(turn ? { kind: "rotate", turn } : null);
  });
});

describe("the refused-files toast", () => {
  it.each([
    [[{ file_path: "/c/A.TIF", kind: "TIFF" }],
      "Didn't turn A.TIF: a TIFF goes out by FTP exactly as it is, so the turn wouldn't reach the agency."],
    [[{ file_path: "/c/clip.mov", kind: "video" }], "Didn't turn clip.mov: videos can't be turned."],
    [[{ file_path: "/c/a.png", kind: "PNG" }], "Didn't turn a.png: PNG files can't be turned."],
    [
      [
        { file_path: "/c/a.mov", kind: "video" },
        { file_path: "/c/b.wav", kind: "audio" },
        { file_path: "/c/c.mp4", kind: "video" },
        { file_path: "/c/d.psd", kind: "Photoshop" },
      ],
      "Didn't turn 4 files: videos can't be turned; recordings have no picture to turn; Photoshop files can't be turned.",
    ],
  ])("%j", (skipped, text) => {
    expect(skippedToastText(skipped)).toBe(text);
  });

  it("has its own sentence for HEIC and none for an empty list", () => {
    const text = skippedToastText([{ file_path: "/c/x.heic", kind: "HEIC" }])!;
    expect(text).toMatch(/^Didn't turn x\.heic: .*HEIC.*can't change it yet\.$/);
    expect(text).not.toContain("HEIC files can't be turned");
    expect(skippedToastText([])).toBeNull();
  });
});

describe("the failure toast", () => {
  it.each([
    [[], null],
    [[{ file_path: "/c/a.jpg", error: "disk full" }], "Couldn't turn a.jpg: disk full"],
    [
      [
        { file_path: "/c/a.jpg", error: "disk full" },
        { file_path: "/c/b.jpg", error: "locked" },
      ],
      "Couldn't turn 2 files (first: a.jpg: disk full)",
    ],
  ])("%j", (failed, text) => {
    expect(rotatedFailureText(failed)).toBe(text);
  });
});

function deps(answer: (name: string, args: Record<string, unknown>) => unknown) {
  const toasts: [string, string][] = [];
  const calls: [string, Record<string, unknown>][] = [];
  const d: RotateDeps = {
    invoke: async <T,>(name: string, args: Record<string, unknown>) => {
      calls.push([name, args]);
      return (await answer(name, args)) as T;
    },
    showToast: (m, t) => toasts.push([m, t]),
  };
  return { d, toasts, calls };
}

describe("rotatePhotos", () => {
  it("asks the core and says what it refused: info when something turns, error when nothing does", async () => {
    const skipped = [{ file_path: "/c/a.mov", kind: "video" }];
    const some = deps(() => ({ queued: ["/c/b.jpg"], skipped }));
    await rotatePhotos(["/c/a.mov", "/c/b.jpg"], "half", some.d);
    expect(some.calls).toEqual([["photos_rotate", { filePaths: ["/c/a.mov", "/c/b.jpg"], turn: "half" }]]);
    expect(some.toasts).toEqual([["Didn't turn a.mov: videos can't be turned.", "info"]]);

    const none = deps(() => ({ queued: [], skipped }));
    await rotatePhotos(["/c/a.mov"], "left", none.d);
    expect(none.toasts).toEqual([["Didn't turn a.mov: videos can't be turned.", "error"]]);

    const clean = deps(() => ({ queued: ["/c/b.jpg"], skipped: [] }));
    await rotatePhotos(["/c/b.jpg"], "right", clean.d);
    expect(clean.toasts).toEqual([]);
  });

  it("shows a failed call", async () => {
    const failing = deps(() => Promise.reject("the photo writer has stopped"));
    await rotatePhotos(["/c/b.jpg"], "right", failing.d);
    expect(failing.toasts).toEqual([["Couldn't turn: the photo writer has stopped", "error"]]);
  });
});

describe("after a turn", () => {
  it("reports failures and re-reads the crops of the turned photos", async () => {
    const crops = { "/c/a.jpg": { crop_x: 0.4 } };
    const { d, toasts, calls } = deps(() => crops);
    const seen = vi.fn();
    const stop = watchTurnedCrops(seen);
    await onPhotosRotated(
      { turn: "right", paths: ["/c/a.jpg"], failed: [{ file_path: "/c/b.jpg", error: "read-only" }] },
      d,
    );
    stop();
    expect(toasts).toEqual([["Couldn't turn b.jpg: read-only", "error"]]);
    expect(calls).toEqual([["crops_get_batch", { filePaths: ["/c/a.jpg"] }]]);
    expect(seen).toHaveBeenCalledWith(["/c/a.jpg"], crops);
  });

  it("reads nothing when nothing turned", async () => {
    const { d, calls, toasts } = deps(() => ({}));
    await onPhotosRotated({ turn: "left", paths: [], failed: [] }, d);
    expect(calls).toEqual([]);
    expect(toasts).toEqual([]);
  });
});
