// Page-wide registries of what covers the screen: full-screen photo views
// (the surface stack), the edit rail, modal dialogs, and the Help page's
// find handler. Changes of the first two raise "vyn:surface-changed".
import { raise } from "./windowBus";

interface Surface {
  id: number;
  requestClose: () => void;
}

const surfaces: Surface[] = [];
const modals: string[] = [];
let editRail = 0;
let nextSurfaceId = 1;
let helpFindHandlers = 0;
const modalWatchers = new Set<() => void>();

export function registerSurface(requestClose: () => void): () => void {
  const surface = { id: nextSurfaceId++, requestClose };
  surfaces.push(surface);
  raise("vyn:surface-changed");
  return () => {
    const i = surfaces.indexOf(surface);
    if (i < 0) return;
    surfaces.splice(i, 1);
    raise("vyn:surface-changed");
  };
}

export function surfaceOpen(): boolean {
  return surfaces.length > 0;
}

export function closeTopSurface(): void {
  surfaces[surfaces.length - 1]?.requestClose();
}

export function editRailOpened(): void {
  editRail++;
  raise("vyn:surface-changed");
}

export function editRailClosed(): void {
  editRail = Math.max(0, editRail - 1);
  raise("vyn:surface-changed");
}

export function editRailOpen(): boolean {
  return editRail > 0;
}

function modalsChanged(): void {
  if (typeof document !== "undefined")
    document.body?.classList.toggle("vyn-modal-open", modals.length > 0);
  for (const w of [...modalWatchers]) w();
}

export function watchModals(cb: () => void): () => void {
  modalWatchers.add(cb);
  return () => modalWatchers.delete(cb);
}

export function pushModal(id: string): () => void {
  modals.push(id);
  modalsChanged();
  return () => {
    const i = modals.lastIndexOf(id);
    if (i >= 0) modals.splice(i, 1);
    modalsChanged();
  };
}

export function modalOpen(): boolean {
  return modals.length > 0;
}

export function topModal(): string | undefined {
  return modals[modals.length - 1];
}

// The Help page registers while it shows, so "Search…" searches the help text.
export function registerHelpFind(): () => void {
  helpFindHandlers++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    helpFindHandlers--;
  };
}

export function helpFindRegistered(): boolean {
  return helpFindHandlers > 0;
}
