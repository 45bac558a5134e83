// What the signed-in account may do with a gallery, from its account record
// and the folder listing's right lists.
import type { CloudMe } from "./account";
import type { CloudFolderAccess, CloudGallery } from "./types";

export interface FolderRights {
  uploadable: string[] | null;
  managed: string[] | null;
  manageable: string[] | null;
  folderAdmin: string[] | null;
  downloadable: string[] | null;
}

// A failed folder listing leaves every list unsent.
export const UNRESTRICTED: FolderRights = {
  uploadable: null,
  managed: null,
  manageable: null,
  folderAdmin: null,
  downloadable: null,
};

const listOrNull = (v: unknown): string[] | null => (Array.isArray(v) ? v.filter((x) => typeof x === "string") : null);

export function folderRights(access: CloudFolderAccess | null | undefined): FolderRights {
  if (!access) return UNRESTRICTED;
  return {
    uploadable: listOrNull(access.uploadable_folder_ids),
    managed: listOrNull(access.managed_folder_ids),
    manageable: listOrNull(access.manageable_folder_ids),
    folderAdmin: listOrNull(access.folder_admin_folder_ids),
    downloadable: listOrNull(access.downloadable_folder_ids),
  };
}

export function isAdministrator(me: CloudMe): boolean {
  return me.role === "site_admin" || me.role === "client_admin" || me.can_manage_galleries === true;
}

export function isOwner(me: CloudMe, gallery: CloudGallery): boolean {
  return !!gallery.photographer_id && gallery.photographer_id === me.user_id;
}

// An unsent list lets everything through; a sent one only a gallery filed in one of its folders.
export function inFolderList(list: string[] | null, gallery: CloudGallery): boolean {
  if (list === null) return true;
  return !!gallery.folder_id && list.includes(gallery.folder_id);
}

export interface GalleryRights {
  upload: boolean;
  manage: boolean;
  download: boolean;
}

export function galleryRights(me: CloudMe, gallery: CloudGallery, rights: FolderRights): GalleryRights {
  const strong = isAdministrator(me) || isOwner(me, gallery);
  return {
    upload: strong || (me.can_upload === true && inFolderList(rights.uploadable, gallery)),
    manage: strong || inFolderList(rights.managed, gallery),
    download: strong || (me.can_download_originals !== false && inFolderList(rights.downloadable, gallery)),
  };
}

export function offersNewGallery(me: CloudMe, rights: FolderRights): boolean {
  return isAdministrator(me) || rights.manageable === null || rights.manageable.length > 0;
}

export function offersNewFolder(me: CloudMe, rights: FolderRights): boolean {
  return isAdministrator(me) || rights.folderAdmin === null || rights.folderAdmin.length > 0;
}

// Where a new gallery may go: administrators anywhere, anyone else only into
// the folders of the manageable list (any folder when it is unsent).
export function mayCreateIn(me: CloudMe, rights: FolderRights, folderId: string | null): boolean {
  if (isAdministrator(me)) return true;
  if (folderId === null) return false;
  return rights.manageable === null || rights.manageable.includes(folderId);
}
