/*
 * Holds schema steps 41 to 60 as number and SQL pairs and exposes them through a single accessor.
 * Besides adding tables and columns, several steps move data: 42 fills render settings, 57 gives
 * each roster a version, and 58 and 59 copy whole tables into new definitions. Order matters most
 * around rosters, since 57 creates the versions that 58 extends with roster settings, and 59
 * copies tag columns that came from 47, 53 and 57. The first steps work on the cat_ tables, which
 * must already exist.
 */
#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

// SQLite cannot change a column's constraint in place, so 58 and 59 create a _new table, copy the
// rows with their ids, drop the old table, rename, and recreate the indexes. A column left out of
// the copy list would be lost. In 58 roster_id also gives up NOT NULL, as ON DELETE SET NULL could
// not work otherwise, and the LEFT JOIN keeps a version without a roster, with null settings. In
// 42 a stored '1600' gives previews gen_dim 1600, a missing setting gives 2048, and kinds other
// than preview and thumb stay null.
constexpr Migration kBatches[] = {
    {41, R"sql(
-- Lookup of a file instance by asset, volume and path; fresh planner statistics.
CREATE INDEX idx_cat_instances_asset_volume_path
  ON cat_file_instances(asset_id, volume_id, rel_path);
ANALYZE;
)sql"},

    {42, R"sql(
-- Size and quality each derivative was rendered at; existing ones get the settings of the day.
ALTER TABLE cat_derivatives ADD COLUMN gen_dim INTEGER;
ALTER TABLE cat_derivatives ADD COLUMN gen_quality INTEGER;
UPDATE cat_derivatives
  SET gen_dim = CAST(COALESCE((SELECT value FROM settings WHERE key = 'catalog_preview_dim'),
                              '2048') AS INTEGER),
      gen_quality = CAST(COALESCE((SELECT value FROM settings
                                   WHERE key = 'catalog_preview_quality'), '80') AS INTEGER)
  WHERE kind = 'preview';
UPDATE cat_derivatives SET gen_dim = 512, gen_quality = 80 WHERE kind = 'thumb';
)sql"},

    {43, R"sql(
-- Further searchable metadata fields of catalog assets.
ALTER TABLE cat_assets ADD COLUMN caption TEXT;
ALTER TABLE cat_assets ADD COLUMN headline TEXT;
ALTER TABLE cat_assets ADD COLUMN title TEXT;
ALTER TABLE cat_assets ADD COLUMN city TEXT;
ALTER TABLE cat_assets ADD COLUMN state TEXT;
ALTER TABLE cat_assets ADD COLUMN location TEXT;
ALTER TABLE cat_assets ADD COLUMN creator TEXT;
ALTER TABLE cat_assets ADD COLUMN event TEXT;
ALTER TABLE cat_assets ADD COLUMN category TEXT;
ALTER TABLE cat_assets ADD COLUMN supp_categories TEXT;
)sql"},

    {44, R"sql(
-- File modification time the asset metadata was read at.
ALTER TABLE cat_assets ADD COLUMN meta_mtime INTEGER;
)sql"},

    {45, R"sql(
-- Catalog metadata edits waiting to be written back into the files.
CREATE TABLE cat_pending_edits (
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
  field_id TEXT NOT NULL,
  label TEXT NOT NULL,
  tag TEXT NOT NULL,
  value TEXT NOT NULL,
  is_list INTEGER NOT NULL DEFAULT 0,
  base_mtime INTEGER,
  status TEXT NOT NULL DEFAULT 'waiting',
  error TEXT,
  source TEXT NOT NULL DEFAULT 'desktop',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (asset_id, field_id)
);
)sql"},

    {46, R"sql(
-- Playing position and free reference text of subjects.
ALTER TABLE subjects ADD COLUMN position TEXT;
ALTER TABLE subjects ADD COLUMN reference TEXT;
)sql"},

    {47, R"sql(
-- People and code tags per photo file.
CREATE TABLE photo_iptc_tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL,
  tag_kind TEXT NOT NULL,
  roster_id INTEGER REFERENCES rosters(id) ON DELETE CASCADE,
  roster_code TEXT,
  subject_id INTEGER REFERENCES subjects(id) ON DELETE CASCADE,
  source TEXT NOT NULL DEFAULT 'quick_tag',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_iptc_tags_file_path ON photo_iptc_tags(file_path);
CREATE UNIQUE INDEX idx_photo_iptc_tags_unique
  ON photo_iptc_tags(file_path, tag_kind, COALESCE(roster_id, 0), COALESCE(roster_code, ''),
                     COALESCE(subject_id, 0));
)sql"},

    {48, R"sql(
-- Personality field of catalog assets.
ALTER TABLE cat_assets ADD COLUMN personality TEXT;
)sql"},

    {49, R"sql(
-- Team name and person-ID prefix of subcategories.
ALTER TABLE subcategories ADD COLUMN team_name TEXT;
ALTER TABLE subcategories ADD COLUMN reference_base TEXT;
)sql"},

    {50, R"sql(
-- Non-destructive tone and colour adjustments per photo.
CREATE TABLE photo_adjustments (
  file_path TEXT PRIMARY KEY,
  temp REAL NOT NULL DEFAULT 0,
  tint REAL NOT NULL DEFAULT 0,
  exposure REAL NOT NULL DEFAULT 0,
  contrast REAL NOT NULL DEFAULT 0,
  highlights REAL NOT NULL DEFAULT 0,
  shadows REAL NOT NULL DEFAULT 0,
  whites REAL NOT NULL DEFAULT 0,
  blacks REAL NOT NULL DEFAULT 0,
  vibrance REAL NOT NULL DEFAULT 0,
  saturation REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},

    {51, R"sql(
-- No enlarging on send and a size cap per destination.
ALTER TABLE ftp_destinations ADD COLUMN dont_enlarge INTEGER NOT NULL DEFAULT 1;
ALTER TABLE ftp_destinations ADD COLUMN max_file_size_kb INTEGER NOT NULL DEFAULT 0;
)sql"},

    {52, R"sql(
-- Common-code rows in rosters; code sets bound to teams for Tagwise.
ALTER TABLE roster_rows ADD COLUMN is_common_code INTEGER NOT NULL DEFAULT 0;
CREATE TABLE tagwise_code_set_bindings (
  scope_kind TEXT NOT NULL,
  scope_id INTEGER NOT NULL,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (scope_kind, scope_id, set_id)
);
CREATE INDEX idx_tagwise_code_set_bindings_scope ON tagwise_code_set_bindings(scope_kind, scope_id);
)sql"},

    {53, R"sql(
-- Order of the tags of a photo.
ALTER TABLE photo_iptc_tags ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
)sql"},

    {54, R"sql(
-- Shotmark sets: photos identified by EXIF values, with caption values per match.
CREATE TABLE shotmark_sets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  column_labels_json TEXT NOT NULL DEFAULT '{}',
  match_keys_json TEXT NOT NULL DEFAULT '[]',
  description TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE shotmark_set_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  set_id INTEGER NOT NULL REFERENCES shotmark_sets(id) ON DELETE CASCADE,
  key_index INTEGER NOT NULL DEFAULT 0,
  match_value TEXT NOT NULL COLLATE NOCASE,
  col_b TEXT,
  col_c TEXT,
  col_d TEXT,
  col_e TEXT,
  col_f TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (set_id, key_index, match_value)
);
CREATE INDEX idx_shotmark_set_rows_set ON shotmark_set_rows(set_id, key_index);
)sql"},

    {55, R"sql(
-- The camera-id sets of an earlier build give way to shotmark sets, made here when missing.
DROP TABLE IF EXISTS camera_id_set_rows;
DROP TABLE IF EXISTS camera_id_sets;
CREATE TABLE IF NOT EXISTS shotmark_sets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  column_labels_json TEXT NOT NULL DEFAULT '{}',
  match_keys_json TEXT NOT NULL DEFAULT '[]',
  description TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS shotmark_set_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  set_id INTEGER NOT NULL REFERENCES shotmark_sets(id) ON DELETE CASCADE,
  key_index INTEGER NOT NULL DEFAULT 0,
  match_value TEXT NOT NULL COLLATE NOCASE,
  col_b TEXT,
  col_c TEXT,
  col_d TEXT,
  col_e TEXT,
  col_f TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (set_id, key_index, match_value)
);
CREATE INDEX IF NOT EXISTS idx_shotmark_set_rows_set ON shotmark_set_rows(set_id, key_index);
)sql"},

    {56, R"sql(
-- Index of the browse thumbnail and preview cache.
CREATE TABLE browse_thumb_cache (
  cache_key TEXT PRIMARY KEY,
  sub_dir TEXT NOT NULL,
  file_path TEXT NOT NULL,
  mtime_ms INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  max_dim INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_browse_thumb_cache_path ON browse_thumb_cache(file_path);
)sql"},

    {57, R"sql(
-- Roster versions: one backfilled version per existing roster, made its current version.
CREATE TABLE roster_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  fingerprint TEXT,
  origin TEXT NOT NULL DEFAULT 'refresh',
  row_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_versions_roster ON roster_versions(roster_id, created_at);

CREATE TABLE roster_version_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  version_id INTEGER NOT NULL REFERENCES roster_versions(id) ON DELETE CASCADE,
  shortcode TEXT NOT NULL,
  first_name TEXT,
  last_name TEXT,
  full_name TEXT NOT NULL,
  jersey TEXT,
  position TEXT,
  team TEXT,
  conf TEXT,
  league TEXT,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  custom_json TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  is_common_code INTEGER NOT NULL DEFAULT 0,
  UNIQUE (version_id, shortcode)
);
CREATE INDEX idx_roster_version_rows_version ON roster_version_rows(version_id);

ALTER TABLE rosters ADD COLUMN current_version_id INTEGER
  REFERENCES roster_versions(id) ON DELETE SET NULL;
ALTER TABLE folder_roster_bindings ADD COLUMN version_id INTEGER
  REFERENCES roster_versions(id) ON DELETE SET NULL;
ALTER TABLE photo_iptc_tags ADD COLUMN roster_version_id INTEGER
  REFERENCES roster_versions(id) ON DELETE SET NULL;
ALTER TABLE photo_iptc_tags ADD COLUMN frozen_json TEXT;

INSERT INTO roster_versions (roster_id, fingerprint, origin, row_count, created_at)
  SELECT r.id, NULL, 'backfill',
         (SELECT COUNT(*) FROM roster_rows rr WHERE rr.roster_id = r.id),
         COALESCE(r.last_fetched_at, r.created_at, CURRENT_TIMESTAMP)
  FROM rosters r;
UPDATE rosters
  SET current_version_id = (SELECT v.id FROM roster_versions v WHERE v.roster_id = rosters.id);
)sql"},

    {58, R"sql(
-- Versions carry a snapshot of the roster settings needed to resolve captions, and outlive
-- their roster.
CREATE TABLE roster_versions_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER REFERENCES rosters(id) ON DELETE SET NULL,
  fingerprint TEXT,
  origin TEXT NOT NULL DEFAULT 'refresh',
  row_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  roster_name TEXT,
  league TEXT,
  columns_config_json TEXT,
  shortcode_structure TEXT,
  coach_code TEXT,
  staff_code TEXT,
  mlb_coach_position_based INTEGER,
  mlb_coach_number_based INTEGER
);
INSERT INTO roster_versions_new (id, roster_id, fingerprint, origin, row_count, created_at,
                                 roster_name, league, columns_config_json, shortcode_structure,
                                 coach_code, staff_code, mlb_coach_position_based,
                                 mlb_coach_number_based)
  SELECT v.id, v.roster_id, v.fingerprint, v.origin, v.row_count, v.created_at,
         r.name, r.league, r.columns_config_json, r.shortcode_structure,
         r.coach_code, r.staff_code, r.mlb_coach_position_based, r.mlb_coach_number_based
  FROM roster_versions v LEFT JOIN rosters r ON r.id = v.roster_id;
DROP TABLE roster_versions;
ALTER TABLE roster_versions_new RENAME TO roster_versions;
CREATE INDEX idx_roster_versions_roster ON roster_versions(roster_id, created_at);
)sql"},

    {59, R"sql(
-- Deleting a roster keeps the tags that named it (roster_id is set NULL); ids are kept.
CREATE TABLE photo_iptc_tags_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL,
  tag_kind TEXT NOT NULL,
  roster_id INTEGER REFERENCES rosters(id) ON DELETE SET NULL,
  roster_code TEXT,
  subject_id INTEGER REFERENCES subjects(id) ON DELETE CASCADE,
  source TEXT NOT NULL DEFAULT 'quick_tag',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  sort_order INTEGER NOT NULL DEFAULT 0,
  roster_version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL,
  frozen_json TEXT
);
INSERT INTO photo_iptc_tags_new (id, file_path, tag_kind, roster_id, roster_code, subject_id,
                                 source, created_at, sort_order, roster_version_id, frozen_json)
  SELECT id, file_path, tag_kind, roster_id, roster_code, subject_id, source, created_at,
         sort_order, roster_version_id, frozen_json
  FROM photo_iptc_tags;
DROP TABLE photo_iptc_tags;
ALTER TABLE photo_iptc_tags_new RENAME TO photo_iptc_tags;
CREATE INDEX idx_photo_iptc_tags_file_path ON photo_iptc_tags(file_path);
CREATE UNIQUE INDEX idx_photo_iptc_tags_unique
  ON photo_iptc_tags(file_path, tag_kind, COALESCE(roster_id, 0), COALESCE(roster_code, ''),
                     COALESCE(subject_id, 0));
)sql"},

    {60, R"sql(
-- Detached feed rosters are feed rosters again.
UPDATE rosters SET source_kind = 'linecast' WHERE source_kind = 'detached_linecast';
)sql"},
};

} // namespace

// Returns a view of the static array above without copying it; the array's name can recur in
// sibling sources because the unnamed namespace keeps it local to this one. Within batch 57 the
// statements must keep their order: the version table comes first, then the columns that refer to
// it, then one version per roster, and last the update that looks up its id. That lookup finds a
// single version per roster only because the table was filled just before. A roster with 25 rows
// gets row_count 25, but no rows are copied into roster_version_rows.
std::span<const Migration> v041_v060() { return kBatches; }

} // namespace lumora::db::migrations
