// What other screens leave in storage for Browse to pick up when it mounts.
import { useEffect } from "react";
import { useNavigate } from "react-router";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { KEY } from "./browsePrefs";

export const SEARCH_ON_MOUNT = KEY + "createSearchTabOnMount";
export const TOOLBAR_HANDOFF_KEYS = {
  filter: KEY + "applyFilterOnMount",
  findBar: KEY + "openFindBarOnMount",
  findReplace: KEY + "openFindReplaceOnMount",
} as const;

export type ToolbarHandoff = keyof typeof TOOLBAR_HANDOFF_KEYS;
const toolbarHandoffs = new Map<ToolbarHandoff, string>();

// Moves the toolbar's hand-offs out of storage, for takeToolbarHandoff.
export function keepToolbarHandoffs(): void {
  for (const [kind, key] of Object.entries(TOOLBAR_HANDOFF_KEYS) as [
    ToolbarHandoff,
    string,
  ][]) {
    const value = storageGet(key);
    if (value !== null) {
      toolbarHandoffs.set(kind, value);
      storageRemove(key);
    }
  }
}

// The hand-offs Browse took on mount for its toolbar and the rename dialogs.
export function takeToolbarHandoff(kind: ToolbarHandoff): string | null {
  const value = toolbarHandoffs.get(kind) ?? null;
  toolbarHandoffs.delete(kind);
  return value;
}

export function revealList(value: string | null): string[] {
  if (!value) return [];
  try {
    const v: unknown = JSON.parse(value);
    if (Array.isArray(v))
      return v.filter((x): x is string => typeof x === "string");
    if (typeof v === "string") return [v];
  } catch {
    return [value];
  }
  return [];
}

// "/search": asks Browse for a new search tab and takes its place.
export function SearchRoute() {
  const navigate = useNavigate();
  useEffect(() => {
    storageSet(SEARCH_ON_MOUNT, "1");
    navigate("/browse", { replace: true });
  }, [navigate]);
  return null;
}
