// What Browse keeps in browser storage between runs: the view's choices.
import { storageGet } from "../../core/storage";
import { NO_FILTERS, type Filters } from "./ordering";

export const KEY = "vyn-local.browse.";

export function readBool(key: string, fallback: boolean): boolean {
  const v = storageGet(KEY + key);
  return v === null ? fallback : v === "1" || v === "true";
}

export function readChoice<T extends string>(
  key: string,
  allowed: readonly T[],
  fallback: T,
): T {
  const v = storageGet(KEY + key) as T | null;
  return v !== null && allowed.includes(v) ? v : fallback;
}

export function readColumns(): number {
  const n = Number.parseInt(storageGet(KEY + "gridColumns") ?? "", 10);
  return n >= 2 && n <= 6 ? n : 4;
}

// No filters but the two kept in browser storage.
export function startFilters(): Filters {
  return {
    ...NO_FILTERS,
    kindFilter: readChoice(
      "kindFilter",
      ["all", "direct", "raw"] as const,
      "all",
    ),
    protectedFilter: readChoice(
      "protectedFilter",
      ["all", "protected", "unprotected"] as const,
      "all",
    ),
  };
}
