import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  confirmLeaveTexts,
  leave,
  registerDirtyEditor,
  guardedNavigate,
  type ConfirmLeaveRequest,
} from "../core/guard";
import { raise } from "../core/windowBus";
import { installFakeWindow, type Raised } from "../test/fakeWindow";
import { dispatchMenuId, type MenuEnv } from "./menuDispatcher";

let raised: Raised[];
let env: MenuEnv & {
  paths: string[];
  states: unknown[];
  stored: Record<string, string>;
  surfaces: number;
  modals: number;
  helpFind: boolean;
};
let ticks: (() => void)[];

beforeEach(() => {
  raised = installFakeWindow();
  ticks = [];
  const state = {
    paths: [] as string[],
    states: [] as unknown[],
    stored: {} as Record<string, string>,
    surfaces: 0,
    modals: 0,
    helpFind: false,
  };
  env = Object.assign(state, {
    navigate: (p: string, s?: unknown) => {
      state.paths.push(p);
      state.states.push(s);
    },
    raise,
    storageSet: (k: string, v: string) => void (state.stored[k] = v),
    nextTick: (fn: () => void) => void ticks.push(fn),
    guardedNavigate,
    helpFindRegistered: () => state.helpFind,
    surfaceOpen: () => state.surfaces > 0,
    modalOpen: () => state.modals > 0,
    closeTopSurface: vi.fn(),
  });
});

function run(id: string) {
  dispatchMenuId(id, env);
  for (const t of ticks.splice(0)) t();
  return { paths: env.paths, events: raised.map((r) => [r.name, r.detail]) };
}

describe("menu-event dispatcher", () => {
  it.each([
    ["view_dashboard", ["/dashboard"], []],
    ["view_browse", ["/browse"], []],
    ["view_jobs", ["/browse"], []],
    ["view_organizations", ["/subjects"], []],
    ["view_subjects", ["/subjects"], []],
    ["view_rosters", ["/rosters"], []],
    ["view_reports", ["/reports"], []],
    ["view_catalog", ["/catalog"], []],
    ["view_cloud", ["/cloud"], []],
    ["open_settings", ["/settings"], []],
    ["image_edit_metadata", ["/metadata"], []],
    ["help_diagnostics", ["/diagnostics"], []],
    ["file_open_folder", ["/browse"], [["vyn:open-folder", null]]],
    ["view_search", ["/browse"], [["vyn:new-search-tab", null]]],
    ["edit_find_in_folder", ["/browse"], [["vyn:find-open", null]]],
    ["edit_find_replace", ["/browse"], [["vyn:find-replace-open", null]]],
    ["view_filter_rating_3", ["/browse"], [["vyn:apply-filter", null]]],
    ["image_rate_0", [], [["vyn:set-rating", 0]]],
    ["image_rate_5", [], [["vyn:set-rating", 5]]],
    ["image_color_red", [], [["vyn:set-color", "red"]]],
    ["image_color_none", [], [["vyn:set-color", null]]],
    ["image_rotate_left", [], [["vyn:rotate", "left"]]],
    ["image_rotate_180", [], [["vyn:rotate", "half"]]],
    ["image_preview", [], [["vyn:preview-toggle", null]]],
    ["image_full_screen", [], [["vyn:cull-toggle", null]]],
    ["file_ingest", [], [["vyn:ingest-open", null]]],
    ["image_move_to_folder", [], [["vyn:move-to-folder", null]]],
    ["image_apply_metadata", [], [["vyn:apply-metadata", null]]],
    ["window_close_tab", [], [["vyn:close-tab", null]]],
    ["window_next_tab", [], [["vyn:next-tab", null]]],
    ["help_open", [], [["vyn:help-open", null]]],
    ["help_shortcuts", [], [["vyn:help-open", "shortcuts"]]],
    ["edit_undo", [], [["vyn:undo", null]]],
    ["edit_redo", [], [["vyn:redo", null]]],
    // Ignored: unknown ids and near misses of the patterns.
    ["no_such_item", [], []],
    ["image_rate_6", [], []],
    ["image_color_pink", [], []],
    ["image_rotate_90", [], []],
    ["window_minimize", [], []],
  ])("%s", (id, paths, events) => {
    const out = run(id);
    expect(out.paths).toEqual(paths);
    expect(out.events).toEqual(events);
  });

  it("keeps the Browse request for the mount before the event", () => {
    run("view_filter_protected");
    expect(env.stored).toEqual({
      "vyn-local.browse.applyFilterOnMount": "protected",
    });
    run("view_search_alt");
    expect(env.stored["vyn-local.browse.createSearchTabOnMount"]).toBe("1");
    // The event waits for the next tick, after the navigation.
    dispatchMenuId("edit_find_replace", env);
    expect(raised.map((r) => r.name)).not.toContain("vyn:find-replace-open");
    for (const t of ticks.splice(0)) t();
    expect(raised.map((r) => r.name)).toContain("vyn:find-replace-open");
  });

  it("Pair Phone… opens the Catalog screen asking for its pairing dialog, once unsaved edits are settled", () => {
    expect(run("file_pair_phone")).toEqual({ paths: ["/catalog"], events: [] });
    expect(env.states).toEqual([{ openPairing: true }]);
    // Other navigations carry no state the screen would act on.
    run("view_catalog");
    expect(env.states).toEqual([{ openPairing: true }, undefined]);

    const off = registerDirtyEditor({ isDirty: () => true, label: "Roster" });
    run("file_pair_phone");
    expect(env.paths).toEqual(["/catalog", "/catalog"]);
    expect(raised.map((r) => r.name)).toEqual(["vyn:confirm-leave"]);
    (raised[0].detail as ConfirmLeaveRequest).proceed();
    expect(env.states.at(-1)).toEqual({ openPairing: true });
    expect(env.paths).toHaveLength(3);
    off();
  });

  it("searches the help text while Help is showing", () => {
    env.helpFind = true;
    expect(run("view_search")).toEqual({
      paths: [],
      events: [["vyn:help-find", null]],
    });
    expect(env.stored).toEqual({});
  });

  it("Close Tab closes the loupe, and does nothing with a dialog over it", () => {
    env.surfaces = 1;
    expect(run("window_close_tab").events).toEqual([]);
    expect(env.closeTopSurface).toHaveBeenCalledOnce();

    env.modals = 1;
    expect(run("window_close_tab").events).toEqual([]);
    expect(env.closeTopSurface).toHaveBeenCalledOnce();
  });

  it("keeps tab switching and Apply Metadata away from an open surface", () => {
    env.surfaces = 1;
    for (const id of [
      "window_next_tab",
      "window_prev_tab",
      "image_apply_metadata",
    ])
      run(id);
    expect(raised).toEqual([]);
    // Rating and rotation act on the shown photo.
    expect(run("image_rotate_right").events).toEqual([["vyn:rotate", "right"]]);
  });

  describe("with unsaved edits", () => {
    it("asks first and runs the choice again after Leave", () => {
      const onLeave = vi.fn();
      const off = registerDirtyEditor({
        isDirty: () => true,
        label: "Caption template",
        prompt: () => ({ onLeave }),
      });
      run("view_dashboard");
      expect(env.paths).toEqual([]);
      expect(raised).toHaveLength(1);
      const request = raised[0].detail as ConfirmLeaveRequest;
      expect(raised[0].name).toBe("vyn:confirm-leave");
      expect(confirmLeaveTexts(request)).toEqual({
        title: "Unsaved changes",
        body: "Caption template has edits you haven’t saved. Leaving now drops them.",
        stayLabel: "Keep editing",
        leaveLabel: "Discard and leave",
      });

      // Leaving runs the editor's clean-up, then the menu choice, without asking again.
      leave(request);
      expect(onLeave).toHaveBeenCalledOnce();
      expect(env.paths).toEqual(["/dashboard"]);
      expect(raised).toHaveLength(1);
      off();
    });

    it("guards a Browse request including its flag, and leaves other items alone", () => {
      const off = registerDirtyEditor({ isDirty: () => true, label: "Roster" });
      run("view_filter_all");
      expect(env.stored).toEqual({});
      (raised[0].detail as ConfirmLeaveRequest).proceed();
      for (const t of ticks.splice(0)) t();
      expect(env.stored).toEqual({
        "vyn-local.browse.applyFilterOnMount": "all",
      });
      expect(env.paths).toEqual(["/browse"]);

      raised.length = 0;
      expect(run("image_rate_2").events).toEqual([["vyn:set-rating", 2]]);
      off();
    });

    it("asks the newest dirty editor and uses its own texts", () => {
      const offA = registerDirtyEditor({ isDirty: () => true, label: "A" });
      const offB = registerDirtyEditor({
        isDirty: () => true,
        label: "B",
        prompt: {
          title: "Leave B?",
          body: "B is not saved.",
          stayLabel: "Stay",
          leaveLabel: "Go",
        },
      });
      const offC = registerDirtyEditor({ isDirty: () => false, label: "C" });
      run("open_settings");
      const request = raised[0].detail as ConfirmLeaveRequest;
      expect(request.label).toBe("B");
      expect(confirmLeaveTexts(request)).toEqual({
        title: "Leave B?",
        body: "B is not saved.",
        stayLabel: "Stay",
        leaveLabel: "Go",
      });
      offA();
      offB();
      offC();
      // Nothing dirty: straight through.
      raised.length = 0;
      expect(run("open_settings").paths).toEqual(["/settings"]);
      expect(raised).toEqual([]);
    });
  });
});
