// What the grid looked like in a folder, kept while the application runs so
// that coming back restores it: at most 60 folders, the newest kept.
import type { Filters } from "./ordering";
import type { ScrollSpot } from "./PhotoGrid";

export interface FolderViewMemory {
  filters: Filters;
  sentView: string;
  selected: string[];
  anchor: string | null;
  scroll: ScrollSpot | null;
}

export const MAX_REMEMBERED_FOLDERS = 60;
const memory = new Map<string, FolderViewMemory>();

export function rememberFolderView(
  folder: string,
  view: FolderViewMemory,
): void {
  memory.delete(folder);
  memory.set(folder, view);
  while (memory.size > MAX_REMEMBERED_FOLDERS)
    memory.delete(memory.keys().next().value!);
}

export function recallFolderView(folder: string): FolderViewMemory | null {
  return memory.get(folder) ?? null;
}

export function forgetFolderViews(): void {
  memory.clear();
}
