// The catalog browser's records as the core answers them, and its scope.
import type { CatalogTab } from "../tabs";

/** What the catalog tab shows: everything, one drive, one folder or one saved search. */
export type CatalogScope = Omit<CatalogTab, "id" | "kind">;

export const ALL_SCOPE: CatalogScope = {
  volumeId: null,
  folderVolumeId: null,
  folder: null,
  searchText: null,
  label: "All",
};

export function sameScope(a: CatalogScope, b: CatalogScope): boolean {
  return (
    a.volumeId === b.volumeId &&
    a.folderVolumeId === b.folderVolumeId &&
    a.folder === b.folder &&
    a.searchText === b.searchText
  );
}

/** One grid row of `catalog_list`. `people` and `keywords` are JSON lists as text. */
export interface CatalogListRow {
  asset_id: number;
  filename: string;
  capture_at: number | null;
  rating: number;
  width: number | null;
  height: number | null;
  thumb_path: string | null;
  preview_path: string | null;
  online: boolean;
  volumes: string[];
  people: string | null;
  keywords: string | null;
  pending_edits: number;
}

export interface CatalogAssetRecord {
  id: number;
  content_hash: string;
  capture_at: number | null;
  width: number | null;
  height: number | null;
  rating: number | null;
  color_label: string | null;
  keywords: string | null;
  people: string | null;
  created_at: string;
  updated_at: string;
}

export interface CatalogAssetMeta {
  caption: string | null;
  headline: string | null;
  title: string | null;
  city: string | null;
  state: string | null;
  location: string | null;
  creator: string | null;
  event: string | null;
  category: string | null;
  supp_categories: string | null;
  personality: string | null;
}

export interface CatalogInstanceView {
  id: number;
  role: string;
  filename: string;
  bytes: number;
  volume_label: string;
  volume_online: boolean;
  rel_path: string;
  absolute_path: string | null;
}

/** `catalog_asset_detail`. */
export interface CatalogAssetDetail {
  asset: CatalogAssetRecord;
  meta: CatalogAssetMeta;
  instances: CatalogInstanceView[];
  preview_path: string | null;
  pending_edits: number;
}

/** One queued field change for `catalog_save_edits`. */
export interface EditInput {
  field_id: string;
  label: string;
  tag: string;
  value: unknown;
  is_list: boolean;
}
