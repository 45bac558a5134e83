// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import type { PullCounts } from "../../rosters/teamSharing";
import { syncedText, TeamSharingCard } from "./TeamSharingCard";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let lastSync: string | null;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  lastSync = null;
  globalThis.webkit = {
    messageHandlers: {
      lumora: {
        postMessage: (m: { id: number; cmd: string }) =>
          queueMicrotask(() => globalThis.__lumora_reply(m.id, true, m.cmd === "settings_get" ? lastSync : null)),
      },
    },
  };
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const counts = (c: Partial<PullCounts>): PullCounts => ({
  config_version: 1,
  rosters: 0,
  code_sets: 0,
  templates: 0,
  destinations: 0,
  presets: 0,
  removed: 0,
  ...c,
});

async function show(pull: () => Promise<PullCounts>) {
  act(() =>
    root.render(
      <ToastProvider>
        <TeamSharingCard sharing={{ pull }} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

const button = () => [...host.querySelectorAll("button")].find((b) => b.textContent?.includes("Sync now"))!;

describe("team sharing card", () => {
  it("pulls on Sync now and tells what arrived", async () => {
    await show(async () => counts({ rosters: 2, presets: 1, removed: 3 }));
    expect(host.querySelector("[data-synced]")?.textContent).toBe("Not synced yet");
    act(() => button().click());
    await settle();
    expect(host.textContent).toContain("Synced 2 rosters, 1 watermark from the team.");
    expect(host.querySelector("[data-synced]")?.textContent).toBe(syncedText(new Date().toISOString()));
  });

  it("shows a failed pull and the stored date", async () => {
    lastSync = "2026-01-31T18:04:05.123Z";
    await show(() => Promise.reject("Team sync failed (502 Bad Gateway)"));
    expect(host.querySelector("[data-synced]")?.textContent).toBe(syncedText(lastSync));
    act(() => button().click());
    await settle();
    expect(host.textContent).toContain("Team sync failed: Team sync failed (502 Bad Gateway)");
    expect(syncedText("not a date")).toBe("Synced not a date");
  });
});
