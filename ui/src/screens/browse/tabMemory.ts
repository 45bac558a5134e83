// Kept while the application runs, so leaving and re-entering restores them.
import type { ScannedFile } from "../../photos/scannedFile";
import type { TabsState } from "./tabs";
import { forgetFolderViews } from "./viewMemory";

export const tabMemory: { tabs: TabsState | null } = { tabs: null };
export const tabLists = new Map<string, ScannedFile[]>();

// Forgets the tabs kept in memory, as a new start of the application would.
export function forgetBrowseTabs(): void {
  tabMemory.tabs = null;
  tabLists.clear();
  forgetFolderViews();
}

export function cycleTab(state: TabsState, by: number): TabsState {
  if (state.tabs.length < 2) return state;
  const at = state.tabs.findIndex((t) => t.id === state.active);
  const next = (at + by + state.tabs.length) % state.tabs.length;
  return { ...state, active: state.tabs[next].id };
}
