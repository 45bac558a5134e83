// Browse tabs: folder, search and catalog tabs, their order and persistence.
import type { ScannedFile } from "../../photos/scannedFile";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { EMPTY_QUERY, searchTabLabel, type SearchQuery } from "./searchQuery";
import { isAtOrUnder, normalizeFolder, rebasePath } from "./paths";
import type { CatalogScope } from "./catalog/types";

export interface FolderTab {
  id: string;
  kind: "folder";
  folder: string;
}

export interface SearchTab {
  id: string;
  kind: "search";
  query: SearchQuery;
  results: ScannedFile[];
  panelOpen: boolean;
}

export interface CatalogTab {
  id: string;
  kind: "catalog";
  volumeId: number | null;
  folderVolumeId: number | null;
  folder: string | null;
  searchText: string | null;
  label: string;
}

export type BrowseTab = FolderTab | SearchTab | CatalogTab;

export interface TabsState {
  tabs: BrowseTab[];
  active: string | null;
}

export const TABS_KEY = "vyn-local.browse.tabs";
export const ACTIVE_TAB_KEY = "vyn-local.browse.activeTab";
export const FOLDER_KEY = "vyn-local.browse.folder";

export function newTabId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  let tail = "";
  for (let i = 0; i < 6; i++)
    tail += Math.floor(Math.random() * 36).toString(36);
  return `t-${Date.now()}-${tail}`;
}

function restoredTab(value: unknown): BrowseTab | null {
  if (!value || typeof value !== "object") return null;
  const t = value as Record<string, unknown>;
  if (typeof t.id !== "string" || !t.id) return null;
  if (t.kind === "folder" && typeof t.folder === "string" && t.folder)
    return { id: t.id, kind: "folder", folder: t.folder };
  if (t.kind === "catalog") {
    const num = (v: unknown) => (typeof v === "number" ? v : null);
    const text = (v: unknown) => (typeof v === "string" ? v : null);
    return {
      id: t.id,
      kind: "catalog",
      volumeId: num(t.volumeId),
      folderVolumeId: num(t.folderVolumeId),
      folder: text(t.folder),
      searchText: text(t.searchText),
      label: text(t.label) ?? "All",
    };
  }
  return null;
}

export function restoreTabs(): TabsState {
  const text = storageGet(TABS_KEY);
  if (text !== null) {
    let list: unknown = null;
    try {
      list = JSON.parse(text);
    } catch {
      list = null;
    }
    if (Array.isArray(list)) {
      // At most one catalog tab: a second one in an old list is dropped.
      const tabs = list
        .map(restoredTab)
        .filter((t): t is BrowseTab => t !== null)
        .filter((t, i, all) => t.kind !== "catalog" || all.findIndex((u) => u.kind === "catalog") === i);
      const stored = storageGet(ACTIVE_TAB_KEY);
      const active = tabs.some((t) => t.id === stored)
        ? stored
        : (tabs[0]?.id ?? null);
      return { tabs, active };
    }
  }
  const folder = storageGet(FOLDER_KEY);
  if (folder) {
    const tab: FolderTab = { id: newTabId(), kind: "folder", folder };
    return { tabs: [tab], active: tab.id };
  }
  return { tabs: [], active: null };
}

export function persistTabs(state: TabsState): void {
  storageSet(
    TABS_KEY,
    JSON.stringify(state.tabs.filter((t) => t.kind !== "search")),
  );
  const active = state.tabs.find((t) => t.id === state.active);
  if (!active) storageRemove(ACTIVE_TAB_KEY);
  else if (active.kind !== "search") storageSet(ACTIVE_TAB_KEY, active.id);
}

export function activeTab(state: TabsState): BrowseTab | null {
  return state.tabs.find((t) => t.id === state.active) ?? null;
}

// Activates the folder's tab, or appends one (activated unless background).
export function openFolderTab(
  state: TabsState,
  folder: string,
  background = false,
): TabsState {
  const key = normalizeFolder(folder);
  const existing = state.tabs.find(
    (t) => t.kind === "folder" && normalizeFolder(t.folder) === key,
  );
  if (existing) return background ? state : { ...state, active: existing.id };
  const tab: FolderTab = { id: newTabId(), kind: "folder", folder };
  return {
    tabs: [...state.tabs, tab],
    active: background ? (state.active ?? tab.id) : tab.id,
  };
}

/** Equal for scopes that show the same photos, whatever their labels. */
export function scopeKey(s: CatalogScope): string {
  return JSON.stringify([s.volumeId, s.folderVolumeId, s.folder, s.searchText]);
}

// The one catalog tab shows the scope and is activated; it is made when missing.
export function openCatalogTab(state: TabsState, scope: CatalogScope): TabsState {
  const fields = {
    volumeId: scope.volumeId,
    folderVolumeId: scope.folderVolumeId,
    folder: scope.folder,
    searchText: scope.searchText,
    label: scope.label,
  };
  const existing = state.tabs.find((t) => t.kind === "catalog");
  if (existing)
    return {
      tabs: state.tabs.map((t) => (t.id === existing.id ? { id: t.id, kind: "catalog", ...fields } : t)),
      active: existing.id,
    };
  const tab: CatalogTab = { id: newTabId(), kind: "catalog", ...fields };
  return { tabs: [...state.tabs, tab], active: tab.id };
}

export function openSearchTab(state: TabsState): TabsState {
  const tab: SearchTab = {
    id: newTabId(),
    kind: "search",
    query: { ...EMPTY_QUERY },
    results: [],
    panelOpen: true,
  };
  return { tabs: [...state.tabs, tab], active: tab.id };
}

export function closeTab(state: TabsState, id: string): TabsState {
  const at = state.tabs.findIndex((t) => t.id === id);
  if (at < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  if (state.active !== id) return { tabs, active: state.active };
  const next = tabs[Math.max(0, at - 1)] ?? null;
  return { tabs, active: next?.id ?? null };
}

// The tab taken out and put back at index to among the others.
export function moveTab(state: TabsState, id: string, to: number): TabsState {
  const tab = state.tabs.find((t) => t.id === id);
  if (!tab) return state;
  const others = state.tabs.filter((t) => t.id !== id);
  const at = Math.max(0, Math.min(others.length, to));
  const tabs = [...others.slice(0, at), tab, ...others.slice(at)];
  return tabs.every((t, i) => t === state.tabs[i]) ? state : { ...state, tabs };
}

export function closeOtherTabs(state: TabsState, id: string): TabsState {
  return { tabs: state.tabs.filter((t) => t.id === id), active: id };
}

export function updateTab(
  state: TabsState,
  id: string,
  change: (t: BrowseTab) => BrowseTab,
) {
  return {
    ...state,
    tabs: state.tabs.map((t) => (t.id === id ? change(t) : t)),
  };
}

// Folder tabs at or under a deleted folder close.
export function closeTabsUnder(state: TabsState, folder: string): TabsState {
  let next = state;
  for (const t of state.tabs)
    if (t.kind === "folder" && isAtOrUnder(t.folder, folder))
      next = closeTab(next, t.id);
  return next;
}

// Folder tabs at or under a renamed folder follow it.
export function rebaseTabs(
  state: TabsState,
  from: string,
  to: string,
): TabsState {
  let changed = false;
  const tabs = state.tabs.map((t) => {
    if (t.kind !== "folder") return t;
    const moved = rebasePath(t.folder, from, to);
    if (moved === null || moved === t.folder) return t;
    changed = true;
    return { ...t, folder: moved };
  });
  return changed ? { ...state, tabs } : state;
}

export function tabLabel(t: BrowseTab): string {
  if (t.kind === "folder") {
    const parts = t.folder.replace(/\/+$/, "").split("/");
    return parts[parts.length - 1] || t.folder;
  }
  if (t.kind === "search") return searchTabLabel(t.query);
  return `Catalog: ${t.label}`;
}
