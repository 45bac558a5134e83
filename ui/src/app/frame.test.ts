import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearTraceForTests, trace, traceEntries } from "../core/traceLog";
import { createSerialRunner } from "./serialRunner";
import { createMenuContextReporter, type MenuContext } from "./menuContext";
import { quitGuardBody, QUIT_GUARD_TITLE } from "./quitGuard";
import {
  handleCaptureKey,
  handleKey,
  type KeyLike,
  type ShortcutEnv,
} from "./shortcuts";

describe("quit guard", () => {
  it.each([
    [
      0,
      "A Tagwise run is still going. Quit now and it won't finish — you'll need to run it again. Quit anyway?",
    ],
    [
      1,
      "A Tagwise run is still going, and 1 more is waiting in line. Quit now and none of them will finish. You’ll need to start them again. Quit anyway?",
    ],
    [
      2,
      "A Tagwise run is still going, and 2 more are waiting in line. Quit now and none of them will finish. You’ll need to start them again. Quit anyway?",
    ],
  ])("%i waiting", (n, text) => {
    expect(QUIT_GUARD_TITLE).toBe("Tagwise is still processing");
    expect(quitGuardBody(n)).toBe(text);
  });
});

describe("menu context reporter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const sent: MenuContext[] = [];
    const state = { path: "/browse", surfaces: false, rail: false };
    const r = createMenuContextReporter({
      path: () => state.path,
      surfaceOpen: () => state.surfaces,
      editRailOpen: () => state.rail,
      send: async (ctx) => void sent.push(ctx),
    });
    return { sent, state, r };
  }

  it("coalesces Browse reports over 60 ms and sends only changes", () => {
    const { sent, r } = setup();
    r.reportNow();
    expect(sent).toEqual([
      {
        browse: true,
        folder_open: false,
        selection: 0,
        tabs: 0,
        surface_open: false,
        edit_rail_open: false,
      },
    ]);
    for (let i = 1; i <= 20; i++) {
      r.browseReported({ folderOpen: true, selection: i, tabs: 1 });
      vi.advanceTimersByTime(30);
    }
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(30);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({
      folder_open: true,
      selection: 20,
      tabs: 1,
    });
    r.reportNow();
    r.browseReported({ folderOpen: true, selection: 20, tabs: 1 });
    vi.advanceTimersByTime(60);
    expect(sent).toHaveLength(2);
  });

  it("reports surfaces and route changes at once, zeroing Browse elsewhere", () => {
    const { sent, state, r } = setup();
    r.browseReported({ folderOpen: true, selection: 3, tabs: 2 });
    vi.advanceTimersByTime(60);
    state.surfaces = true;
    r.reportNow();
    expect(sent[1]).toMatchObject({ selection: 3, surface_open: true });
    state.path = "/settings";
    state.rail = true;
    r.reportNow();
    expect(sent[2]).toEqual({
      browse: false,
      folder_open: false,
      selection: 0,
      tabs: 0,
      surface_open: true,
      edit_rail_open: true,
    });
  });

  it("numbers every context it sends, counting on across reporters", () => {
    const seqs: number[] = [];
    const make = (path: string) =>
      createMenuContextReporter({
        path: () => path,
        surfaceOpen: () => false,
        editRailOpen: () => false,
        send: async (_, seq) => void seqs.push(seq),
      });
    make("/browse").reportNow();
    make("/settings").reportNow();
    const third = make("/browse");
    third.reportNow();
    third.browseReported({ folderOpen: true, selection: 1, tabs: 1 });
    vi.advanceTimersByTime(60);
    expect(seqs).toHaveLength(4);
    for (let i = 1; i < seqs.length; i++) expect(seqs[i]).toBe(seqs[i - 1] + 1);
  });

  it("ignores a failing send", async () => {
    const r = createMenuContextReporter({
      path: () => "/",
      surfaceOpen: () => false,
      editRailOpen: () => false,
      send: () => Promise.reject("menu context: event loop closed"),
    });
    expect(() => r.reportNow()).not.toThrow();
    await vi.runAllTimersAsync();
  });
});

describe("frame shortcuts", () => {
  function key(
    init: Partial<KeyLike>,
  ): KeyLike & { prevented: boolean; stopped: boolean } {
    const k = {
      key: "",
      code: "",
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
      target: null,
      prevented: false,
      stopped: false,
      preventDefault() {
        k.prevented = true;
      },
      stopPropagation() {
        k.stopped = true;
      },
      ...init,
    };
    return k;
  }
  function env(path = "/browse", surface = false) {
    const went: string[] = [];
    const applied: number[] = [];
    const e: ShortcutEnv = {
      path: () => path,
      navigateGuarded: (p) => void went.push(p),
      surfaceOpen: () => surface,
      applyMetadata: () => void applied.push(1),
    };
    return { e, went, applied };
  }

  it.each([
    ["Digit1", "/dashboard"],
    ["Digit2", "/browse"],
    ["Digit3", "/subjects"],
    ["Digit4", "/rosters"],
    ["Digit5", "/reports"],
    ["Digit6", "/catalog"],
  ])(
    "Ctrl+Alt+%s goes to %s and keeps the menu accelerator from firing too",
    (code, path) => {
      const { e, went } = env();
      const k = key({ code, key: code.slice(-1), ctrlKey: true, altKey: true });
      expect(handleKey(k, e)).toBe(true);
      expect(went).toEqual([path]);
      expect(k.prevented).toBe(true);
    },
  );

  it("leaves other combinations alone", () => {
    const { e, went } = env();
    for (const k of [
      key({ code: "Digit7", ctrlKey: true, altKey: true }),
      key({ code: "Digit1", ctrlKey: true, altKey: true, shiftKey: true }),
      key({ code: "Digit1", altKey: true }),
      key({ code: "Digit1", ctrlKey: true }),
      key({ key: "I", code: "KeyI", ctrlKey: true, shiftKey: true }),
    ]) {
      expect(handleKey(k, e)).toBe(false);
      expect(k.prevented).toBe(false);
    }
    expect(went).toEqual([]);
  });

  it("Ctrl+I opens Metadata", () => {
    const { e, went } = env();
    const k = key({ key: "i", code: "KeyI", ctrlKey: true });
    expect(handleKey(k, e)).toBe(true);
    expect(went).toEqual(["/metadata"]);
    expect(k.prevented).toBe(true);
  });

  it("Ctrl+Shift+I applies metadata only in Browse with no surface open", () => {
    const k = () =>
      key({ key: "I", code: "KeyI", ctrlKey: true, shiftKey: true });
    const browse = env();
    const first = k();
    expect(handleCaptureKey(first, browse.e)).toBe(true);
    expect(browse.applied).toHaveLength(1);
    expect(first.prevented && first.stopped).toBe(true);
    for (const other of [env("/settings"), env("/browse", true)]) {
      const press = k();
      expect(handleCaptureKey(press, other.e)).toBe(false);
      expect(other.applied).toHaveLength(0);
      expect(press.prevented).toBe(false);
    }
  });

  it("swallows Backspace and Delete outside text fields", () => {
    const { e } = env();
    const grid = key({
      key: "Backspace",
      target: { tagName: "DIV" } as unknown as EventTarget,
    });
    expect(handleCaptureKey(grid, e)).toBe(true);
    expect(grid.prevented).toBe(true);
    for (const target of [
      { tagName: "INPUT" },
      { tagName: "textarea" },
      { tagName: "SELECT" },
      { tagName: "DIV", isContentEditable: true },
    ]) {
      const k = key({
        key: "Delete",
        target: target as unknown as EventTarget,
      });
      expect(handleCaptureKey(k, e)).toBe(false);
      expect(k.prevented).toBe(false);
    }
  });
});

describe("client trace log", () => {
  it("keeps the newest 800 lines", () => {
    clearTraceForTests();
    for (let i = 0; i < 805; i++) trace("open-with", `line ${i}`);
    expect(traceEntries()).toHaveLength(800);
    expect(traceEntries()[0]).toMatchObject({
      cat: "open-with",
      msg: "line 5",
    });
    expect(traceEntries()[799].msg).toBe("line 804");
  });
});

describe("serial runner", () => {
  it("runs one pass at a time, and one more after a request during a pass", async () => {
    let passes = 0;
    let release: (() => void)[] = [];
    const pass = () => {
      passes++;
      return new Promise<void>((r) => release.push(r));
    };
    const again = createSerialRunner(pass, { rerun: true });
    const first = again.request();
    void again.request();
    void again.request();
    expect(passes).toBe(1);
    release.shift()!();
    await vi.waitFor(() => expect(passes).toBe(2));
    release.shift()!();
    await first;
    expect(passes).toBe(2);

    passes = 0;
    release = [];
    const once = createSerialRunner(pass, { rerun: false });
    const p = once.request();
    void once.request();
    release.shift()!();
    await p;
    expect(passes).toBe(1);
  });
});
