// Saved catalog searches: a JSON list of {name, text} in one setting.
import { invoke } from "../../../core/bridge";

export interface SavedSearch {
  name: string;
  text: string;
}

export const SAVED_SEARCHES_KEY = "catalog_saved_searches";
export const SAVED_SEARCHES_OPEN_KEY = "catalog_saved_searches_open";
export const SAVED_SEARCHES_CHANGED = "vyn:saved-searches-changed";

/** Unreadable text is an empty list; entries that are not {name, text} are skipped. */
export function parseSavedSearches(text: string | null | undefined): SavedSearch[] {
  if (!text) return [];
  let list: unknown;
  try {
    list = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(
    (e): e is SavedSearch =>
      !!e &&
      typeof e === "object" &&
      typeof (e as SavedSearch).name === "string" &&
      typeof (e as SavedSearch).text === "string",
  ).map((e) => ({ name: e.name, text: e.text }));
}

export async function readSavedSearches(): Promise<SavedSearch[]> {
  const value = await invoke<string | null>("settings_get", { key: SAVED_SEARCHES_KEY });
  return parseSavedSearches(value);
}

/** Writes the list and tells the sidebar and the grid. */
export async function writeSavedSearches(list: SavedSearch[]): Promise<void> {
  await invoke("settings_set", { key: SAVED_SEARCHES_KEY, value: JSON.stringify(list) });
  window.dispatchEvent(new CustomEvent(SAVED_SEARCHES_CHANGED));
}

/** Saving under an existing name replaces that entry. */
export function withSavedSearch(list: SavedSearch[], entry: SavedSearch): SavedSearch[] {
  return [...list.filter((e) => e.name !== entry.name), entry];
}
