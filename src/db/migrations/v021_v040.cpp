/*
 * Supplies the SQL for schema steps 21 to 40 as constant data and runs none of it itself. Each
 * entry pairs a step number with a raw string of SQLite statements, and the one accessor at the
 * end hands the whole table out as a span. The steps lean on each other, so they have to be
 * applied in ascending order: 23, 24 and 36 alter tables that 22 creates, and 38 replaces a table
 * from 37. They also need tables that no step here creates, among them rosters, jobs, job_photos,
 * categories and settings.
 */
#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default, which existing rows
// then take; added REFERENCES columns stay nullable instead. Batch 33 rebuilds subjects, so its
// copy must name each column, and the indexes, lost with the old table, are created again. Its
// unique index maps null to 0 because SQLite treats nulls as distinct: two rows with organization
// 1, no category, no subcategory and ID '7' both become (1, 0, 0, '7') and collide, while
// categories 3 and 4 may each hold '7'. Batch 39 leaves an already stored setting alone.
constexpr Migration kBatches[] = {
    {21, R"sql(
-- Each roster keeps its own column and shortcode configuration.
ALTER TABLE rosters ADD COLUMN column_count INTEGER NOT NULL DEFAULT 2;
ALTER TABLE rosters ADD COLUMN columns_config_json TEXT NOT NULL DEFAULT '{}';
ALTER TABLE rosters ADD COLUMN shortcode_structure TEXT NOT NULL DEFAULT 'prefix';
ALTER TABLE rosters ADD COLUMN shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]';
ALTER TABLE rosters ADD COLUMN coach_code TEXT NOT NULL DEFAULT 'hc';
ALTER TABLE rosters ADD COLUMN staff_code TEXT NOT NULL DEFAULT 'ac';
ALTER TABLE rosters ADD COLUMN mlb_coach_position_based INTEGER NOT NULL DEFAULT 1;
ALTER TABLE rosters ADD COLUMN mlb_coach_number_based INTEGER NOT NULL DEFAULT 0;
)sql"},

    {22, R"sql(
-- FTP destinations and the send log.
CREATE TABLE ftp_destinations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 21,
  username TEXT NOT NULL DEFAULT '',
  remote_path TEXT NOT NULL DEFAULT '/',
  max_long_edge INTEGER NOT NULL DEFAULT 0,
  jpeg_quality INTEGER NOT NULL DEFAULT 85,
  embed_metadata INTEGER NOT NULL DEFAULT 1,
  password_present INTEGER NOT NULL DEFAULT 0,
  last_tested_at TEXT,
  last_test_ok INTEGER NOT NULL DEFAULT 0,
  last_test_error TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ftp_sends (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  destination_id INTEGER REFERENCES ftp_destinations(id) ON DELETE SET NULL,
  destination_name TEXT NOT NULL,
  destination_host TEXT NOT NULL,
  file_count INTEGER NOT NULL DEFAULT 0,
  success_count INTEGER NOT NULL DEFAULT 0,
  failure_count INTEGER NOT NULL DEFAULT 0,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'running',
  error TEXT,
  file_paths_json TEXT NOT NULL DEFAULT '[]',
  started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  finished_at TEXT
);
CREATE INDEX idx_ftp_sends_destination ON ftp_sends(destination_id);
CREATE INDEX idx_ftp_sends_started ON ftp_sends(started_at DESC);
)sql"},

    {23, R"sql(
-- Per-file outcomes of a send.
ALTER TABLE ftp_sends ADD COLUMN outcomes_json TEXT NOT NULL DEFAULT '[]';
)sql"},

    {24, R"sql(
-- Watermark per destination.
ALTER TABLE ftp_destinations ADD COLUMN watermark_image_path TEXT;
ALTER TABLE ftp_destinations ADD COLUMN watermark_position TEXT NOT NULL DEFAULT 'bottom-right';
ALTER TABLE ftp_destinations ADD COLUMN watermark_opacity INTEGER NOT NULL DEFAULT 80;
ALTER TABLE ftp_destinations ADD COLUMN watermark_scale_pct INTEGER NOT NULL DEFAULT 20;
)sql"},

    {25, R"sql(
-- Searchable metadata index of photo files and the folders kept indexed.
CREATE TABLE photo_index (
  file_path TEXT PRIMARY KEY,
  mtime INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  capture_at INTEGER,
  persons_lc TEXT,
  keywords_lc TEXT,
  title_lc TEXT,
  headline_lc TEXT,
  description_lc TEXT,
  persons TEXT,
  keywords TEXT,
  title TEXT,
  headline TEXT,
  description TEXT,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_index_capture_at ON photo_index(capture_at);
CREATE INDEX idx_photo_index_mtime ON photo_index(mtime);

CREATE TABLE photo_index_roots (
  root_path TEXT PRIMARY KEY,
  last_indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  photo_count INTEGER NOT NULL DEFAULT 0
);
)sql"},

    {26, R"sql(
-- Non-destructive crop and straighten per photo.
CREATE TABLE photo_crops (
  file_path TEXT PRIMARY KEY,
  crop_x REAL NOT NULL DEFAULT 0,
  crop_y REAL NOT NULL DEFAULT 0,
  crop_w REAL NOT NULL DEFAULT 1,
  crop_h REAL NOT NULL DEFAULT 1,
  rotation_deg REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},

    {27, R"sql(
-- Shirt-colour samples per team.
CREATE TABLE category_color_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  color_rgb INTEGER NOT NULL,
  face_detection_id INTEGER REFERENCES face_detections(id) ON DELETE SET NULL,
  source TEXT NOT NULL DEFAULT 'auto_approved',
  sampled_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_color_samples_category ON category_color_samples(category_id);
CREATE INDEX idx_color_samples_sampled_at ON category_color_samples(sampled_at);
)sql"},

    {28, R"sql(
-- Cloud cascade: the band of each face decision and the counters and thresholds per job.
ALTER TABLE face_detections ADD COLUMN match_source_cascade TEXT;
ALTER TABLE face_detections ADD COLUMN aws_person_subject_id INTEGER
  REFERENCES subjects(id) ON DELETE SET NULL;
ALTER TABLE face_detections ADD COLUMN aws_similarity REAL;
ALTER TABLE face_detections ADD COLUMN aws_external_id TEXT;
ALTER TABLE face_detections ADD COLUMN adaface_top_similarity REAL;
CREATE INDEX idx_face_detections_match_source_cascade ON face_detections(match_source_cascade);
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_made INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_skipped_high INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_skipped_low INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_high_threshold REAL NOT NULL DEFAULT 0.40;
ALTER TABLE jobs ADD COLUMN cascade_low_threshold REAL NOT NULL DEFAULT 0.30;
ALTER TABLE jobs ADD COLUMN cascade_apple_vision_ocr_hits INTEGER NOT NULL DEFAULT 0;
)sql"},

    {29, R"sql(
-- Nothing changes; the version number advances.
)sql"},

    {30, R"sql(
-- Embedding model version of reference embeddings.
ALTER TABLE face_embeddings ADD COLUMN model_version TEXT NOT NULL DEFAULT 'unknown';
CREATE INDEX idx_face_embeddings_model_version ON face_embeddings(model_version);
)sql"},

    {31, R"sql(
-- People names read from job photos; calibration flags per face.
CREATE TABLE photo_iptc_persons (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  iptc_name TEXT NOT NULL,
  resolved_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (photo_id, iptc_name)
);
CREATE INDEX idx_photo_iptc_persons_photo ON photo_iptc_persons(photo_id);
CREATE INDEX idx_photo_iptc_persons_subject ON photo_iptc_persons(resolved_subject_id);
ALTER TABLE face_detections ADD COLUMN ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0;
ALTER TABLE face_detections ADD COLUMN excluded_from_calibration INTEGER NOT NULL DEFAULT 0;
)sql"},

    {32, R"sql(
-- Calibration flags per job photo.
ALTER TABLE job_photos ADD COLUMN ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0;
ALTER TABLE job_photos ADD COLUMN excluded_from_calibration INTEGER NOT NULL DEFAULT 0;
)sql"},

    {33, R"sql(
-- A person ID is unique per category and subcategory of an organization, no longer per
-- organization: subjects is rebuilt with its ids kept, so other rows still point at them.
PRAGMA defer_foreign_keys = ON;
CREATE TABLE subjects_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  external_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  grade_or_year TEXT,
  team_or_group TEXT,
  is_staff INTEGER NOT NULL DEFAULT 0,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL,
  subcategory_id INTEGER REFERENCES subcategories(id) ON DELETE SET NULL,
  thumbnail_path TEXT,
  jersey_number TEXT,
  aws_external_id TEXT
);
INSERT INTO subjects_new (id, external_id, display_name, organization_id, grade_or_year,
                          team_or_group, is_staff, notes, created_at, updated_at, category_id,
                          subcategory_id, thumbnail_path, jersey_number, aws_external_id)
  SELECT id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff,
         notes, created_at, updated_at, category_id, subcategory_id, thumbnail_path,
         jersey_number, aws_external_id
  FROM subjects;
DROP TABLE subjects;
ALTER TABLE subjects_new RENAME TO subjects;
CREATE INDEX idx_subjects_org ON subjects(organization_id);
CREATE INDEX idx_subjects_category ON subjects(category_id);
CREATE INDEX idx_subjects_subcategory ON subjects(subcategory_id);
CREATE INDEX idx_subjects_jersey_number ON subjects(jersey_number) WHERE jersey_number IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects(aws_external_id)
  WHERE aws_external_id IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_unique_ext_id
  ON subjects(organization_id, COALESCE(category_id, 0), COALESCE(subcategory_id, 0), external_id);
)sql"},

    {34, R"sql(
-- When a user confirmed a face, and at which threshold.
ALTER TABLE face_detections ADD COLUMN confirmed_at TEXT;
ALTER TABLE face_detections ADD COLUMN confirmed_threshold REAL;
)sql"},

    {35, R"sql(
-- Side-by-side log of the production and prototype match aggregations.
CREATE TABLE match_shadow_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  photo_id INTEGER NOT NULL,
  detection_id INTEGER,
  old_subject_id INTEGER,
  old_score REAL,
  old_source TEXT,
  old_embedding_id INTEGER,
  new_subject_id INTEGER,
  new_score REAL,
  new_source TEXT,
  agree INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_shadow_job ON match_shadow_log(job_id);
CREATE INDEX idx_shadow_photo ON match_shadow_log(photo_id);
)sql"},

    {36, R"sql(
-- Explicit FTPS per destination.
ALTER TABLE ftp_destinations ADD COLUMN secure INTEGER NOT NULL DEFAULT 0;
)sql"},

    {37, R"sql(
-- Kit colour of each team in a job; the switch that lets kit colours weigh in matching.
CREATE TABLE job_team_kit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  rgb INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, category_id)
);
CREATE INDEX idx_job_team_kit_job ON job_team_kit(job_id);
ALTER TABLE jobs ADD COLUMN team_color_filter_enabled INTEGER NOT NULL DEFAULT 0;
)sql"},

    {38, R"sql(
-- A team may have several kit colours per job (earlier kit rows are discarded).
DROP TABLE IF EXISTS job_team_kit;
CREATE TABLE job_team_kit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  rgb INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, category_id, rgb)
);
CREATE INDEX idx_job_team_kit_job ON job_team_kit(job_id);
)sql"},

    {39, R"sql(
-- Minimum face box size relative to the largest face.
INSERT INTO settings (key, value) VALUES ('min_bbox_pct_of_largest', '0.6')
  ON CONFLICT(key) DO NOTHING;
)sql"},

    {40, R"sql(
-- Offline catalog: volumes, assets, file instances and derivatives.
CREATE TABLE cat_volumes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  volume_uuid TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  mount_path TEXT,
  total_bytes INTEGER,
  last_seen_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE cat_assets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  content_hash TEXT NOT NULL UNIQUE,
  capture_at INTEGER,
  width INTEGER,
  height INTEGER,
  rating INTEGER NOT NULL DEFAULT 0,
  color_label TEXT,
  keywords TEXT,
  people TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_cat_assets_capture ON cat_assets(capture_at);

CREATE TABLE cat_file_instances (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
  volume_id INTEGER NOT NULL REFERENCES cat_volumes(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  filename TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  role TEXT NOT NULL DEFAULT 'original',
  verified_at TEXT,
  UNIQUE (volume_id, rel_path)
);
CREATE INDEX idx_cat_instances_asset ON cat_file_instances(asset_id);
CREATE INDEX idx_cat_instances_volume ON cat_file_instances(volume_id);
CREATE INDEX idx_cat_instances_filename ON cat_file_instances(filename);

CREATE TABLE cat_derivatives (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  file_path TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (asset_id, kind)
);
)sql"},
};

} // namespace

// The span points into kBatches, which has static storage, so it stays valid for the whole run and
// the caller frees nothing. Its length comes from the array, 20 entries now, so a new entry needs
// no edit here. Entries come out in the order written, which must stay ascending. Batch 29 is part
// of the span although its text is only an SQL comment, so whoever runs it meets a script without
// a statement. Batch 38 does not repeat the jobs column added by 37, so 37 is still needed even
// though its table is dropped again.
std::span<const Migration> v021_v040() { return kBatches; }

} // namespace lumora::db::migrations
