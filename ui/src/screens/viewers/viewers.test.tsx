// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { anyEditorDirty } from "../../core/guard";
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
    onTrash: vi.fn(),
    onOpenExternal: vi.fn(),
    onCopy: vi.fn(),
    onSaveAs: vi.fn(),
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

  it("holds the focus check once per open, however many photos it steps through", async () => {
    core.on("blur_set_preview_hold", () => null);
    for (let round = 0; round < 2; round++) {
      preview();
      await settle();
      for (let step = 0; step < 2; step++) {
        press("ArrowRight");
        await settle();
      }
      expect(shownPath()).toBe("/shoot/3.jpg");
      act(() => root.render(<></>));
      await settle();
    }
    expect(core.named("blur_set_preview_hold")).toEqual([
      { active: true },
      { active: false },
      { active: true },
      { active: false },
    ]);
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

  describe("with unsaved metadata in the Info view", () => {
    function withMetadata(saveOk: boolean) {
      const state = { dirty: true, saves: 0 };
      const slot = {
        isDirty: () => state.dirty,
        saveNow: async () => {
          state.saves++;
          if (saveOk) state.dirty = false;
          return saveOk;
        },
        focusedFieldId: () => null,
      };
      const cb = callbacks();
      act(() =>
        root.render(
          <PreviewWindow
            files={list}
            startIndex={0}
            startView="tag"
            ratings={new Map()}
            {...cb}
            slots={{
              metadata: (_p, register) => {
                register(slot);
                return <div>fields</div>;
              },
            }}
            onFullScreen={() => {}}
          />,
        ),
      );
      return { cb, state };
    }
    const choose = (label: string) =>
      act(() => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!.click());

    it.each([
      [true, "/shoot/2.jpg"],
      [false, "/shoot/1.jpg"],
    ])("saves before moving (save ok: %s)", async (ok, shown) => {
      const { state } = withMetadata(ok);
      await settle();
      press("ArrowRight");
      await settle();
      expect(state.saves).toBe(1);
      expect(shownPath()).toBe(shown);
    });

    it("the frame's guard sees the unsaved metadata", async () => {
      const { state } = withMetadata(true);
      await settle();
      expect(anyEditorDirty()).toBe(true);
      state.dirty = false;
      expect(anyEditorDirty()).toBe(false);
    });

    it.each([
      ["Keep editing", 0, false],
      ["Discard", 0, true],
      ["Save", 1, true],
    ])("closing asks first: %s", async (choice, saves, closed) => {
      const { cb, state } = withMetadata(true);
      await settle();
      press("Escape");
      await settle();
      expect(document.body.textContent).toContain("You have unsaved IPTC edits on this photo. Save them before continuing?");
      expect(cb.onClose).not.toHaveBeenCalled();
      choose(choice);
      await settle();
      expect(state.saves).toBe(saves);
      expect(cb.onClose).toHaveBeenCalledTimes(closed ? 1 : 0);
    });
  });
});

describe("preview window turns", () => {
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

describe("preview window actions", () => {
  const raw: ScannedFile = { ...photo(9), file_path: "/shoot/9.nef", file_name: "9.nef", kind: "raw", extension: "nef" };

  function open(
    files: ScannedFile[],
    opts: { view?: "tag" | "crop" | "edit"; slots?: Parameters<typeof PreviewWindow>[0]["slots"] } = {},
  ) {
    const cb = callbacks();
    act(() =>
      root.render(
        <PreviewWindow
          files={files}
          startIndex={0}
          startView={opts.view ?? "tag"}
          ratings={new Map()}
          {...cb}
          slots={opts.slots}
          onFullScreen={() => {}}
        />,
      ),
    );
    return cb;
  }
  const button = (label: string) =>
    host.querySelector<HTMLButtonElement>(`.viewer-header button[aria-label="${label}"]`)!;

  it.each([
    { key: "Delete", init: {}, call: "onTrash", args: ["/shoot/1.jpg", true] },
    { key: "Backspace", init: {}, call: "onTrash", args: ["/shoot/1.jpg", true] },
    { key: "Backspace", init: { ctrlKey: true }, call: "onTrash", args: ["/shoot/1.jpg", false] },
    { key: "e", init: { ctrlKey: true }, call: "onOpenExternal", args: ["/shoot/1.jpg"] },
    { key: "S", init: { ctrlKey: true, shiftKey: true }, call: "onSaveAs", args: ["/shoot/1.jpg"] },
  ] as const)("$key $init calls $call", async ({ key, init, call, args }) => {
    const cb = open(list);
    await settle();
    expect(press(key, init).defaultPrevented).toBe(true);
    await settle();
    expect(cb[call]).toHaveBeenCalledWith(...args);
  });

  it("on a RAW, C does nothing and E opens the external editor", async () => {
    const cb = open([raw]);
    await settle();
    press("c");
    await settle();
    expect(host.querySelector('[data-slot="edit"]')).toBeNull();
    press("e");
    await settle();
    expect(cb.onOpenExternal).toHaveBeenCalledWith("/shoot/9.nef");
  });

  it("writes pending edits before Copy, and copies nothing when the save fails", async () => {
    let fail = true;
    const save = vi.fn(async () => {
      if (fail) throw "disk full";
    });
    const cb = open(list, {
      view: "crop",
      slots: {
        edit: (_f, register) => {
          register({ save, dirty: () => true });
          return <div>editor</div>;
        },
      },
    });
    await settle();
    act(() => button("Copy").click());
    await settle();
    expect(cb.onCopy).not.toHaveBeenCalled();
    fail = false;
    act(() => button("Copy").click());
    await settle();
    expect(save).toHaveBeenCalledTimes(2);
    expect(cb.onCopy).toHaveBeenCalledWith("/shoot/1.jpg");
  });

  it("shows Cropped and Edited for the saved edits of the photo, and warms the edit preview in Edit", async () => {
    core.on("crops_get", (a) => (a.filePath === "/shoot/1.jpg" ? { crop_x: 0.1, crop_y: 0, crop_w: 0.5, crop_h: 0.5 } : null));
    core.on("adjust_get", (a) => (a.filePath === "/shoot/2.jpg" ? { exposure: 0.3 } : null));
    core.on("adjust_warm", () => null);
    open(list);
    await settle();
    const badges = () => [...host.querySelectorAll("[data-badge]")].map((b) => b.textContent).join();
    expect(badges()).toBe("Cropped");
    expect(core.named("adjust_warm")).toHaveLength(0);
    press("ArrowRight");
    await settle();
    expect(badges()).toBe("Edited");
    press("e");
    await settle();
    expect(core.named("adjust_warm")).toEqual([{ filePath: "/shoot/2.jpg" }]);
  });

  it("reads the badges again when the photo has been turned", async () => {
    let cropped = false;
    core.on("crops_get", () => (cropped ? { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 0.5 } : null));
    core.on("adjust_get", () => null);
    open(list);
    await settle();
    expect(host.querySelector('[data-badge="cropped"]')).toBeNull();
    cropped = true;
    act(() => core.emit("photos-rotated", { turn: "left", paths: ["/shoot/2.jpg"], failed: [] }));
    await settle();
    expect(host.querySelector('[data-badge="cropped"]')).toBeNull();
    act(() => core.emit("photos-rotated", { turn: "left", paths: ["/shoot/1.jpg"], failed: [] }));
    await settle();
    expect(host.querySelector('[data-badge="cropped"]')).not.toBeNull();
  });

  it("asks a managed preview for photos only", async () => {
    core.on("browse_managed_preview", () => null);
    open([photo(1), raw]);
    await settle();
    press("ArrowRight");
    await settle();
    expect(core.named("browse_managed_preview")).toEqual([{ filePath: "/shoot/1.jpg" }]);
  });

  it("with the Review chip chosen, lands on and steps through only photos awaiting a decision", async () => {
    const five = [1, 2, 3, 4, 5].map(photo);
    core.on("jobs_for_source_folder", () => [{ id: 4, external_id: "J4" }]);
    core.on("processing_list_review_queue", () => [
      { photo_path: "/shoot/2.jpg", match_source: "auto", matched_subject_id: 1 },
      { photo_path: "/shoot/3.jpg", match_source: "confirmed", matched_subject_id: 1 },
      { photo_path: "/shoot/5.jpg", match_source: "auto", matched_subject_id: 2 },
    ]);
    open(five);
    await settle();
    const chips = [...host.querySelectorAll<HTMLButtonElement>("[data-id-filter]")];
    expect(chips.map((c) => c.textContent)).toEqual(["All 5", "Review 2", "Auto 0", "Confirmed 1", "No Tags 2"]);
    act(() => chips[1].click());
    await settle();
    expect(shownPath()).toBe("/shoot/2.jpg");
    press("ArrowRight");
    await settle();
    expect(shownPath()).toBe("/shoot/5.jpg");
    press("ArrowRight"); // the end, without wrap-around
    await settle();
    expect(shownPath()).toBe("/shoot/5.jpg");
    press("ArrowLeft");
    await settle();
    expect(shownPath()).toBe("/shoot/2.jpg");
  });

  it("shows no chips for a folder without identification results", async () => {
    core.on("jobs_for_source_folder", () => []);
    open(list);
    await settle();
    expect(host.querySelector("[data-id-filter]")).toBeNull();
  });

  it("Ctrl+Z in Edit goes back to the values before the last press, and moving on forgets them", async () => {
    let values = { exposure: 0 };
    const restore = vi.fn((v: unknown) => (values = v as typeof values));
    open(list, {
      view: "edit",
      slots: {
        edit: (_f, register) => {
          register({ save: async () => {}, dirty: () => false, snapshot: () => values, restore });
          return <div data-edit-image>editor</div>;
        },
      },
    });
    await settle();
    // The slot's own key handling changes the values after the window saw the press.
    press("=");
    values = { exposure: 0.5 };
    press("=");
    values = { exposure: 1 };
    expect(press("z", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(values).toEqual({ exposure: 0.5 });
    press("z", { ctrlKey: true });
    expect(values).toEqual({ exposure: 0 });
    press("z", { ctrlKey: true });
    expect(restore).toHaveBeenCalledTimes(2);
    values = { exposure: 2 };
    press("ArrowRight");
    await settle();
    press("z", { ctrlKey: true });
    expect(restore).toHaveBeenCalledTimes(2);
  });

  it("pressing and holding the edited image shows the photo unedited until the button is released", async () => {
    open(list, {
      view: "edit",
      slots: { edit: () => <div data-edit-image>edited picture</div> },
    });
    await settle();
    const image = host.querySelector("[data-edit-image]")!;
    act(() => {
      image.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    });
    expect(host.querySelector('[data-role="compare"] .viewer-stage')).not.toBeNull();
    act(() => {
      window.dispatchEvent(new MouseEvent("pointerup", { bubbles: true }));
    });
    expect(host.querySelector('[data-role="compare"]')).toBeNull();
  });

  it("the compact header moves the button labels into the tooltips", async () => {
    open(list);
    await settle();
    expect(button("Save As").textContent).toBe("Save As");
    act(() => host.querySelector<HTMLButtonElement>(".viewer-compact-toggle")!.click());
    expect(button("Save As").textContent).not.toBe("Save As");
    const icons = [
      ["Info", "info"],
      ["AF points", "focus-point"],
      ["Full screen", "full-screen"],
      ["Copy", "copy"],
      ["Save As", "save-as"],
      ["Trash", "trash"],
    ];
    for (const [label, icon] of icons)
      expect([label, button(label).querySelector("svg")?.getAttribute("data-icon")]).toEqual([label, icon]);
    expect(button("Save As").title).toBe(
      "Save As — Save this photo as: resize, format, new name (Ctrl+Shift+S)",
    );
    expect(host.querySelector(".viewer-compact-toggle")!.getAttribute("title")).toBe("Show button labels");
  });
});

describe("cull view actions", () => {
  it.each([
    { key: "Delete", init: {}, call: "onTrash", args: ["/shoot/2.jpg", true] },
    { key: "Backspace", init: { ctrlKey: true }, call: "onTrash", args: ["/shoot/2.jpg", false] },
    { key: "e", init: { ctrlKey: true }, call: "onOpenExternal", args: ["/shoot/2.jpg"] },
  ] as const)("$key $init calls $call", async ({ key, init, call, args }) => {
    const cb = cull(1);
    await settle();
    expect(press(key, init).defaultPrevented).toBe(true);
    expect(cb[call]).toHaveBeenCalledWith(...args);
  });
});
