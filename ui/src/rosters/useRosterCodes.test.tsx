// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { raise } from "../core/windowBus";
import { installFakeBridge } from "../test/fakeBridge";
import { ROSTER_BINDING_CHANGED, useRosterCodes, type RosterCodes } from "./useRosterCodes";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let codes: RosterCodes;

function Probe({ folder }: { folder: string }) {
  codes = useRosterCodes({ folder });
  return null;
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(async () => {
  bridge = installFakeBridge();
  bridge.on("settings_get", () => "|");
  bridge.on("roster_effective_for_folder", () => ({ roster_id: 1, version_id: null }));
  bridge.on("rosters_get", () => ({ id: 1, league: "NBA", columns_config_json: "{}", current_version_id: 3 }));
  bridge.on("roster_team_settings_list", () => []);
  bridge.on("roster_rows_list", () => [{ shortcode: "P12", full_name: "Ann Lee", jersey: "12", team: "Owls" }]);
  bridge.on("roster_code_set_assignments_for_roster", () => []);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<Probe folder={"C:\\shoots\\game\\"} />));
  await settle();
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("roster code service", () => {
  it("expands with the configured delimiter", () => {
    expect(codes.delimiter).toBe("|");
    expect(codes.expandAll("|p12| shoots")).toBe("Ann Lee shoots");
    expect(codes.activeVersionId).toBe(3);
  });

  it.each([
    ["C:/shoots", 1],
    ["C:\\shoots\\game", 1],
    ["C:/shoots/game/day2", 0],
    ["C:/shoot", 0],
  ])("a binding change of %s reloads %i times", async (folder, reloads) => {
    const before = bridge.named("roster_effective_for_folder").length;
    act(() => raise(ROSTER_BINDING_CHANGED, { folder }));
    await settle();
    expect(bridge.named("roster_effective_for_folder").length - before).toBe(reloads);
  });
});
