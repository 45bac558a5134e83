// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../test/fakeBridge";
import type { ScannedFile } from "../../photos/scannedFile";
import type { BlurStatusRow } from "../browse/focusStatus";
import type { Rating } from "../browse/ordering";
import { CullView } from "./CullView";
import { PreviewWindow } from "./PreviewWindow";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

function photo(i: number): ScannedFile {
  return {
    file_path: `/shoot/${i}.jpg`,
    file_name: `${i}.jpg`,
    file_size: 1000,
    modified_at: 1_700_000_000,
    capture_at: null,
    capture_subsec_ms: null,
    kind: "direct",
    extension: "jpg",
    protected: false,
    voice_memo: null,
  };
}
const list = [1, 2, 3].map(photo);

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  core.on("browse_thumbnail", (a) => `/cache/${String(a.filePath).slice(8)}`);
  core.on("browse_fit_preview", () => null);
  core.on("photo_dimensions_batch", (a) =>
    (a.paths as string[]).map((p) => ({ file_path: p, width: 6000, height: 4000 })),
  );
  core.on("settings_get", () => null);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
}

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => {
    window.dispatchEvent(e);
  });
  return e;
}

function shownPath(): string | null {
  return host.querySelector(".viewer")?.getAttribute("data-path") ?? null;
}

function callbacks() {
  return {
    onRate: vi.fn(),
    onLabel: vi.fn(),
    onToggleProtect: vi.fn(),
    onBlurStatus: vi.fn(),
    onCurrent: vi.fn(),
    onNotice: vi.fn(),
    onClose: vi.fn(),
  };
}

function cull(start: number, cb = callbacks(), focus = new Map<string, BlurStatusRow>()) {
  act(() =>
    root.render(
      <CullView
        files={list}
        startIndex={start}
        ratings={new Map<string, Rating>()}
        focus={focus}
        {...cb}
        onOpenPreview={() => {}}
      />,
    ),
  );
  return cb;
}

describe("cull view", () => {
  it("advances after a star or a label, never for rating 0 or a cleared label", async () => {
    cull(0);
    await settle();
    const rate = (n: number) => act(() => window.dispatchEvent(new CustomEvent("vyn:set-rating", { detail: n })));
    rate(0);
    await settle();
    expect(shownPath()).toBe("/shoot/1.jpg");
    press("0");
    await settle();
    expect(shownPath()).toBe("/shoot/1.jpg");
    rate(3);
    await settle();
    expect(shownPath()).toBe("/shoot/2.jpg");
    press("2");
    await settle();
    expect(shownPath()).toBe("/shoot/3.jpg");
    // The last photo without wrap-around stays.
    rate(5);
    await settle();
    expect(shownPath()).toBe("/shoot/3.jpg");
  });

  it("wraps to the first photo with wrap-around on", async () => {
    localStorage.setItem("vyn-local.nav.loop", "true");
    cull(2);
    await settle();
    press("ArrowRight");
    await settle();
    expect(shownPath()).toBe("/shoot/1.jpg");
  });

  it("hides or keeps only a flagged photo", async () => {
    const row = (status: BlurStatusRow["blur_status"]): BlurStatusRow => ({
      file_path: "",
      frame_score: 12,
      low_confidence: false,
      face_score: null,
      face_scanned: false,
      blur_status: status,
    });
    const cb = cull(0, callbacks(), new Map([["/shoot/2.jpg", row("flagged")]]));
    await settle();
    press("h");
    press("k");
    expect(cb.onBlurStatus).not.toHaveBeenCalled();
    press("ArrowRight");
    await settle();
    press("h");
    expect(cb.onBlurStatus).toHaveBeenCalledWith("/shoot/2.jpg", "hidden");
  });

  it("takes Tab and Alt+arrows from the web view but leaves Ctrl+digits to the menu", async () => {
    cull(0);
    await settle();
    expect(press("Tab").defaultPrevented).toBe(true);
    expect(press("ArrowLeft", { altKey: true }).defaultPrevented).toBe(true);
    expect(press("3", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it("keeps the photo when the list changes under it, else its place", async () => {
    const cb = cull(1);
    await settle();
    const render = (files: ScannedFile[]) =>
      act(() =>
        root.render(
          <CullView
            files={files}
            startIndex={1}
            ratings={new Map()}
            focus={new Map()}
            {...cb}
            onOpenPreview={() => {}}
          />,
        ),
      );
    render([photo(0), ...list]);
    await settle();
    expect(shownPath()).toBe("/shoot/2.jpg");
    render([photo(0), photo(1), photo(3)]); // 2 trashed
    await settle();
    expect(shownPath()).toBe("/shoot/3.jpg");
  });

  it("closes on Escape or Space with the photo last viewed", async () => {
    const cb = cull(0);
    await settle();
    press("ArrowRight");
    await settle();
    press("Escape");
    expect(cb.onClose).toHaveBeenCalledWith("/shoot/2.jpg");
    expect(press(" ").defaultPrevented).toBe(true);
    expect(cb.onClose).toHaveBeenCalledTimes(2);
  });

  it("asks AF points only while they are shown", async () => {
    core.on("photo_af_points_batch", (a) =>
      (a.paths as string[]).map((p) => ({ file_path: p, status: "none", points: [] })),
    );
    cull(0);
    await settle();
    expect(core.named("photo_af_points_batch")).toHaveLength(0);
    press("a");
    await settle();
    expect(core.named("photo_af_points_batch")).toEqual([
      { paths: ["/shoot/1.jpg", "/shoot/2.jpg", "/shoot/3.jpg"] },
    ]);
    expect(localStorage.getItem("vyn-local.preview.afPoints")).toBe("1");
    expect(host.querySelector(".viewer-af-label")?.textContent).toBe("No AF data in this file");
  });

  it("turns once per bracket press and asks a turned photo's pictures and AF points again", async () => {
    core.on("photo_af_points_batch", (a) =>
      (a.paths as string[]).map((p) => ({ file_path: p, status: "none", points: [] })),
    );
    const onRotate = vi.fn();
    cull(0, { ...callbacks(), onRotate } as ReturnType<typeof callbacks>);
    await settle();
    press("a");
    await settle();
    press("]");
    press("]", { repeat: true });
    press("[", { ctrlKey: true });
    press("[", { ctrlKey: true, altKey: true });
    act(() => void window.dispatchEvent(new CustomEvent("vyn:rotate", { detail: "half" })));
    expect(onRotate.mock.calls).toEqual([
      ["/shoot/1.jpg", "right"],
      ["/shoot/1.jpg", "left"],
      ["/shoot/1.jpg", "half"],
    ]);
    const thumbsOf = (p: string) => core.named("browse_thumbnail").filter((a) => a.filePath === p).length;
    expect(thumbsOf("/shoot/1.jpg")).toBe(1);
    act(() => core.emit("photos-rotated", { turn: "right", paths: ["/shoot/1.jpg"], failed: [] }));
    await settle();
    expect(thumbsOf("/shoot/1.jpg")).toBe(2);
    expect(thumbsOf("/shoot/2.jpg")).toBe(1);
    expect(core.named("photo_af_points_batch").at(-1)).toEqual({ paths: ["/shoot/1.jpg"] });
  });
});

describe("preview window", () => {
  function preview(cb = callbacks()) {
    act(() =>
      root.render(
        <PreviewWindow
          files={list}
          startIndex={0}
          startView="tag"
          ratings={new Map()}
          {...cb}
          onFullScreen={() => {}}
        />,
      ),
    );
    return cb;
  }

  it("advances after any rating with auto-advance on, and swallows Space", async () => {
    const cb = preview();
    await settle();
    act(() => window.dispatchEvent(new CustomEvent("vyn:set-rating", { detail: 0 })));
    await settle();
    expect(cb.onRate).toHaveBeenCalledWith("/shoot/1.jpg", 0);
    expect(shownPath()).toBe("/shoot/2.jpg");
    expect(press(" ").defaultPrevented).toBe(true);
  });

  it("stays on the photo after rating with auto-advance off in Settings", async () => {
    core.on("settings_get", () => "false");
    preview();
    await settle();
    act(() => window.dispatchEvent(new CustomEvent("vyn:set-rating", { detail: 4 })));
    await settle();
    expect(shownPath()).toBe("/shoot/1.jpg");
    expect(host.textContent).toContain("Auto-advance after rating is off — toggle in Settings");
  });

  it("saves the Edit view before moving, and stays when the save fails", async () => {
    const save = vi.fn(async () => {
      throw "disk full";
    });
    const cb = callbacks();
    act(() =>
      root.render(
        <PreviewWindow
          files={list}
          startIndex={0}
          startView="crop"
          ratings={new Map()}
          {...cb}
          slots={{
            edit: (_f, register) => {
              register({ save, dirty: () => true });
              return <div>editor</div>;
            },
          }}
          onFullScreen={() => {}}
        />,
      ),
    );
    await settle();
    press("ArrowRight");
    await settle();
    expect(save).toHaveBeenCalledTimes(1);
    expect(shownPath()).toBe("/shoot/1.jpg");
    expect(cb.onNotice).toHaveBeenCalledWith("Couldn't save edits: disk full");
  });

  it("saves the Edit view before a turn, and turns nothing when the save fails", async () => {
    const order: string[] = [];
    let fail = false;
    const save = vi.fn(async () => {
      order.push("save");
      if (fail) throw "disk full";
    });
    const onRotate = vi.fn(() => order.push("turn"));
    act(() =>
      root.render(
        <PreviewWindow
          files={list}
          startIndex={0}
          startView="crop"
          ratings={new Map()}
          {...callbacks()}
          onRotate={onRotate}
          slots={{
            edit: (_f, register) => {
              register({ save, dirty: () => true });
              return <div>editor</div>;
            },
          }}
          onFullScreen={() => {}}
        />,
      ),
    );
    await settle();
    press("[");
    await settle();
    expect(order).toEqual(["save", "turn"]);
    expect(onRotate).toHaveBeenCalledWith("/shoot/1.jpg", "left");
    fail = true;
    press("]");
    await settle();
    expect(onRotate).toHaveBeenCalledTimes(1);
  });
});
