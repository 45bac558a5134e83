/*
 * Holds schema batches 1 to 20 as SQL text in one constant table and hands it out as a view; no
 * SQL is run here. The batches build on one another, so they need to be applied in version order,
 * each once. Batch 1 sets up the core tables and settings, and later batches add columns to them,
 * seed more settings or create further tables. Some undo earlier work: 14 drops the tables of 12
 * and 13, 17 drops those of 15 and 16, and 19 rebuilds the roster_templates of 14. Most CREATE and
 * ALTER statements have no existence guard, so running such a batch twice fails.
 */
#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

// Settings seeded after batch 1 use ON CONFLICT DO NOTHING, so a stored value wins: batch 1 stores
// candidate_noise_floor as 0.25, and the 0.30 of batch 7 lands only if that row is gone. NOT NULL
// columns added to existing tables carry a default because SQLite refuses them otherwise. Batch 19
// clears references before dropping roster_templates, since the new table numbers its ids from 1
// again and a leftover template_id of 1 would silently point at an unrelated template. Set names
// in batch 17 are unique regardless of ASCII case, while codes within a set differ by case: "A"
// and "a" can coexist.
constexpr Migration kBatches[] = {
    {1, R"sql(
-- Organizations, subjects, reference embeddings, jobs, assignments, job photos, usage and settings.
CREATE TABLE organizations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  org_type TEXT,
  notes TEXT,
  stamp_templates TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE subjects (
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
  UNIQUE (organization_id, external_id)
);
CREATE INDEX idx_subjects_org ON subjects(organization_id);

CREATE TABLE face_embeddings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  embedding BLOB NOT NULL,
  source_image_path TEXT,
  quality_score REAL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_embeddings_subject ON face_embeddings(subject_id);

CREATE TABLE jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  external_id TEXT NOT NULL,
  name TEXT NOT NULL,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  shoot_date TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  source_folder TEXT,
  notes TEXT,
  stamp_templates TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  completed_at TEXT,
  UNIQUE (organization_id, external_id)
);
CREATE INDEX idx_jobs_org ON jobs(organization_id);
CREATE INDEX idx_jobs_status ON jobs(status);

CREATE TABLE job_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE RESTRICT,
  stamp_value TEXT NOT NULL,
  secondary_code TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, subject_id),
  UNIQUE (job_id, stamp_value)
);
CREATE INDEX idx_assignments_job ON job_assignments(job_id);
CREATE INDEX idx_assignments_subject ON job_assignments(subject_id);

CREATE TABLE job_photos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  file_path TEXT NOT NULL,
  file_hash TEXT,
  detected_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  match_confidence REAL,
  stamped_values TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  error_message TEXT,
  processed_at TEXT
);
CREATE INDEX idx_photos_job ON job_photos(job_id);
CREATE INDEX idx_photos_status ON job_photos(status);
CREATE INDEX idx_photos_hash ON job_photos(file_hash);

CREATE TABLE api_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  call_type TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 1,
  cost_cents INTEGER,
  synced INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT
);
INSERT INTO settings (key, value) VALUES
  ('default_stamp_templates', json('{"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},{"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},{"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},{"target":"PersonInImage","template":"{person_name}","enabled":true}]}')),
  ('match_threshold', '0.25'),
  ('auto_stamp_threshold', '0.35'),
  ('candidate_noise_floor', '0.25'),
  ('auraface_confidence_level', 'low'),
  ('vps_base_url', 'https://api.lumora.example');
)sql"},

    {2, R"sql(
-- Subjects tagged on job photos; detection status setting.
CREATE TABLE photo_subjects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  confidence REAL,
  source TEXT NOT NULL DEFAULT 'manual',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (photo_id, subject_id)
);
CREATE INDEX idx_photo_subjects_photo ON photo_subjects(photo_id);
CREATE INDEX idx_photo_subjects_subject ON photo_subjects(subject_id);
INSERT INTO settings (key, value) VALUES ('detect_status', 'idle') ON CONFLICT(key) DO NOTHING;
)sql"},

    {3, R"sql(
-- Photos whose metadata was written are 'embedded', no longer 'stamped'.
UPDATE job_photos SET status = 'embedded' WHERE status = 'stamped';
)sql"},

    {4, R"sql(
-- Detected faces of job photos with their match decision.
CREATE TABLE face_detections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  bbox_x REAL NOT NULL,
  bbox_y REAL NOT NULL,
  bbox_w REAL NOT NULL,
  bbox_h REAL NOT NULL,
  embedding BLOB NOT NULL,
  quality REAL,
  matched_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  match_confidence REAL,
  match_source TEXT NOT NULL DEFAULT 'auto',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_face_detections_photo ON face_detections(photo_id);
CREATE INDEX idx_face_detections_subject ON face_detections(matched_subject_id);
CREATE INDEX idx_face_detections_status ON face_detections(match_source);
)sql"},

    {5, R"sql(
-- Categories and subcategories (teams) of an organization; subjects belong to them.
CREATE TABLE categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (organization_id, name)
);
CREATE INDEX idx_categories_org ON categories(organization_id);

CREATE TABLE subcategories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  display_name TEXT,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (category_id, name)
);
CREATE INDEX idx_subcategories_cat ON subcategories(category_id);

ALTER TABLE subjects ADD COLUMN category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL;
ALTER TABLE subjects ADD COLUMN subcategory_id INTEGER REFERENCES subcategories(id) ON DELETE SET NULL;
CREATE INDEX idx_subjects_category ON subjects(category_id);
CREATE INDEX idx_subjects_subcategory ON subjects(subcategory_id);
)sql"},

    {6, R"sql(
-- Minimum face-detection quality setting.
INSERT INTO settings (key, value) VALUES ('detection_quality_threshold', '0.70')
  ON CONFLICT(key) DO NOTHING;
)sql"},

    {7, R"sql(
-- Subject thumbnails; noise floor setting when none is stored yet.
ALTER TABLE subjects ADD COLUMN thumbnail_path TEXT;
INSERT INTO settings (key, value) VALUES ('candidate_noise_floor', '0.30')
  ON CONFLICT(key) DO NOTHING;
)sql"},

    {8, R"sql(
-- Inference mode setting.
INSERT INTO settings (key, value) VALUES ('inference_mode', 'auto') ON CONFLICT(key) DO NOTHING;
)sql"},

    {9, R"sql(
-- Jersey numbers of subjects and jersey numbers read below faces.
ALTER TABLE subjects ADD COLUMN jersey_number TEXT;
ALTER TABLE face_detections ADD COLUMN ocr_number TEXT;
CREATE INDEX idx_subjects_jersey_number ON subjects(jersey_number) WHERE jersey_number IS NOT NULL;
)sql"},

    {10, R"sql(
-- Cloud face-search bookkeeping: external ids, face mappings and call log; engine per face.
ALTER TABLE subjects ADD COLUMN aws_external_id TEXT;
ALTER TABLE face_detections ADD COLUMN engine TEXT NOT NULL DEFAULT 'auraface';
ALTER TABLE jobs ADD COLUMN aws_enabled INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects(aws_external_id)
  WHERE aws_external_id IS NOT NULL;

CREATE TABLE aws_face_mappings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  aws_face_id TEXT NOT NULL UNIQUE,
  aws_external_id TEXT NOT NULL,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_aws_face_mappings_subject ON aws_face_mappings(subject_id);
CREATE INDEX idx_aws_face_mappings_external_id ON aws_face_mappings(aws_external_id);

CREATE TABLE aws_api_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation TEXT NOT NULL,
  cost_estimate REAL,
  job_id INTEGER,
  timestamp TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_aws_api_calls_timestamp ON aws_api_calls(timestamp);
)sql"},

    {11, R"sql(
-- Ratings and colour labels of photo files.
CREATE TABLE photo_ratings (
  file_path TEXT PRIMARY KEY,
  rating INTEGER NOT NULL DEFAULT 0,
  color_label TEXT,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_ratings_rating ON photo_ratings(rating);
CREATE INDEX idx_photo_ratings_color ON photo_ratings(color_label);
)sql"},

    {12, R"sql(
-- Roster sources (feed or CSV) and their players.
CREATE TABLE roster_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('linecast', 'csv')),
  name TEXT NOT NULL,
  params TEXT NOT NULL DEFAULT '{}',
  enabled INTEGER NOT NULL DEFAULT 1,
  auto_update INTEGER NOT NULL DEFAULT 0,
  last_fetched_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE roster_source_players (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id INTEGER NOT NULL REFERENCES roster_sources(id) ON DELETE CASCADE,
  jersey TEXT,
  name TEXT NOT NULL,
  position TEXT,
  team TEXT,
  conf TEXT,
  league TEXT
);
CREATE INDEX idx_roster_source_players_source ON roster_source_players(source_id);
CREATE INDEX idx_roster_source_players_team ON roster_source_players(source_id, team);
)sql"},

    {13, R"sql(
-- Folders bound to roster sources.
CREATE TABLE folder_roster_bindings (
  folder_path TEXT PRIMARY KEY,
  source_ids TEXT NOT NULL DEFAULT '[]',
  "cascade" INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},

    {14, R"sql(
-- Rosters replace roster sources (old sources and bindings are discarded): templates,
-- rosters, team settings, rows and folder bindings.
DROP TABLE IF EXISTS folder_roster_bindings;
DROP TABLE IF EXISTS roster_source_players;
DROP TABLE IF EXISTS roster_sources;

CREATE TABLE roster_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  columns_json TEXT NOT NULL DEFAULT '{}',
  shortcode_pattern TEXT NOT NULL DEFAULT '{team_prefix}{jersey}',
  default_params TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_templates_name ON roster_templates(name);

CREATE TABLE rosters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  template_id INTEGER REFERENCES roster_templates(id) ON DELETE SET NULL,
  league TEXT,
  teams_json TEXT NOT NULL DEFAULT '[]',
  source_kind TEXT NOT NULL DEFAULT 'linecast'
    CHECK (source_kind IN ('linecast', 'detached_linecast', 'tsv', 'xlsx', 'blank')),
  source_file TEXT,
  auto_update INTEGER NOT NULL DEFAULT 0,
  last_fetched_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_rosters_template ON rosters(template_id);

CREATE TABLE roster_team_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  team_name TEXT NOT NULL,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (roster_id, team_name)
);
CREATE INDEX idx_roster_team_settings_roster ON roster_team_settings(roster_id);

CREATE TABLE roster_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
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
  UNIQUE (roster_id, shortcode)
);
CREATE INDEX idx_roster_rows_roster ON roster_rows(roster_id);
CREATE INDEX idx_roster_rows_team ON roster_rows(roster_id, team);

CREATE TABLE folder_roster_bindings (
  folder_path TEXT PRIMARY KEY,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  "cascade" INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_folder_roster_bindings_roster ON folder_roster_bindings(roster_id);
)sql"},

    {15, R"sql(
-- Custom codes shared by roster templates.
CREATE TABLE roster_custom_codes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE COLLATE NOCASE,
  value TEXT NOT NULL,
  description TEXT,
  category TEXT,
  source TEXT NOT NULL DEFAULT 'local' CHECK (source IN ('local', 'linecast_standard', 'import')),
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_custom_codes_category ON roster_custom_codes(category);
CREATE INDEX idx_roster_custom_codes_source ON roster_custom_codes(source);
)sql"},

    {16, R"sql(
-- Custom codes a roster template supplies.
CREATE TABLE template_code_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  code_id INTEGER NOT NULL REFERENCES roster_custom_codes(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (template_id, code_id)
);
CREATE INDEX idx_template_code_assignments_template ON template_code_assignments(template_id);
CREATE INDEX idx_template_code_assignments_code ON template_code_assignments(code_id);
)sql"},

    {17, R"sql(
-- Code sets replace single custom codes (old codes and their assignments are discarded).
DROP TABLE IF EXISTS template_code_assignments;
DROP TABLE IF EXISTS roster_custom_codes;

CREATE TABLE roster_code_sets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  description TEXT,
  source TEXT NOT NULL DEFAULT 'local' CHECK (source IN ('local', 'linecast_standard', 'import')),
  source_file TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_code_sets_source ON roster_code_sets(source);

CREATE TABLE roster_code_set_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  code TEXT NOT NULL,
  col_b TEXT,
  col_c TEXT,
  col_d TEXT,
  col_e TEXT,
  col_f TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (set_id, code)
);
CREATE INDEX idx_roster_code_set_rows_set ON roster_code_set_rows(set_id);

CREATE TABLE template_code_set_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (template_id, set_id)
);
CREATE INDEX idx_template_code_set_assignments_template
  ON template_code_set_assignments(template_id);
CREATE INDEX idx_template_code_set_assignments_set ON template_code_set_assignments(set_id);
)sql"},

    {18, R"sql(
-- Roster template default per folder.
CREATE TABLE folder_template_defaults (
  folder_path TEXT PRIMARY KEY,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_folder_template_defaults_template ON folder_template_defaults(template_id);
)sql"},

    {19, R"sql(
-- Roster templates in their new layout; old templates and everything pointing at them go.
-- Foreign keys are off while migrating, so the dependants are cleared by hand.
UPDATE rosters SET template_id = NULL WHERE template_id IS NOT NULL;
DELETE FROM folder_template_defaults;
DELETE FROM template_code_set_assignments;
DROP TABLE roster_templates;

CREATE TABLE roster_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  league TEXT,
  team_count INTEGER NOT NULL DEFAULT 2 CHECK (team_count BETWEEN 1 AND 4),
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  columns_config_json TEXT NOT NULL DEFAULT '{}',
  shortcode_structure TEXT NOT NULL DEFAULT 'prefix'
    CHECK (shortcode_structure IN ('none', 'prefix', 'suffix')),
  shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]',
  coach_code TEXT NOT NULL DEFAULT 'hc',
  staff_code TEXT NOT NULL DEFAULT 'ac',
  mlb_coach_position_based INTEGER NOT NULL DEFAULT 1,
  mlb_coach_number_based INTEGER NOT NULL DEFAULT 0,
  default_teams_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_templates_name ON roster_templates(name);
)sql"},

    {20, R"sql(
-- Code sets a roster subscribes to.
CREATE TABLE roster_code_set_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (roster_id, set_id)
);
CREATE INDEX idx_roster_code_set_assignments_roster ON roster_code_set_assignments(roster_id);
CREATE INDEX idx_roster_code_set_assignments_set ON roster_code_set_assignments(set_id);
)sql"},
};

} // namespace

// The span takes its length from the array, so an entry added to kBatches is passed on without a
// change here. The array and its string literals live as long as the program, which keeps both the
// span and the copies of its entries made by app_migrations() valid. That function puts this range
// first and keeps the entries in table order, so version 1 has to stay first and version 20 last
// for the joined list to run on without gaps into the next range.
std::span<const Migration> v001_v020() { return kBatches; }

} // namespace lumora::db::migrations
