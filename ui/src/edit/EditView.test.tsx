// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bumpImageVersions } from "../core/imageVersion";
import type { EditSlot } from "../screens/viewers/PreviewWindow";
import { installFakeBridge } from "../test/fakeBridge";
import { photo } from "../test/scannedPhoto";
import { EditView } from "./EditView";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;
// jsdom draws nothing; the strips are not under test here.
HTMLCanvasElement.prototype.getContext = (() => null) as never;

let root: Root;
let host: HTMLDivElement;
let bridge: ReturnType<typeof installFakeBridge>;
let slot: EditSlot | null;
let notices: string[];
const records = new Map<string, Record<string, unknown>>();

beforeEach(() => {
  records.clear();
  notices = [];
  slot = null;
  bridge = installFakeBridge();
  bridge.on("adjust_get", (a) => records.get(String(a.filePath)) ?? null);
  bridge.on("crops_get", () => null);
  bridge.on("adjust_warm", () => null);
  bridge.on("settings_get", () => null);
  bridge.on("adjust_histogram", () => ({ r: [], g: [], b: [], luma: [], clip_lo: [0, 0, 0], clip_hi: [0, 0, 0], total: 0 }));
  bridge.on("adjust_preview", () => ({ path: "/cache/preview-1-1.jpg", histogram: null }));
  bridge.on("adjust_set", (a) => void records.set(String(a.filePath), a.adjust as Record<string, unknown>));
  bridge.on("adjust_clear", (a) => void records.delete(String(a.filePath)));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function show(path: string, mode: "crop" | "edit" = "edit") {
  act(() =>
    root.render(
      <EditView
        key={path}
        file={photo(path, null)}
        register={(s) => (slot = s)}
        mode={mode}
        setMode={() => {}}
        notify={(text) => void notices.push(text)}
      />,
    ),
  );
  await settle();
}

const box = () => host.querySelector<HTMLInputElement>('input[aria-label="Exposure value"]')!;

async function typeExposure(text: string) {
  const el = box();
  act(() => {
    host.querySelector(".edit-view")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    el.focus();
  });
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => el.blur());
  await settle();
}

function ctrl(key: string): boolean {
  let taken = false;
  act(() => {
    taken = slot!.key!(new KeyboardEvent("keydown", { key, ctrlKey: true }));
  });
  return taken;
}

describe("the Edit view", () => {
  it("undoes the last of three changes, and has nothing to undo after a photo change", async () => {
    await show("/shoot/a.jpg");
    for (const v of ["0.5", "1", "1.5"]) await typeExposure(v);
    expect(box().value).toBe("1.50");
    expect(ctrl("z")).toBe(true);
    expect(box().value).toBe("1.00");

    await show("/shoot/b.jpg");
    await typeExposure("2");
    await show("/shoot/a.jpg");
    ctrl("z");
    expect(box().value).toBe("0.00");
  });

  it("empties the history when the viewed photo is rotated", async () => {
    await show("/shoot/a.jpg");
    await typeExposure("1");
    await typeExposure("2");
    act(() => bridge.emit("photos-rotated", { paths: ["/shoot/other.jpg"] }));
    ctrl("z");
    expect(box().value).toBe("1.00");
    act(() => bridge.emit("photos-rotated", { paths: ["/shoot/a.jpg"] }));
    ctrl("z");
    expect(box().value).toBe("1.00");
  });

  it("saves changed values, clears neutral ones, and keeps a typed value box rule", async () => {
    records.set("/shoot/a.jpg", { exposure: 1, curve: [] });
    await show("/shoot/a.jpg");
    expect(box().value).toBe("1.00");
    await typeExposure("abc");
    expect(box().value).toBe("1.00");
    expect(slot!.dirty()).toBe(false);
    await typeExposure("0");
    expect(slot!.dirty()).toBe(true);
    await act(() => slot!.save());
    expect(bridge.named("adjust_clear")).toEqual([{ filePath: "/shoot/a.jpg" }]);
    expect(bridge.named("adjust_set")).toEqual([]);
    expect(slot!.dirty()).toBe(false);
  });

  it("copies and pastes edits between photos with their toasts", async () => {
    await show("/shoot/a.jpg");
    await typeExposure("1.234");
    expect(box().value).toBe("1.23");
    expect(ctrl("c")).toBe(true);
    await show("/shoot/b.jpg");
    expect(box().value).toBe("0.00");
    expect(ctrl("v")).toBe(true);
    expect(box().value).toBe("1.23");
    expect(notices).toEqual(["Copied 1 edit", "Pasted 1 edit from a.jpg"]);
  });

  it("asks for previews fitted to the picture's box in device pixels, and again when it changes", async () => {
    let shown = { width: 450.6, height: 300.2 };
    const own = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const r = this.classList.contains("edit-picture") ? shown : { width: 999, height: 999 };
      return { left: 0, top: 0, ...r } as DOMRect;
    };
    const ratio = Object.getOwnPropertyDescriptor(window, "devicePixelRatio");
    Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
    try {
      await show("/shoot/a.jpg");
      await typeExposure("1");
      const last = () => bridge.named("adjust_preview").at(-1);
      await vi.waitFor(() => expect(last()).toMatchObject({ fitWidth: 901, fitHeight: 600 }));
      shown = { width: 600, height: 400 };
      act(() => void window.dispatchEvent(new Event("resize")));
      await vi.waitFor(() => expect(last()).toMatchObject({ fitWidth: 1200, fitHeight: 800 }));
      expect((last()!.adjust as { exposure: number }).exposure).toBe(1);
    } finally {
      HTMLElement.prototype.getBoundingClientRect = own;
      if (ratio) Object.defineProperty(window, "devicePixelRatio", ratio);
      else delete (window as { devicePixelRatio?: number }).devicePixelRatio;
    }
  });

  it("swaps in an edited preview only once the very address it shows has been decoded", async () => {
    const decoding: { src: string; done: () => void }[] = [];
    const own = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "decode");
    HTMLImageElement.prototype.decode = function (this: HTMLImageElement) {
      return new Promise<void>((done) => decoding.push({ src: this.src, done }));
    };
    try {
      await show("/shoot/a.jpg");
      // A turned photo's addresses carry its version.
      act(() => bumpImageVersions(["/shoot/a.jpg"]));
      const picture = () => host.querySelector<HTMLImageElement>('[data-testid="edit-picture"]')!.src;
      const badge = () => host.querySelector(".edit-badge")?.textContent ?? null;
      const before = picture();
      await typeExposure("1");
      await vi.waitFor(() => expect(decoding).toHaveLength(1));
      expect(decoding[0].src).toMatch(/preview-1-1\.jpg\?v=1$/);
      expect(picture()).toBe(before);
      expect(badge()).toBe("rendering…");
      await act(async () => decoding[0].done());
      expect(picture()).toBe(decoding[0].src);
      expect(badge()).toBeNull();
    } finally {
      if (own) Object.defineProperty(HTMLImageElement.prototype, "decode", own);
      else delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });

  it("draws an answer's histogram in the very commit that swaps its picture in", async () => {
    const drawn: number[] = [];
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
      if (!this.classList.contains("edit-histogram")) return null;
      const noop = () => {};
      return new Proxy({} as Record<string, unknown>, {
        get: (_, key) => (key === "fillRect" ? () => void drawn.push(1) : noop),
        set: () => true,
      });
    } as never;
    const flat = Array.from({ length: 64 }, () => 10);
    bridge.on("adjust_preview", () => ({
      path: "/cache/preview-1-1.jpg",
      histogram: { r: flat, g: flat, b: flat, luma: flat, clip_lo: [0, 0, 0], clip_hi: [0, 0, 0], total: 640 },
    }));
    try {
      await show("/shoot/a.jpg");
      const img = host.querySelector<HTMLImageElement>('[data-testid="edit-picture"]')!;
      // Seen right after the commit's DOM change, before React's deferred
      // effects run: a strip drawn later shows in a frame after its picture.
      let atSwap: number | null = null;
      const seen = new MutationObserver(() => {
        if (atSwap === null && /preview-1-1/.test(img.src)) atSwap = drawn.length;
      });
      seen.observe(img, { attributes: true, attributeFilter: ["src"] });
      drawn.length = 0;
      globalThis.IS_REACT_ACT_ENVIRONMENT = false;
      try {
        const el = box();
        el.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, "1");
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.blur();
        await vi.waitFor(() => expect(atSwap).not.toBeNull());
      } finally {
        globalThis.IS_REACT_ACT_ENVIRONMENT = true;
        seen.disconnect();
      }
      expect(atSwap).toBeGreaterThan(0);
    } finally {
      HTMLCanvasElement.prototype.getContext = getContext;
    }
  });

  it("sets Temp and Tint from a picked grey, rounded", async () => {
    bridge.on("adjust_sample_wb", () => ({ temp: 12.6, tint: -3.4 }));
    await show("/shoot/a.jpg");
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent === "Pick grey")!;
    act(() => button.click());
    expect(button.textContent).toBe("Click a grey…");
    const img = host.querySelector<HTMLImageElement>('[data-testid="edit-picture"]')!;
    img.getBoundingClientRect = () => ({ left: 0, top: 0, width: 300, height: 200 }) as DOMRect;
    Object.defineProperty(img, "naturalWidth", { value: 3000 });
    Object.defineProperty(img, "naturalHeight", { value: 2000 });
    act(() => img.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 150, clientY: 50 })));
    await settle();
    expect(bridge.named("adjust_sample_wb")).toEqual([{ filePath: "/shoot/a.jpg", crop: null, x: 0.5, y: 0.25 }]);
    const value = (label: string) => host.querySelector<HTMLInputElement>(`input[aria-label="${label} value"]`)!.value;
    expect([value("Temp"), value("Tint")]).toEqual(["13", "-3"]);
    expect(button.textContent).toBe("Pick grey");
  });

  it("levels with Auto straighten, undoes it, and saves the crop", async () => {
    bridge.on("crops_get", () => ({ crop_x: 0.1, crop_y: 0.1, crop_w: 0.8, crop_h: 0.8, rotation_deg: 1 }));
    bridge.on("crop_auto_straighten", () => 3.2);
    bridge.on("crops_set", () => null);
    await show("/shoot/a.jpg", "crop");
    const angle = () => host.querySelector(".edit-angle")!.textContent;
    const auto = () => [...host.querySelectorAll("button")].find((b) => b.title.startsWith("Find a horizon"))!;
    expect(angle()).toBe("1.0°");
    act(() => auto().click());
    await settle();
    expect(angle()).toBe("-2.2°");
    expect(auto().textContent).toBe("Undo straighten");
    expect(notices).toContain("Straightened -3.2°");
    act(() => auto().click());
    expect(angle()).toBe("1.0°");
    expect(notices).toContain("Straighten undone");
    expect(slot!.dirty()).toBe(false);

    act(() => auto().click());
    await settle();
    await act(() => slot!.save());
    expect(bridge.named("crops_set")).toEqual([
      { filePath: "/shoot/a.jpg", crop: { crop_x: 0.1, crop_y: 0.1, crop_w: 0.8, crop_h: 0.8, rotation_deg: -2.2 } },
    ]);
  });

  it("says when no level line is found and changes nothing", async () => {
    bridge.on("crop_auto_straighten", () => null);
    await show("/shoot/a.jpg", "crop");
    const auto = [...host.querySelectorAll("button")].find((b) => b.title.startsWith("Find a horizon"))!;
    act(() => auto.click());
    await settle();
    expect(notices).toEqual(["No level line found — straighten by hand"]);
    expect(slot!.dirty()).toBe(false);
  });

  it("cancels a typed value on Escape without closing the viewer", async () => {
    await show("/shoot/a.jpg");
    const el = box();
    act(() => el.focus());
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, "3");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const esc = new KeyboardEvent("keydown", { key: "Escape" });
    Object.defineProperty(esc, "target", { value: el });
    let taken = false;
    act(() => {
      taken = slot!.key!(esc);
    });
    await settle();
    expect(taken).toBe(true);
    expect(box().value).toBe("0.00");
    expect(slot!.dirty()).toBe(false);
  });

  it("copies with Ctrl+C while a slider has the keyboard, not while a value is typed", async () => {
    await show("/shoot/a.jpg");
    const key = (target: Element) => {
      const e = new KeyboardEvent("keydown", { key: "c", ctrlKey: true });
      Object.defineProperty(e, "target", { value: target });
      let taken = false;
      act(() => {
        taken = slot!.key!(e);
      });
      return taken;
    };
    expect(key(host.querySelector('input[type="range"][aria-label="Exposure"]')!)).toBe(true);
    expect(key(box())).toBe(false);
  });
});
