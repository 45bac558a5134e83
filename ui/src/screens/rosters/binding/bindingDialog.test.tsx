// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { onRosterBindingChanged } from "../../../rosters/binding";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { EffectiveRosterBadge } from "./EffectiveRosterBadge";
import { RosterBindingDialog } from "./RosterBindingDialog";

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

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;

const none = { roster_id: null, version_id: null, inherited_from: null, league: null, home_team: null, template_id: null };
const owls = { id: 3, name: "Owls", league: "NCAA", source_kind: "tsv", row_count: 12, teams_json: "[]", archived_at: null };
const hawks = { id: 4, name: "Hawks", league: "MLS", source_kind: "tsv", row_count: 2, teams_json: "[]", archived_at: null };

function world(own: object | null, effective: object) {
  core.on("roster_templates_list", () => []);
  core.on("roster_linecast_leagues", () => []);
  core.on("roster_binding_get", () => own);
  core.on("roster_effective_for_folder", () => effective);
  core.on("code_sets_list", () => []);
  core.on("folder_template_default_effective", () => null);
  core.on("settings_get", () => null);
  core.on("rosters_list", () => [owls, hawks]);
  core.on("rosters_get", (a) => [owls, hawks].find((r) => r.id === a.id) ?? null);
  core.on("roster_versions_list", () => []);
  core.on("roster_binding_upsert", () => null);
}

async function open(folder: string) {
  let closed = false;
  act(() =>
    root.render(
      <MemoryRouter>
        <ToastProvider>
          <RosterBindingDialog folder={folder} onClose={() => (closed = true)} />
          <ToastView />
        </ToastProvider>
      </MemoryRouter>,
    ),
  );
  await settle();
  return () => closed;
}

describe("the roster binding dialog", () => {
  it("shows the parent's roster on a sub-folder and binds only the sub-folder", async () => {
    world(null, { ...none, roster_id: 3, inherited_from: "/S" });
    const heard: string[] = [];
    const stop = onRosterBindingChanged("/S/G1/x", () => heard.push("x"));
    const closed = await open("/S/G1");
    expect(document.querySelector(".vyn-modal-panel h2, [role=dialog]")?.textContent).toContain("Set roster — G1");
    expect(text()).toContain("Inherited from S");
    expect(text()).toContain("Owls");
    expect(text()).toContain("· 12 rows · tagging in this folder already uses it");

    act(() => (document.querySelector("[data-roster-id='4'] input") as HTMLInputElement).click());
    act(() => button("Set roster").click());
    await settle();
    expect(core.named("roster_binding_upsert")).toEqual([
      { input: { folder_path: "/S/G1", roster_id: 4, cascade: true, version_id: null, league: null, home_team: null, template_id: null } },
    ]);
    expect(text()).toContain("Roster set for this folder");
    expect(heard).toEqual(["x"]);
    expect(closed()).toBe(true);
    stop();
  });

  it("keeps what the folder's own binding remembers when its roster is set again", async () => {
    const own = { folder_path: "/S", roster_id: 3, cascade: false, version_id: 9, league: "NCAA", home_team: "Owls", template_id: 2 };
    world(own, { ...none, roster_id: 3, version_id: 9 });
    core.on("roster_versions_list", () => [
      { id: 9, origin: "import", row_count: 12, created_at: "2026-01-01 10:00:00", is_current: false },
      { id: 10, origin: "refresh", row_count: 13, created_at: "2026-02-01 10:00:00", is_current: true },
    ]);
    await open("/S");
    expect(text()).toContain("Edit roster — S");
    expect(text()).toContain("Currently set");
    expect(text()).toContain("pinned to a version");
    // Another roster starts unpinned; going back restores the stored pin.
    act(() => (document.querySelector("[data-roster-id='4'] input") as HTMLInputElement).click());
    await settle();
    act(() => (document.querySelector("[data-roster-id='3'] input") as HTMLInputElement).click());
    await settle();
    expect(text()).toContain("Pinned: this folder keeps resolving this exact squad");
    act(() => button("Set roster").click());
    await settle();
    expect(core.named("roster_binding_upsert")[0]).toEqual({
      input: { folder_path: "/S", roster_id: 3, cascade: false, version_id: 9, league: "NCAA", home_team: "Owls", template_id: 2 },
    });
    expect(text()).toContain("Roster set — pinned to the selected version");
  });

  it("names the load that failed", async () => {
    world(null, none);
    core.on("code_sets_list", () => {
      throw "no such table: code_sets";
    });
    await open("/T");
    expect(text()).toContain("Load failed: no such table: code_sets");
  });

  it("imports a file and binds the new roster", async () => {
    world(null, none);
    core.on("plugin:dialog.open", () => ["/x/Owls.tsv"]);
    core.on("roster_import_read", () => ({
      source_kind: "tsv",
      headers: ["shortcode", "name"],
      rows: [{ shortcode: "o1", name: "Ann Lee", first_name: null, last_name: null, jersey: null, position: null, team: null, conf: null, league: null, prefix: null, suffix: null, cols: [] }],
    }));
    core.on("rosters_create", () => 51);
    for (const c of ["roster_team_settings_replace", "roster_rows_replace", "rosters_mark_imported"]) core.on(c, () => null);
    await open("/T");
    act(() => button("Import a file").click());
    expect(text()).toContain("(none) · .tsv, .csv, .txt, .xlsx");
    act(() => button("Pick a file…").click());
    await settle();
    expect(text()).toContain("1 row · 0 teams");
    act(() => button("Import + set").click());
    await settle();
    expect(core.named("roster_rows_replace")[0]).not.toHaveProperty("origin");
    expect(core.named("roster_binding_upsert")[0]).toEqual({
      input: { folder_path: "/T", roster_id: 51, cascade: true, league: null, home_team: null, template_id: null },
    });
    expect(text()).toContain("Imported 1 row and set for this folder");
  });
});

describe("the building tabs", () => {
  it("builds from an inherited template with an opponent and binds the home team", async () => {
    world(null, { ...none, roster_id: 3, inherited_from: "/S", template_id: 5, home_team: "Hawks", league: "nfl" });
    core.on("roster_templates_list", () => [
      { id: 5, name: "Weekend", league: "nfl", default_teams_json: '["Hawks"]', column_count: 2, shortcode_structure: "prefix", coach_code: "hc", staff_code: "ac" },
    ]);
    core.on("roster_linecast_teams", () => ["Hawks", "Hornets", "Owls"]);
    core.on("roster_linecast_roster", (a) =>
      [
        { jersey: "12", name: "Ann Lee", position: "QB", team: "Hawks", conf: null, league: "nfl" },
        { jersey: "7", name: "Bo Diaz", position: "WR", team: "Hornets", conf: null, league: "nfl" },
      ].filter((p) => (a.teams as string[]).includes(p.team)),
    );
    core.on("rosters_create", () => 60);
    for (const c of ["roster_team_settings_replace", "roster_rows_replace", "rosters_mark_fetched"]) core.on(c, () => null);
    await open("/S/G1");
    expect(document.querySelector("[data-quick-view]")).not.toBeNull();
    const opponent = [...document.querySelectorAll("label.vyn-field")].find((l) => l.textContent?.startsWith("Opponent"))!.querySelector("select")!;
    act(() => {
      opponent.value = "Hornets";
      opponent.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(text()).toContain("What this roster writes · 2 rows");
    act(() => button("Save").click());
    await settle();
    expect(core.named("roster_team_settings_replace")[0]).toEqual({
      rosterId: 60,
      settings: [
        { team_name: "Hawks", prefix: "h", suffix: "", sort_index: 0 },
        { team_name: "Hornets", prefix: "o", suffix: "", sort_index: 1 },
      ],
    });
    expect((core.named("roster_rows_replace")[0]!.rows as { shortcode: string }[]).map((r) => r.shortcode)).toEqual(["o7", "h12"]);
    expect(core.named("roster_binding_upsert")[0]).toEqual({
      input: { folder_path: "/S/G1", roster_id: 60, cascade: true, league: "nfl", home_team: "Hawks", template_id: 5 },
    });
    expect(text()).toContain("Saved 2 rows for G1");
  });
});

describe("the effective-roster badge", () => {
  it("reads vetoed for a folder under a non-cascading parent and reloads on a parent's change", async () => {
    let effective: object = { ...none, inherited_from: "/S" };
    core.on("roster_effective_for_folder", () => effective);
    core.on("rosters_get", () => owls);
    act(() =>
      root.render(
        <MemoryRouter>
          <EffectiveRosterBadge folder="/S/G1" />
        </MemoryRouter>,
      ),
    );
    await settle();
    expect(text()).toBe("Roster · none (vetoed)");
    effective = { ...none, roster_id: 3, inherited_from: "/S" };
    act(() => window.dispatchEvent(new CustomEvent("vyn:roster-binding-changed", { detail: { folder: "/S" } })));
    await settle();
    expect(text()).toBe("Roster · Owls (inherited)");
  });
});
