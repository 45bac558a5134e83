// Whether the browse screen offers "Finish setup": read once on mount and
// again on request.
import { useCallback, useEffect, useRef, useState } from "react";

export type SetupPhase = "tour" | "banner" | "done";

export interface SetupFacts {
  forceRerun: boolean;
  completedAt: string | null;
  skippedAt: string | null;
  roots: number;
  favorites: number;
  recent: number;
}

export function setupPhase(f: SetupFacts): SetupPhase {
  if (f.forceRerun) return "tour";
  if (f.completedAt) return "done";
  if (f.skippedAt) return f.roots > 0 ? "done" : "banner";
  return f.roots + f.favorites + f.recent > 0 ? "done" : "tour";
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

function textList(value: unknown): string[] {
  if (typeof value !== "string") return [];
  try {
    const list: unknown = JSON.parse(value);
    return Array.isArray(list)
      ? list.filter((x): x is string => typeof x === "string")
      : [];
  } catch {
    return [];
  }
}

function sessionFlag(): boolean {
  try {
    return globalThis.sessionStorage?.getItem("onboarding_force_rerun") === "1";
  } catch {
    return false;
  }
}

export async function readSetupFacts(invoke: Invoke): Promise<SetupFacts> {
  const setting = (key: string) =>
    invoke<string | null>("settings_get", { key }).then(
      (v) => (typeof v === "string" && v ? v : null),
      () => null,
    );
  const [completedAt, skippedAt, status, fav, recent] = await Promise.all([
    setting("onboarding_completed_at"),
    setting("onboarding_skipped_at"),
    invoke<{ roots?: unknown[] }>("index_status").catch(() => null),
    setting("browse_favorites"),
    setting("browse_recent"),
  ]);
  return {
    forceRerun: sessionFlag(),
    completedAt,
    skippedAt,
    roots: Array.isArray(status?.roots) ? status!.roots!.length : 0,
    favorites: textList(fav).length,
    recent: textList(recent).length,
  };
}

export function useSetupBanner(invoke: Invoke) {
  const [phase, setPhase] = useState<SetupPhase>("done");
  // Held by reference: callers pass a fresh function each render, and the
  // facts must not be read again at every render of the screen.
  const call = useRef(invoke);
  call.current = invoke;
  const refresh = useCallback(() => {
    void readSetupFacts(call.current).then((facts) => setPhase(setupPhase(facts)));
  }, []);
  useEffect(refresh, [refresh]);
  const complete = useCallback(() => {
    void call.current("settings_set", {
      key: "onboarding_completed_at",
      value: new Date().toISOString(),
    }).catch(() => {});
    try {
      globalThis.sessionStorage?.removeItem("onboarding_force_rerun");
    } catch {
      // nothing to remove
    }
    setPhase("done");
  }, []);
  return { phase, refresh, complete };
}
