/*
 * Holds schema steps 81 to 92 as a compile-time table of version number and SQL script, and hands
 * that table out as a span; nothing here runs the SQL. The scripts alter tables that must already
 * exist, such as rosters, jobs and ftp_sends, so they depend on being applied in ascending order.
 * Within a script the order counts too: a table comes before its indexes, and the backfills of 82
 * and 85 come after the tables they fill. Columns added as NOT NULL carry a default, because
 * SQLite refuses to add such a column without one, and rows already present take that default.
 */
#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

// In 82 the unique index precedes the backfill, so INSERT OR IGNORE drops a repeated key and path
// pair. Name img_1.jpg with capture time 1700000000 gives the key "img_1.jpg|1700000000|", whose
// last part stays empty. In 85 a remote path " /Sports/ " is trimmed and lower-cased to "/sports",
// while "/" becomes empty and is stored as "/". A start of 100 and a largest send of 40 files give
// next_seq 140. Paths containing "{" are skipped, and EXISTS leaves out destinations without
// sends, whose MAX would be NULL and break NOT NULL.
constexpr Migration kBatches[] = {
    {81, R"sql(
-- Rosters can be archived.
ALTER TABLE rosters ADD COLUMN archived_at TEXT;
)sql"},

    {82, R"sql(
-- Ingest ledger, backfilled from the photo index for photos with a preserved name and a
-- capture time.
CREATE TABLE ingest_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  frame_key TEXT NOT NULL,
  dest_path TEXT NOT NULL,
  dest_volume_uuid TEXT,
  card_vol_uuid TEXT,
  capture_subsec_ms INTEGER,
  ingested_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  run_id TEXT,
  backfilled INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX uq_ingest_ledger_frame_dest ON ingest_ledger(frame_key, dest_path);
CREATE INDEX idx_ingest_ledger_dest ON ingest_ledger(dest_path);
INSERT OR IGNORE INTO ingest_ledger (frame_key, dest_path, ingested_at, backfilled)
  SELECT preserved_name_lc || '|' || CAST(capture_at AS TEXT) || '|', file_path, indexed_at, 1
  FROM photo_index
  WHERE preserved_name_lc IS NOT NULL AND preserved_name_lc <> '' AND capture_at IS NOT NULL;
)sql"},

    {83, R"sql(
-- Local copy of every sent file, per destination and per send.
ALTER TABLE ftp_destinations ADD COLUMN local_copy_dir TEXT NOT NULL DEFAULT '';
ALTER TABLE ftp_destinations ADD COLUMN local_copy_dated INTEGER NOT NULL DEFAULT 1;
ALTER TABLE ftp_sends ADD COLUMN local_copy_dir TEXT;
ALTER TABLE ftp_sends ADD COLUMN local_copy_error TEXT;
)sql"},

    {84, R"sql(
-- Renames and moves made by the application.
CREATE TABLE path_renames (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  old_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  renamed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_path_renames_old ON path_renames(old_path);
CREATE INDEX idx_path_renames_new ON path_renames(new_path);
)sql"},

    {85, R"sql(
-- File-name sequence per destination and remote folder, continuing after the numbers that
-- manual-mode destinations have already sent.
CREATE TABLE ftp_folder_seq (
  destination_id INTEGER NOT NULL REFERENCES ftp_destinations(id) ON DELETE CASCADE,
  remote_dir TEXT NOT NULL,
  next_seq INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (destination_id, remote_dir)
);
INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq)
  SELECT d.id,
         CASE WHEN rtrim(trim(d.remote_path, ' '), '/') = '' THEN '/'
              ELSE lower(rtrim(trim(d.remote_path, ' '), '/')) END,
         d.filename_seq_start + (SELECT MAX(s.file_count) FROM ftp_sends s
                                 WHERE s.destination_id = d.id)
  FROM ftp_destinations d
  WHERE d.filename_seq_mode = 'manual'
    AND d.filename_pattern LIKE '%{seq%'
    AND instr(d.remote_path, '{') = 0
    AND EXISTS (SELECT 1 FROM ftp_sends s WHERE s.destination_id = d.id);
)sql"},

    {86, R"sql(
-- Parallel connections per send.
ALTER TABLE ftp_destinations ADD COLUMN parallel_uploads INTEGER NOT NULL DEFAULT 4;
)sql"},

    {87, R"sql(
-- Embedding model version per detected face; the grown-reference trial tables.
ALTER TABLE face_detections ADD COLUMN model_version TEXT;

CREATE TABLE grown_ref_shadow_photos (
  photo_id INTEGER PRIMARY KEY,
  capture_at INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE grown_ref_shadow_runs (
  job_id INTEGER PRIMARY KEY,
  model_version TEXT,
  roster_subjects INTEGER NOT NULL,
  run_days INTEGER NOT NULL,
  sources_looked_at INTEGER NOT NULL,
  captioned_photos INTEGER NOT NULL,
  name_not_on_roster INTEGER NOT NULL,
  no_capture_time INTEGER NOT NULL,
  same_day INTEGER NOT NULL,
  no_stored_face INTEGER NOT NULL,
  headshots_disagree INTEGER NOT NULL,
  admitted_faces INTEGER NOT NULL,
  reference_count INTEGER NOT NULL,
  subjects_with_reference INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE grown_ref_shadow_refs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  subject_id INTEGER NOT NULL,
  source_job_id INTEGER NOT NULL,
  faces INTEGER NOT NULL,
  source_photo_ids TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_grown_refs_job ON grown_ref_shadow_refs(job_id);

CREATE TABLE grown_ref_shadow_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  photo_id INTEGER NOT NULL,
  detection_id INTEGER,
  live_subject_id INTEGER,
  live_score REAL,
  live_source TEXT,
  hs_subject_id INTEGER,
  hs_score REAL,
  hs_source TEXT,
  grown_subject_id INTEGER,
  grown_score REAL,
  grown_source TEXT,
  grown_ref_job_id INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_grown_shadow_job ON grown_ref_shadow_log(job_id);
CREATE INDEX idx_grown_shadow_photo ON grown_ref_shadow_log(photo_id);
)sql"},

    {88, R"sql(
-- Organizations linked to cloud accounts; local teams and people linked to cloud teams.
ALTER TABLE organizations ADD COLUMN cloud_client_id TEXT;
CREATE UNIQUE INDEX idx_organizations_cloud_client ON organizations(cloud_client_id)
  WHERE cloud_client_id IS NOT NULL;

CREATE TABLE cloud_teams (
  subcategory_id INTEGER PRIMARY KEY REFERENCES subcategories(id) ON DELETE CASCADE,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  cloud_category_id TEXT NOT NULL,
  cloud_subcategory_id TEXT NOT NULL,
  cloud_category_name TEXT,
  cloud_name TEXT,
  cloud_display_name TEXT,
  sync_enabled INTEGER NOT NULL DEFAULT 1,
  checked_at TEXT,
  changed_at TEXT,
  pictures_checked_at TEXT,
  last_error TEXT,
  skip_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (organization_id, cloud_subcategory_id)
);
CREATE INDEX idx_cloud_teams_org ON cloud_teams(organization_id);

CREATE TABLE cloud_people (
  subject_id INTEGER PRIMARY KEY REFERENCES subjects(id) ON DELETE CASCADE,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  cloud_person_id TEXT NOT NULL,
  cloud_name TEXT,
  cloud_jersey TEXT,
  cloud_position TEXT,
  cloud_headshot_url TEXT,
  headshot_sha256 TEXT,
  embedding_id INTEGER,
  left_team_at TEXT,
  synced_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (organization_id, cloud_person_id)
);
)sql"},

    {89, R"sql(
-- Match scope per job.
ALTER TABLE jobs ADD COLUMN match_scope TEXT;
)sql"},

    {90, R"sql(
-- Required confidence level per job.
ALTER TABLE jobs ADD COLUMN confidence_level TEXT;
)sql"},

    {91, R"sql(
-- State of each source file when it was sent.
ALTER TABLE ftp_sends ADD COLUMN source_stamps_json TEXT NOT NULL DEFAULT '{}';
)sql"},

    {92, R"sql(
-- Source files whose sent mark the user reset.
ALTER TABLE ftp_sends ADD COLUMN reset_sources_json TEXT NOT NULL DEFAULT '[]';
)sql"},
};

} // namespace

// The span points straight at the constexpr array, which lives as long as the program, so callers
// may keep it and nothing is copied. Its length follows the initializer, so a new entry is
// included without changing this function. Keep the entries in ascending version order and each
// number unique. In 88 the local id is the primary key of each link table, so one subcategory or
// subject has at most one cloud link, and the UNIQUE pair stops two local rows of one organization
// from sharing a cloud id. The cascades act only on connections that have foreign keys enabled.
std::span<const Migration> v081_v092() { return kBatches; }

} // namespace lumora::db::migrations
