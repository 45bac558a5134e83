// A window for logic tests in Node: an event target that records what was raised.
import { vi } from "vitest";

export interface Raised {
  name: string;
  detail: unknown;
}

export function installFakeWindow(): Raised[] {
  const target = new EventTarget();
  const raised: Raised[] = [];
  const dispatch = target.dispatchEvent.bind(target);
  target.dispatchEvent = (e: Event) => {
    raised.push({ name: e.type, detail: (e as CustomEvent).detail });
    return dispatch(e);
  };
  vi.stubGlobal("window", target);
  return raised;
}

export function installFakeStorage(): Map<string, string> {
  const map = new Map<string, string>();
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  });
  return map;
}
