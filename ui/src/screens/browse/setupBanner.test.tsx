// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSetupBanner, type SetupPhase } from "./setupPhase";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("setup banner facts", () => {
  it("reads the facts once on mount however often the screen renders, and again on request", async () => {
    const asked: string[] = [];
    const answers: Record<string, unknown> = {
      onboarding_skipped_at: "2026-01-01T00:00:00Z",
      onboarding_completed_at: null,
      browse_favorites: "[]",
      browse_recent: "[]",
    };
    let shown: SetupPhase | null = null;
    let refresh = () => {};
    function Screen({ tick }: { tick: number }) {
      // A new function at every render, as the browse screen passes it.
      const setup = useSetupBanner(<T,>(name: string, args?: Record<string, unknown>) => {
        asked.push(name === "settings_get" ? String(args?.key) : name);
        return Promise.resolve((name === "index_status" ? { roots: [] } : answers[String(args?.key)]) as T);
      });
      shown = setup.phase;
      refresh = setup.refresh;
      return <span>{tick}</span>;
    }
    for (let tick = 0; tick < 5; tick++) {
      act(() => root.render(<Screen tick={tick} />));
      await settle();
    }
    const once = ["onboarding_completed_at", "onboarding_skipped_at", "index_status", "browse_favorites", "browse_recent"];
    expect([...asked].sort()).toEqual([...once].sort());
    expect(shown).toBe("banner");

    answers.onboarding_completed_at = "2026-01-02T00:00:00Z";
    act(() => refresh());
    await settle();
    expect(asked).toHaveLength(2 * once.length);
    expect(shown).toBe("done");
  });
});
