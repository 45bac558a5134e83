// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { readMatching, shownInOtherSettings, type SettingRow } from "./matching";
import { MatchingTab } from "./MatchingTab";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let rows: SettingRow[];

beforeEach(() => {
  core = installFakeBridge();
  rows = [];
  core.on("settings_list", () => rows);
  core.on("settings_set", () => null);
  activityLog.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const settle = async () => {
  for (let i = 0; i < 4; i++) await act(async () => void (await Promise.resolve()));
};
const text = () => host.textContent ?? "";
const toasts = () => activityLog.view().entries.map((e) => e.message);
const writes = () => core.named("settings_set").map((a) => [a.key, a.value]);

async function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <MatchingTab />
      </ToastProvider>,
    ),
  );
  await settle();
}

function group(label: string): HTMLElement {
  const g = host.querySelector<HTMLElement>(`[role=group][aria-label="${label}"]`);
  if (!g) throw new Error(`no group ${label} in ${text()}`);
  return g;
}
const pressed = (label: string) =>
  group(label).querySelector("[aria-pressed=true]")?.textContent?.trim() ?? "";
async function pick(label: string, choice: string) {
  const b = [...group(label).querySelectorAll("button")].find((x) =>
    x.textContent?.trim().startsWith(choice),
  );
  if (!b) throw new Error(`no ${choice} in ${label}`);
  act(() => b.click());
  await settle();
}

describe("matching tab", () => {
  it("shows its defaults when no matching row exists", async () => {
    await show();
    expect([
      pressed("Tagwise scope"),
      pressed("Auto-approve"),
      pressed("Required confidence"),
      pressed("Review depth"),
      pressed("Reference learning"),
      pressed("Skip blurry faces"),
      pressed("Face size"),
    ]).toEqual([
      "Folder's teams",
      "On",
      "Standard most auto-approves",
      "All matches default, deepest queue",
      "On",
      "Medium drop obvious blur",
      "Balanced recommended",
    ]);
    expect(writes()).toEqual([]);
    expect(text()).not.toContain("Other settings");
  });

  it("writes the preset with the current review depth", async () => {
    await show();
    await pick("Review depth", "Fewer weak");
    await pick("Required confidence", "Strict");
    expect(writes()).toEqual([
      ["review_floor_level", "fewer"],
      ["candidate_noise_floor", "0.29"],
      ["auraface_subject_type", "sports"],
      ["auraface_confidence_level", "high"],
      ["candidate_noise_floor", "0.29"],
      ["match_threshold", "0.25"],
      ["auto_stamp_threshold", "0.50"],
    ]);
  });

  it("turns auto-approve off with 1.01 and back on with the level's threshold", async () => {
    rows = [{ key: "auraface_confidence_level", value: "medium" }];
    await show();
    await pick("Auto-approve", "Off");
    expect(writes()).toEqual([
      ["auto_approve_enabled", "false"],
      ["auto_stamp_threshold", "1.01"],
    ]);
    expect(host.querySelector('[aria-label="Required confidence"]')).toBeNull();
    expect(text()).toContain("Off: each match goes to Review. Nothing is stamped until you confirm it.");
    await pick("Auto-approve", "On");
    expect(writes().slice(2)).toEqual([
      ["auto_approve_enabled", "true"],
      ["auto_stamp_threshold", "0.45"],
    ]);
  });

  it("says Settings saved once after several quick saves, and names a failure", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await show();
    await pick("Skip blurry faces", "High");
    await pick("Face size", "Fewer faces");
    await pick("Tagwise scope", "Everyone indexed");
    act(() => vi.advanceTimersByTime(399));
    expect(toasts()).not.toContain("Settings saved");
    act(() => vi.advanceTimersByTime(400));
    expect(toasts().filter((t) => t === "Settings saved")).toHaveLength(1);
    expect(writes()).toEqual([
      ["focus_score_threshold", "50"],
      ["min_bbox_pct_of_largest", "0.7"],
      ["match_scope", "global"],
    ]);

    core.on("settings_set", () => {
      throw "database is locked";
    });
    await pick("Reference learning", "Off");
    await pick("Review depth", "Strongest only");
    expect(toasts()).toContain("Save failed: database is locked");
    expect(toasts()).toContain("Review depth save failed: database is locked");
    expect(pressed("Reference learning")).toBe("On");
  });

  it("lists other settings read-only, never a credential", async () => {
    rows = [
      { key: "ftp_password", value: "hunter2" },
      { key: "cloud_access_token", value: "t" },
      { key: "vps_api_key", value: "k" },
      { key: "Webhook_Secret", value: "s" },
      { key: "cloud_unfinished_send:9", value: "x" },
      { key: "match_threshold", value: "0.3" },
      { key: "preview_zoom", value: null },
    ];
    await show();
    expect(text()).toContain("Other settings (read-only)");
    expect(text()).toContain("preview_zoom");
    expect(text()).toContain("null");
    for (const hidden of ["hunter2", "ftp_password", "cloud_access_token", "vps_api_key", "Webhook_Secret", "cloud_unfinished_send", "match_threshold"])
      expect(text()).not.toContain(hidden);
    expect(["sftp_passwd", "apikey", "my-api-key", "delivery_folder"].map(shownInOtherSettings)).toEqual([
      false,
      false,
      false,
      true,
    ]);
  });

  it("shows a failed load", async () => {
    core.on("settings_list", () => {
      throw "no database";
    });
    await show();
    expect(toasts()).toContain("Load failed: no database");
  });
});

describe("reading stored settings", () => {
  const read = (pairs: [string, string | null][]) =>
    readMatching(pairs.map(([key, value]) => ({ key, value })));
  it.each([
    [[["focus_score_threshold", "4"]], "blur", "off"],
    [[["focus_score_threshold", "18"]], "blur", "medium"],
    [[["focus_score_threshold", "17.9"]], "blur", "low"],
    [[["focus_score_threshold", "38"]], "blur", "high"],
    [[["focus_score_threshold", "abc"]], "blur", "off"],
    [[["min_bbox_pct_of_largest", "0.65"]], "size", "balanced"],
    [[["min_bbox_pct_of_largest", "0.55"]], "size", "more"],
    [[["min_bbox_pct_of_largest", "0.66"]], "size", "fewer"],
    [[["min_bbox_pct_of_largest", "big"]], "size", "balanced"],
    [[["auto_approve_enabled", "1"], ["auto_stamp_threshold", "1.01"]], "autoApprove", true],
    [[["auto_approve_enabled", "0"]], "autoApprove", false],
    [[["auto_approve_enabled", "TRUE"], ["auto_stamp_threshold", "1.01"]], "autoApprove", false],
    [[["auto_stamp_threshold", "0.5"]], "autoApprove", true],
    [[["auto_stamp_threshold", "Infinity"]], "autoApprove", true],
    [[["references_v2_enabled", "off"]], "learning", false],
    [[["references_v2_enabled", "no"]], "learning", true],
    [[["auraface_confidence_level", "extreme"]], "confidence", "low"],
    [[["review_floor_level", "strongest"]], "depth", "strongest"],
  ] as [[string, string][], string, unknown][])("%j reads %s as %s", (pairs, field, value) => {
    expect((read(pairs) as unknown as Record<string, unknown>)[field]).toBe(value);
  });
});
