// Token sets and favourite tokens, shared by every template editor; a change
// is announced so the other editors' rails follow.
import type { Invoke } from "../shotmark/matching";
import { raise } from "../core/windowBus";
import { readTokenSets, type TokenSet } from "./templates";

export const TOKEN_SETS_KEY = "token_sets";
export const TOKEN_FAVORITES_KEY = "token_favorites";
export const TOKEN_SETS_CHANGED = "vyn:token-sets-changed";
export const TOKEN_FAVORITES_CHANGED = "vyn:token-favorites-changed";

export async function loadTokenSets(invoke: Invoke): Promise<TokenSet[]> {
  return readTokenSets(await invoke<string | null>("settings_get", { key: TOKEN_SETS_KEY }).catch(() => null));
}

export async function saveTokenSets(invoke: Invoke, sets: TokenSet[]): Promise<void> {
  await invoke("settings_set", { key: TOKEN_SETS_KEY, value: JSON.stringify(sets) });
  raise(TOKEN_SETS_CHANGED, sets);
}

export function readFavorites(text: string | null | undefined): string[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    return Array.isArray(v) ? [...new Set(v.filter((x): x is string => typeof x === "string"))] : [];
  } catch {
    return [];
  }
}

export async function loadFavorites(invoke: Invoke): Promise<string[]> {
  return readFavorites(await invoke<string | null>("settings_get", { key: TOKEN_FAVORITES_KEY }).catch(() => null));
}

export function toggleFavorite(favorites: string[], name: string): string[] {
  return favorites.includes(name) ? favorites.filter((f) => f !== name) : [...favorites, name];
}

export async function saveFavorites(invoke: Invoke, favorites: string[]): Promise<void> {
  await invoke("settings_set", { key: TOKEN_FAVORITES_KEY, value: JSON.stringify(favorites) });
  raise(TOKEN_FAVORITES_CHANGED, favorites);
}

export function setTooltip(set: TokenSet): string {
  const first = `Inserts: ${set.text}`;
  return set.placeholder ? `${first}\nPerson Defaults replaces "${set.placeholder}" with it` : first;
}
