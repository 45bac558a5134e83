// Files and folders opened with the application: XMP sidecars go to the
// Metadata screen, everything else to Browse, grouped by folder.
import type { ShowToast } from "../../runners/env";

export interface OpenedPath {
  path: string;
  is_dir: boolean;
}

export interface OpenWithEnv {
  trace: (cat: string, msg: string) => void;
  raise: (name: string, detail?: unknown) => void;
  navigate: (path: string) => void;
  storageSet: (key: string, value: string) => void;
  toast: ShowToast;
}

export const OPEN_FOLDER_KEY = "vyn-local.browse.openFolderOnMount";
export const REVEAL_FILES_KEY = "vyn-local.browse.revealFileOnMount";

let pendingXmp: string | null = null;

// The Metadata screen takes the sidecar it was opened for when it mounts.
export function takePendingXmpLoad(): string | null {
  const path = pendingXmp;
  pendingXmp = null;
  return path;
}

function parentFolder(path: string): string | null {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  if (cut < 0) return null;
  return cut === 0 ? "/" : path.slice(0, cut);
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export interface FolderGroup {
  folder: string;
  files: string[];
}

// Groups in order of first appearance.
export function groupByFolder(paths: OpenedPath[]): FolderGroup[] {
  const groups = new Map<string, FolderGroup>();
  for (const p of paths) {
    const folder = p.is_dir ? p.path : parentFolder(p.path);
    if (folder === null) continue;
    let group = groups.get(folder);
    if (!group) {
      group = { folder, files: [] };
      groups.set(folder, group);
    }
    if (!p.is_dir) group.files.push(p.path);
  }
  return [...groups.values()];
}

export function handleOpenedPaths(
  list: OpenedPath[] | null | undefined,
  source: string,
  env: OpenWithEnv,
): void {
  const paths = Array.isArray(list) ? list : [];
  env.trace("open-with", `${source}: ${paths.length} path(s)`);
  if (paths.length === 0) return;
  const sidecars = paths.filter(
    (p) => !p.is_dir && p.path.toLowerCase().endsWith(".xmp"),
  );
  const others = paths.filter((p) => !sidecars.includes(p));

  if (sidecars.length > 0) {
    const first = sidecars[0].path;
    const more = sidecars.length - 1;
    env.trace(
      "open-with",
      `xmp load ${first}` + (more > 0 ? ` (${more} more not loaded)` : ""),
    );
    pendingXmp = first;
    env.raise("vyn:xmp-load-requested", { path: first });
    env.navigate("/metadata");
    if (more > 0)
      env.toast(`Loading ${fileName(first)}. Open one XMP at a time.`, "info");
  }

  const groups = groupByFolder(others).reverse();
  if (groups.length === 0) return;
  const firstOpened = groups[groups.length - 1];
  env.storageSet(OPEN_FOLDER_KEY, firstOpened.folder);
  if (firstOpened.files.length > 0)
    env.storageSet(REVEAL_FILES_KEY, JSON.stringify(firstOpened.files));
  for (const g of groups) {
    env.trace(
      "open-with",
      `open ${g.folder}` + (g.files.length > 0 ? ` +${g.files.length} selected` : ""),
    );
    env.raise(
      "vyn:reveal-in-local",
      g.files.length > 0 ? { folder: g.folder, files: g.files } : { folder: g.folder },
    );
  }
  env.navigate("/browse");
}
