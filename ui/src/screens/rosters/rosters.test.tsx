// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { autoRosterName, newRosterProblem } from "./NewRosterDialog";
import { RosterScreen } from "./RosterEditor";
import { RostersScreen } from "./RostersScreen";
import { ImportRosterDialog, WINDOW_DRAG_DROP } from "./ImportRosterDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 4) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;

const imported = {
  source_kind: "tsv",
  headers: ["shortcode", "name", "team", "prefix"],
  rows: [
    { shortcode: "h12", name: "Ann Lee", first_name: null, last_name: null, jersey: null, position: null, team: "Owls", conf: null, league: null, prefix: "h", suffix: null, cols: [] },
    { shortcode: "hc", name: "Head Coach", first_name: null, last_name: null, jersey: null, position: null, team: "Owls", conf: null, league: null, prefix: null, suffix: null, cols: [] },
  ],
};

describe("roster import dialog", () => {
  it("reads the first roster file dropped on the window and imports it in order", async () => {
    core.on("code_sets_list", () => []);
    core.on("roster_import_read", () => imported);
    core.on("rosters_create", () => 41);
    for (const c of ["roster_team_settings_replace", "roster_rows_replace", "rosters_mark_imported"]) core.on(c, () => null);
    let reported = 0;
    let open = true;
    const render = () =>
      root.render(
        <ToastProvider>
          {open && <ImportRosterDialog onClose={() => (open = false)} onImported={(id) => (reported = id)} />}
          <ToastView />
        </ToastProvider>,
      );
    act(render);
    await settle();

    act(() => core.emit(WINDOW_DRAG_DROP, { type: "enter" }));
    expect(text()).toContain("Drop to import");
    act(() => core.emit(WINDOW_DRAG_DROP, { type: "drop", paths: ["/x/notes.pdf"] }));
    await settle();
    expect(text()).toContain("Drop a roster spreadsheet (.xlsx, .xls, .xlsm, .tsv, .csv, .txt)");
    expect(core.named("roster_import_read")).toEqual([]);

    act(() => core.emit(WINDOW_DRAG_DROP, { type: "drop", paths: ["/x/notes.pdf", "/x/Owls 2026.csv"] }));
    await settle();
    expect(core.named("roster_import_read")).toEqual([{ path: "/x/Owls 2026.csv" }]);
    expect((document.querySelector("[data-field=roster-name]") as HTMLInputElement).value).toBe("Owls 2026");
    expect(text()).toContain("1 of 2 flagged");

    act(() => button("Import").click());
    await settle();
    // The refused drop's notice went to the core's log.
    expect(core.named("native_log_append")).toEqual([
      { level: "error", message: expect.stringContaining("Drop a roster spreadsheet") },
    ]);
    const quiet = new Set(["code_sets_list", "roster_import_read", "native_log_append"]);
    expect(core.calls.map((c) => c.name).filter((n) => !quiet.has(n))).toEqual([
      "rosters_create",
      "roster_team_settings_replace",
      "roster_rows_replace",
      "rosters_mark_imported",
    ]);
    expect(core.named("rosters_create")[0]).toEqual({
      input: { name: "Owls 2026", template_id: null, league: null, teams_json: '["Owls"]', source_kind: "tsv", source_file: "/x/Owls 2026.csv", auto_update: false },
    });
    expect(core.named("roster_rows_replace")[0]!.origin).toBe("import");
    expect(text()).toContain("Imported 2 rows (1 as common code)");
    expect(reported).toBe(41);

    // Closed, the dialog follows drops no more.
    act(render);
    await settle();
    act(() => core.emit(WINDOW_DRAG_DROP, { type: "drop", paths: ["/x/b.csv"] }));
    await settle();
    expect(core.named("roster_import_read")).toHaveLength(1);
  });
});

describe("roster list", () => {
  it("hides archived rosters until asked and disables the export of an empty one", async () => {
    const rosters = [
      { id: 1, name: "Owls", source_kind: "tsv", league: "b10", teams_json: '["A","B","C","D","E","F"]', row_count: 0, archived_at: null },
      { id: 2, name: "Old A", source_kind: "linecast", league: "b10", teams_json: "[]", row_count: 3, archived_at: "2026-01-01" },
      { id: 3, name: "Old B", source_kind: "xlsx", league: null, teams_json: "[]", row_count: 1, archived_at: "2026-01-02" },
    ];
    core.on("rosters_list", () => rosters);
    const router = createMemoryRouter([{ path: "/rosters", element: <RostersScreen /> }], { initialEntries: ["/rosters"] });
    act(() =>
      root.render(
        <ToastProvider>
          <RouterProvider router={router} />
        </ToastProvider>,
      ),
    );
    await settle();
    expect(text()).toContain("A, B, C, D +2 more");
    expect(text()).not.toContain("Old A");
    act(() => button("Show archived (2)").click());
    expect(text()).toContain("Old A");
    expect(text()).toContain("Archived");
    expect(button("Hide archived")).toBeDefined();
    const owls = document.querySelector("[data-roster-id='1']")!;
    const exportOwls = [...owls.querySelectorAll("button")].find((b) => b.textContent === "Export…")!;
    expect(exportOwls.disabled).toBe(true);
    expect(exportOwls.title).toBe("Roster has no rows yet");
    expect([...owls.querySelectorAll("button")].some((b) => b.textContent === "Refresh")).toBe(false);
    const oldA = document.querySelector("[data-roster-id='2']")!;
    expect([...oldA.querySelectorAll("button")].some((b) => b.textContent === "Refresh")).toBe(true);
  });
});

describe("new roster dialog rules", () => {
  it("names a roster from the day, league and teams, and checks before creating", () => {
    expect(autoRosterName(new Date(2026, 2, 7), "NCAA", ["Owls", "", "Hawks"])).toBe("26-0307 NCAA: Owls vs Hawks");
    expect(newRosterProblem(" ", "b10", ["Owls"], ["h"])).toBe("Give the roster a name");
    expect(newRosterProblem("R", "", ["Owls"], ["h"])).toBe("Pick a league");
    expect(newRosterProblem("R", "b10", ["", " "], ["h"])).toBe("Pick at least one team");
    expect(newRosterProblem("R", "b10", ["Owls", "Hawks"], ["P", " p "])).toBe('Two teams share code " p " — adjust before saving');
    expect(newRosterProblem("R", "b10", ["Owls", "Hawks"], ["", ""])).toBeNull();
  });
});

describe("roster editor", () => {
  function editorCore(locked: boolean) {
    const roster = { id: 5, name: "Owls", source_kind: "blank", league: null, teams_json: '["Owls"]', row_count: 2, column_count: 4, columns_config_json: "{}", shortcode_structure: "prefix", coach_code: "hc", staff_code: "ac" };
    const created: Record<string, unknown>[] = [];
    core.on("rosters_get", (a) => (a.id === 5 ? roster : a.id === 6 ? { ...created[0], id: 6, row_count: 2 } : null));
    core.on("roster_team_settings_list", () => [{ team_name: "Owls", prefix: "o", suffix: "", sort_index: 0 }]);
    core.on("roster_rows_list", () => [
      { id: 1, shortcode: "o1", first_name: "Ann", last_name: "Lee", full_name: "Ann Lee", jersey: "1", team: "Owls", sort_index: 0 },
      { id: 2, shortcode: "o2", first_name: "Bo", last_name: "Diaz", full_name: "Bo Diaz", jersey: "2", team: "Owls", sort_index: 1 },
    ]);
    core.on("roster_code_set_assignments_for_roster", () => []);
    core.on("code_sets_list", () => []);
    core.on("settings_get", (a) => (a.key === "team_items" ? JSON.stringify({ k: { type: "roster", local_id: 5, version: 3, name: "Owls", locked } }) : null));
    core.on("rosters_create", (a) => {
      created.push(a.input as Record<string, unknown>);
      return 6;
    });
    for (const c of ["roster_team_settings_replace", "roster_rows_replace", "roster_code_set_assignments_replace_for_roster"]) core.on(c, () => null);
    return created;
  }

  async function showEditor() {
    const router = createMemoryRouter([{ path: "/rosters/:id", element: <RosterScreen /> }], { initialEntries: ["/rosters/5"] });
    act(() =>
      root.render(
        <ToastProvider>
          <RouterProvider router={router} />
          <ToastView />
        </ToastProvider>,
      ),
    );
    await settle(8);
    return router;
  }

  it("keeps Save off until something changes and shows a shared roster's update button", async () => {
    editorCore(false);
    await showEditor();
    expect(button("Save").disabled).toBe(true);
    expect(button("Update team copy")).toBeDefined();
    expect(document.querySelector("[data-locked-banner]")).toBeNull();
    act(() => button("Fields").click());
    await settle();
    const input = document.querySelector("tr[data-row='0'] [data-cell=shortcode]") as HTMLInputElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setValue.call(input, "o9");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(button("Save").disabled).toBe(false);
    act(() => button("Cancel").click());
    expect(button("Save").disabled).toBe(true);
  });

  it("offers a locked team copy only as a local copy", async () => {
    const created = editorCore(true);
    const router = await showEditor();
    expect(text()).toContain("Shared by your team and locked. Edits here are replaced at the next sync.");
    expect(button("Save").title).toBe("Locked by your team — copy it to edit locally");
    act(() => button("Copy to edit locally").click());
    await settle(8);
    expect(created[0]).toMatchObject({ name: "Owls (local copy)", source_kind: "blank", template_id: null });
    expect(router.state.location.pathname).toBe("/rosters/6");
    expect(text()).toContain("Local copy made. You're now editing the copy.");
  });
});
