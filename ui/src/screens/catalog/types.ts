// The catalog's overview records as the core answers them.

export interface CatalogVolume {
  id: number;
  volume_uuid: string;
  label: string;
  mount_path: string | null;
  total_bytes: number | null;
  last_seen_at: string | null;
  created_at: string;
  is_online: boolean;
}

export interface CatalogRoot {
  volume_id: number;
  rel_path: string;
  label: string;
  asset_count: number;
  bytes: number;
  last_indexed_at: string | null;
}

export interface CatalogFolder {
  volume_id: number;
  folder: string;
  asset_count: number;
  bytes: number;
}

export interface CatalogSubfolder {
  volume_id: number;
  path: string;
  name: string;
  asset_count: number;
  bytes: number;
  has_children: boolean;
}

/** A drive's distinct photos: one with copies in two of its folders counts once. */
export interface CatalogDriveTotal {
  volume_id: number;
  asset_count: number;
  bytes: number;
}

export interface CatalogStats {
  asset_count: number;
  instance_count: number;
  volume_count: number;
  derivative_bytes: number;
  drives?: CatalogDriveTotal[];
}

export interface PendingCounts {
  waiting: number;
  conflicts: number;
  failed: number;
}

export interface PruneMissingResult {
  volumes_checked: number;
  volumes_skipped: string[];
  instances_checked: number;
  missing: number;
  removed: number;
  assets_removed: number;
  derivative_files_removed: number;
  cancelled: boolean;
  dry_run: boolean;
}

export interface RemoveFolderResult {
  folder: string;
  assets_removed: number;
  derivative_files_removed: number;
}

export interface ForgetVolumeResult {
  volume_label: string;
  assets_removed: number;
  derivative_files_removed: number;
}

/** What the removal confirmation is about: a whole drive, or one folder of it. */
export type RemovalTarget =
  | { kind: "drive"; volume: CatalogVolume }
  | { kind: "folder"; volume: CatalogVolume; folder: string; label: string };
