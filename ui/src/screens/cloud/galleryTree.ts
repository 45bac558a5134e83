// The left pane's tree of folders and galleries, its filter, and the folders
// kept open per account.
import { storageGetJson, storageSet } from "../../core/storage";
import type { CloudFolder, CloudGallery } from "../../cloud/types";

// Case-insensitive but accent-sensitive.
const collator = new Intl.Collator(undefined, { sensitivity: "accent" });

export const folderName = (f: CloudFolder) => f.folder_name || "Untitled folder";
export const galleryTitle = (g: CloudGallery) => g.gallery_title || "Untitled gallery";

export interface FolderNode {
  folder: CloudFolder;
  folders: FolderNode[];
  galleries: CloudGallery[];
  // Galleries here and in every subfolder.
  count: number;
}

export interface GalleryTree {
  folders: FolderNode[];
  galleries: CloudGallery[];
}

export function buildTree(folders: CloudFolder[], galleries: CloudGallery[]): GalleryTree {
  const byId = new Map(folders.map((f) => [f.folder_id, f]));
  const children = new Map<string | null, CloudFolder[]>();
  for (const f of folders) {
    // A parent that is not listed, or a loop back to itself, puts the folder at the top.
    const parent = f.parent_folder_id && byId.has(f.parent_folder_id) && f.parent_folder_id !== f.folder_id ? f.parent_folder_id : null;
    children.set(parent, [...(children.get(parent) ?? []), f]);
  }
  const filed = new Map<string | null, CloudGallery[]>();
  for (const g of galleries) {
    const at = g.folder_id && byId.has(g.folder_id) ? g.folder_id : null;
    filed.set(at, [...(filed.get(at) ?? []), g]);
  }
  const sortGalleries = (list: CloudGallery[]) => [...list].sort((a, b) => collator.compare(galleryTitle(a), galleryTitle(b)));
  const seen = new Set<string>();
  const node = (f: CloudFolder): FolderNode => {
    seen.add(f.folder_id);
    const subs = (children.get(f.folder_id) ?? [])
      .filter((c) => !seen.has(c.folder_id))
      .sort((a, b) => collator.compare(folderName(a), folderName(b)))
      .map(node);
    const own = sortGalleries(filed.get(f.folder_id) ?? []);
    return { folder: f, folders: subs, galleries: own, count: own.length + subs.reduce((n, s) => n + s.count, 0) };
  };
  const byName = (a: CloudFolder, b: CloudFolder) => collator.compare(folderName(a), folderName(b));
  const top = (children.get(null) ?? []).sort(byName).map(node);
  // Folders that are each other's parents reach no top: the first of each loop stands there.
  for (const f of [...folders].sort(byName)) if (!seen.has(f.folder_id)) top.push(node(f));
  return { folders: top, galleries: sortGalleries(filed.get(null) ?? []) };
}

export function filterGalleries(galleries: CloudGallery[], text: string): CloudGallery[] {
  const needle = text.trim().toLowerCase();
  return galleries
    .filter((g) => galleryTitle(g).toLowerCase().includes(needle))
    .sort((a, b) => collator.compare(galleryTitle(a), galleryTitle(b)));
}

const expandedKey = (clientId: string) => `vyn-local.cloud.folderExpanded.${clientId}`;
export const lastGalleryKey = (clientId: string) => `vyn-local.cloud.lastGallery.${clientId}`;

// The stored open folders that still exist; without a list, every top-level folder.
export function loadExpanded(clientId: string, folders: CloudFolder[]): Set<string> {
  const ids = new Set(folders.map((f) => f.folder_id));
  const stored = storageGetJson<unknown>(expandedKey(clientId));
  if (Array.isArray(stored)) return new Set(stored.filter((id): id is string => typeof id === "string" && ids.has(id)));
  return new Set(folders.filter((f) => !f.parent_folder_id || !ids.has(f.parent_folder_id)).map((f) => f.folder_id));
}

export function saveExpanded(clientId: string, expanded: Set<string>): void {
  storageSet(expandedKey(clientId), JSON.stringify([...expanded]));
}

// A new gallery starts in the open gallery's folder when allowed, else at
// the top when allowed, else in the first allowed folder.
export function initialFolder(
  currentFolder: string | null,
  folders: CloudFolder[],
  allowed: (folderId: string | null) => boolean,
): string | null | undefined {
  if (currentFolder && folders.some((f) => f.folder_id === currentFolder) && allowed(currentFolder)) return currentFolder;
  if (allowed(null)) return null;
  return folders.find((f) => allowed(f.folder_id))?.folder_id;
}
