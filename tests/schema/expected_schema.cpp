/*
 * Supplies the expected database schema as one block of plain text, one fact per line. A line
 * starting with table opens an entry, and the indented lines below it give its columns, foreign
 * keys, unique constraints, checks, indexes and triggers, or the FTS5 definition of a search
 * table. Lines starting with a number sign are group headings, and blank lines separate entries.
 * The text is constant and nothing here reads a database, so a schema change has to be carried
 * over by hand.
 */
#include "expected_schema.hpp"

namespace lumora::testing {

// Returns a view of a string literal, which lives as long as the program, so callers may keep it
// without copying. In the text, pk=N is a column's place in the primary key:
// tagwise_code_set_bindings is keyed by scope_kind, scope_id and set_id in that order. The last
// word of an fk line is what happens to the row when its parent is deleted: job_photos goes with
// its job (CASCADE), keeps its row but loses a deleted subject (SET NULL), and job_assignments
// blocks the subject's deletion (RESTRICT).
std::string_view expected_schema_text() {
  // The raw string keeps quotes and braces in JSON defaults unescaped, and begins and ends with a
  // line break that is part of the text. Some differences between entries are easy to flatten by
  // mistake. Unique indexes wrap nullable columns in COALESCE because SQLite otherwise treats each
  // NULL as distinct. The search tables take their content from another table and do not follow
  // its changes themselves, hence the insert, delete and update triggers on photo_index,
  // cat_assets and cat_file_instances. Shadow tables have no fk lines, so their rows outlive the
  // jobs and photos they name.
  return R"schema(
# People, jobs and cloud teams

table organizations
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull
  col org_type TEXT
  col notes TEXT
  col stamp_templates TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col cloud_client_id TEXT
  index unique idx_organizations_cloud_client (cloud_client_id) where cloud_client_id IS NOT NULL

table categories
  col id INTEGER pk=1 autoincrement
  col organization_id INTEGER notnull
  col name TEXT notnull
  col description TEXT
  col sort_order INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  fk organization_id -> organizations(id) CASCADE
  unique (organization_id, name)
  index idx_categories_org (organization_id)

table subcategories
  col id INTEGER pk=1 autoincrement
  col category_id INTEGER notnull
  col name TEXT notnull
  col display_name TEXT
  col description TEXT
  col sort_order INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col team_name TEXT
  col reference_base TEXT
  fk category_id -> categories(id) CASCADE
  unique (category_id, name)
  index idx_subcategories_cat (category_id)

table subjects
  col id INTEGER pk=1 autoincrement
  col external_id TEXT notnull
  col display_name TEXT notnull
  col organization_id INTEGER notnull
  col grade_or_year TEXT
  col team_or_group TEXT
  col is_staff INTEGER notnull default=0
  col notes TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col category_id INTEGER
  col subcategory_id INTEGER
  col thumbnail_path TEXT
  col jersey_number TEXT
  col aws_external_id TEXT
  col position TEXT
  col reference TEXT
  fk organization_id -> organizations(id) CASCADE
  fk category_id -> categories(id) SET NULL
  fk subcategory_id -> subcategories(id) SET NULL
  index idx_subjects_org (organization_id)
  index idx_subjects_category (category_id)
  index idx_subjects_subcategory (subcategory_id)
  index idx_subjects_jersey_number (jersey_number) where jersey_number IS NOT NULL
  index unique idx_subjects_aws_external_id (aws_external_id) where aws_external_id IS NOT NULL
  index unique idx_subjects_unique_ext_id (organization_id, COALESCE(category_id, 0), COALESCE(subcategory_id, 0), external_id)

table jobs
  col id INTEGER pk=1 autoincrement
  col external_id TEXT notnull
  col name TEXT notnull
  col organization_id INTEGER notnull
  col shoot_date TEXT
  col status TEXT notnull default='draft'
  col source_folder TEXT
  col notes TEXT
  col stamp_templates TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col completed_at TEXT
  col aws_enabled INTEGER notnull default=0
  col cascade_aws_calls_made INTEGER notnull default=0
  col cascade_aws_calls_skipped_high INTEGER notnull default=0
  col cascade_aws_calls_skipped_low INTEGER notnull default=0
  col cascade_high_threshold REAL notnull default=0.40
  col cascade_low_threshold REAL notnull default=0.30
  col cascade_apple_vision_ocr_hits INTEGER notnull default=0
  col team_color_filter_enabled INTEGER notnull default=0
  col match_scope TEXT
  col confidence_level TEXT
  fk organization_id -> organizations(id) CASCADE
  unique (organization_id, external_id)
  index idx_jobs_org (organization_id)
  index idx_jobs_status (status)

table job_assignments
  col id INTEGER pk=1 autoincrement
  col job_id INTEGER notnull
  col subject_id INTEGER notnull
  col stamp_value TEXT notnull
  col secondary_code TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk job_id -> jobs(id) CASCADE
  fk subject_id -> subjects(id) RESTRICT
  unique (job_id, subject_id)
  unique (job_id, stamp_value)
  index idx_assignments_job (job_id)
  index idx_assignments_subject (subject_id)

table job_team_kit
  col id INTEGER pk=1 autoincrement
  col job_id INTEGER notnull
  col category_id INTEGER notnull
  col rgb INTEGER notnull
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk job_id -> jobs(id) CASCADE
  fk category_id -> categories(id) CASCADE
  unique (job_id, category_id, rgb)
  index idx_job_team_kit_job (job_id)

table cloud_teams
  col subcategory_id INTEGER pk=1
  col organization_id INTEGER notnull
  col cloud_category_id TEXT notnull
  col cloud_subcategory_id TEXT notnull
  col cloud_category_name TEXT
  col cloud_name TEXT
  col cloud_display_name TEXT
  col sync_enabled INTEGER notnull default=1
  col checked_at TEXT
  col changed_at TEXT
  col pictures_checked_at TEXT
  col last_error TEXT
  col skip_json TEXT notnull default='{}'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk subcategory_id -> subcategories(id) CASCADE
  fk organization_id -> organizations(id) CASCADE
  unique (organization_id, cloud_subcategory_id)
  index idx_cloud_teams_org (organization_id)

table cloud_people
  col subject_id INTEGER pk=1
  col organization_id INTEGER notnull
  col cloud_person_id TEXT notnull
  col cloud_name TEXT
  col cloud_jersey TEXT
  col cloud_position TEXT
  col cloud_headshot_url TEXT
  col headshot_sha256 TEXT
  col embedding_id INTEGER
  col left_team_at TEXT
  col synced_at TEXT notnull default=CURRENT_TIMESTAMP
  fk subject_id -> subjects(id) CASCADE
  fk organization_id -> organizations(id) CASCADE
  unique (organization_id, cloud_person_id)

# Detection, matching and references

table job_photos
  col id INTEGER pk=1 autoincrement
  col job_id INTEGER notnull
  col file_path TEXT notnull
  col file_hash TEXT
  col detected_subject_id INTEGER
  col match_confidence REAL
  col stamped_values TEXT
  col status TEXT notnull default='pending'
  col error_message TEXT
  col processed_at TEXT
  col ocr_miss_visible_jersey INTEGER notnull default=0
  col excluded_from_calibration INTEGER notnull default=0
  fk job_id -> jobs(id) CASCADE
  fk detected_subject_id -> subjects(id) SET NULL
  index idx_photos_job (job_id)
  index idx_photos_status (status)
  index idx_photos_hash (file_hash)
  index idx_photos_file_path (file_path)

table photo_subjects
  col id INTEGER pk=1 autoincrement
  col photo_id INTEGER notnull
  col subject_id INTEGER notnull
  col confidence REAL
  col source TEXT notnull default='manual'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk photo_id -> job_photos(id) CASCADE
  fk subject_id -> subjects(id) CASCADE
  unique (photo_id, subject_id)
  index idx_photo_subjects_photo (photo_id)
  index idx_photo_subjects_subject (subject_id)

table face_detections
  col id INTEGER pk=1 autoincrement
  col photo_id INTEGER notnull
  col bbox_x REAL notnull
  col bbox_y REAL notnull
  col bbox_w REAL notnull
  col bbox_h REAL notnull
  col embedding BLOB notnull
  col quality REAL
  col matched_subject_id INTEGER
  col match_confidence REAL
  col match_source TEXT notnull default='auto'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col ocr_number TEXT
  col engine TEXT notnull default='auraface'
  col match_source_cascade TEXT
  col aws_person_subject_id INTEGER
  col aws_similarity REAL
  col aws_external_id TEXT
  col adaface_top_similarity REAL
  col ocr_miss_visible_jersey INTEGER notnull default=0
  col excluded_from_calibration INTEGER notnull default=0
  col confirmed_at TEXT
  col confirmed_threshold REAL
  col focus_score REAL
  col model_version TEXT
  fk photo_id -> job_photos(id) CASCADE
  fk matched_subject_id -> subjects(id) SET NULL
  fk aws_person_subject_id -> subjects(id) SET NULL
  index idx_face_detections_photo (photo_id)
  index idx_face_detections_subject (matched_subject_id)
  index idx_face_detections_status (match_source)
  index idx_face_detections_match_source_cascade (match_source_cascade)

table face_embeddings
  col id INTEGER pk=1 autoincrement
  col subject_id INTEGER notnull
  col embedding BLOB notnull
  col source_image_path TEXT
  col quality_score REAL
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col model_version TEXT notnull default='unknown'
  fk subject_id -> subjects(id) CASCADE
  index idx_embeddings_subject (subject_id)
  index idx_face_embeddings_model_version (model_version)

table photo_iptc_persons
  col id INTEGER pk=1 autoincrement
  col photo_id INTEGER notnull
  col iptc_name TEXT notnull
  col resolved_subject_id INTEGER
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk photo_id -> job_photos(id) CASCADE
  fk resolved_subject_id -> subjects(id) SET NULL
  unique (photo_id, iptc_name)
  index idx_photo_iptc_persons_photo (photo_id)
  index idx_photo_iptc_persons_subject (resolved_subject_id)

table category_color_samples
  col id INTEGER pk=1 autoincrement
  col category_id INTEGER notnull
  col color_rgb INTEGER notnull
  col face_detection_id INTEGER
  col source TEXT notnull default='auto_approved'
  col sampled_at TEXT notnull default=CURRENT_TIMESTAMP
  fk category_id -> categories(id) CASCADE
  fk face_detection_id -> face_detections(id) SET NULL
  index idx_color_samples_category (category_id)
  index idx_color_samples_sampled_at (sampled_at)

table match_shadow_log
  col id INTEGER pk=1 autoincrement
  col job_id INTEGER notnull
  col photo_id INTEGER notnull
  col detection_id INTEGER
  col old_subject_id INTEGER
  col old_score REAL
  col old_source TEXT
  col old_embedding_id INTEGER
  col new_subject_id INTEGER
  col new_score REAL
  col new_source TEXT
  col agree INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_shadow_job (job_id)
  index idx_shadow_photo (photo_id)

table grown_ref_shadow_photos
  col photo_id INTEGER pk=1
  col capture_at INTEGER
  col created_at TEXT notnull default=CURRENT_TIMESTAMP

table grown_ref_shadow_runs
  col job_id INTEGER pk=1
  col model_version TEXT
  col roster_subjects INTEGER notnull
  col run_days INTEGER notnull
  col sources_looked_at INTEGER notnull
  col captioned_photos INTEGER notnull
  col name_not_on_roster INTEGER notnull
  col no_capture_time INTEGER notnull
  col same_day INTEGER notnull
  col no_stored_face INTEGER notnull
  col headshots_disagree INTEGER notnull
  col admitted_faces INTEGER notnull
  col reference_count INTEGER notnull
  col subjects_with_reference INTEGER notnull
  col created_at TEXT notnull default=CURRENT_TIMESTAMP

table grown_ref_shadow_refs
  col id INTEGER pk=1 autoincrement
  col job_id INTEGER notnull
  col subject_id INTEGER notnull
  col source_job_id INTEGER notnull
  col faces INTEGER notnull
  col source_photo_ids TEXT notnull default='[]'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_grown_refs_job (job_id)

table grown_ref_shadow_log
  col id INTEGER pk=1 autoincrement
  col job_id INTEGER notnull
  col photo_id INTEGER notnull
  col detection_id INTEGER
  col live_subject_id INTEGER
  col live_score REAL
  col live_source TEXT
  col hs_subject_id INTEGER
  col hs_score REAL
  col hs_source TEXT
  col grown_subject_id INTEGER
  col grown_score REAL
  col grown_source TEXT
  col grown_ref_job_id INTEGER
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_grown_shadow_job (job_id)
  index idx_grown_shadow_photo (photo_id)

table aws_face_mappings
  col id INTEGER pk=1 autoincrement
  col aws_face_id TEXT notnull
  col aws_external_id TEXT notnull
  col subject_id INTEGER notnull
  col indexed_at TEXT notnull default=CURRENT_TIMESTAMP
  fk subject_id -> subjects(id) CASCADE
  unique (aws_face_id)
  index idx_aws_face_mappings_subject (subject_id)
  index idx_aws_face_mappings_external_id (aws_external_id)

table aws_api_calls
  col id INTEGER pk=1 autoincrement
  col operation TEXT notnull
  col cost_estimate REAL
  col job_id INTEGER
  col timestamp TEXT notnull default=CURRENT_TIMESTAMP
  index idx_aws_api_calls_timestamp (timestamp)

table api_usage
  col id INTEGER pk=1 autoincrement
  col call_type TEXT notnull
  col count INTEGER notnull default=1
  col cost_cents INTEGER
  col synced INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP

# Rosters, code sets and templates

table rosters
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull
  col template_id INTEGER
  col league TEXT
  col teams_json TEXT notnull default='[]'
  col source_kind TEXT notnull default='linecast'
  col source_file TEXT
  col auto_update INTEGER notnull default=0
  col last_fetched_at TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col column_count INTEGER notnull default=2
  col columns_config_json TEXT notnull default='{}'
  col shortcode_structure TEXT notnull default='prefix'
  col shortcode_codes_json TEXT notnull default='["h","a","",""]'
  col coach_code TEXT notnull default='hc'
  col staff_code TEXT notnull default='ac'
  col mlb_coach_position_based INTEGER notnull default=1
  col mlb_coach_number_based INTEGER notnull default=0
  col current_version_id INTEGER
  col archived_at TEXT
  fk template_id -> roster_templates(id) SET NULL
  fk current_version_id -> roster_versions(id) SET NULL
  check source_kind IN ('linecast', 'detached_linecast', 'tsv', 'xlsx', 'blank')
  index idx_rosters_template (template_id)

table roster_rows
  col id INTEGER pk=1 autoincrement
  col roster_id INTEGER notnull
  col shortcode TEXT notnull
  col first_name TEXT
  col last_name TEXT
  col full_name TEXT notnull
  col jersey TEXT
  col position TEXT
  col team TEXT
  col conf TEXT
  col league TEXT
  col prefix TEXT notnull default=''
  col suffix TEXT notnull default=''
  col custom_json TEXT
  col sort_index INTEGER notnull default=0
  col is_common_code INTEGER notnull default=0
  col feed_json TEXT
  col locked_fields TEXT
  fk roster_id -> rosters(id) CASCADE
  unique (roster_id, shortcode)
  index idx_roster_rows_roster (roster_id)
  index idx_roster_rows_team (roster_id, team)

table roster_versions
  col id INTEGER pk=1 autoincrement
  col roster_id INTEGER
  col fingerprint TEXT
  col origin TEXT notnull default='refresh'
  col row_count INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col roster_name TEXT
  col league TEXT
  col columns_config_json TEXT
  col shortcode_structure TEXT
  col coach_code TEXT
  col staff_code TEXT
  col mlb_coach_position_based INTEGER
  col mlb_coach_number_based INTEGER
  fk roster_id -> rosters(id) SET NULL
  index idx_roster_versions_roster (roster_id, created_at)

table roster_version_rows
  col id INTEGER pk=1 autoincrement
  col version_id INTEGER notnull
  col shortcode TEXT notnull
  col first_name TEXT
  col last_name TEXT
  col full_name TEXT notnull
  col jersey TEXT
  col position TEXT
  col team TEXT
  col conf TEXT
  col league TEXT
  col prefix TEXT notnull default=''
  col suffix TEXT notnull default=''
  col custom_json TEXT
  col sort_index INTEGER notnull default=0
  col is_common_code INTEGER notnull default=0
  fk version_id -> roster_versions(id) CASCADE
  unique (version_id, shortcode)
  index idx_roster_version_rows_version (version_id)

table roster_team_settings
  col id INTEGER pk=1 autoincrement
  col roster_id INTEGER notnull
  col team_name TEXT notnull
  col prefix TEXT notnull default=''
  col suffix TEXT notnull default=''
  col sort_index INTEGER notnull default=0
  fk roster_id -> rosters(id) CASCADE
  unique (roster_id, team_name)
  index idx_roster_team_settings_roster (roster_id)

table roster_templates
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull
  col description TEXT
  col league TEXT
  col team_count INTEGER notnull default=2
  col column_count INTEGER notnull default=2
  col columns_config_json TEXT notnull default='{}'
  col shortcode_structure TEXT notnull default='prefix'
  col shortcode_codes_json TEXT notnull default='["h","a","",""]'
  col coach_code TEXT notnull default='hc'
  col staff_code TEXT notnull default='ac'
  col mlb_coach_position_based INTEGER notnull default=1
  col mlb_coach_number_based INTEGER notnull default=0
  col default_teams_json TEXT notnull default='[]'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col team_rows_json TEXT notnull default='{"enabled":true,"col_c":{"kind":"blank","text":""}}'
  check team_count BETWEEN 1 AND 4
  check column_count BETWEEN 2 AND 6
  check shortcode_structure IN ('none', 'prefix', 'suffix')
  index idx_roster_templates_name (name)

table roster_code_sets
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull collate=NOCASE
  col column_count INTEGER notnull default=2
  col description TEXT
  col source TEXT notnull default='local'
  col source_file TEXT
  col sort_index INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  unique (name)
  check column_count BETWEEN 2 AND 6
  check source IN ('local', 'linecast_standard', 'import')
  index idx_roster_code_sets_source (source)

table roster_code_set_rows
  col id INTEGER pk=1 autoincrement
  col set_id INTEGER notnull
  col code TEXT notnull
  col col_b TEXT
  col col_c TEXT
  col col_d TEXT
  col col_e TEXT
  col col_f TEXT
  col sort_index INTEGER notnull default=0
  fk set_id -> roster_code_sets(id) CASCADE
  unique (set_id, code)
  index idx_roster_code_set_rows_set (set_id)

table roster_code_set_assignments
  col id INTEGER pk=1 autoincrement
  col roster_id INTEGER notnull
  col set_id INTEGER notnull
  col sort_index INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk roster_id -> rosters(id) CASCADE
  fk set_id -> roster_code_sets(id) CASCADE
  unique (roster_id, set_id)
  index idx_roster_code_set_assignments_roster (roster_id)
  index idx_roster_code_set_assignments_set (set_id)

table template_code_set_assignments
  col id INTEGER pk=1 autoincrement
  col template_id INTEGER notnull
  col set_id INTEGER notnull
  col sort_index INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk template_id -> roster_templates(id) CASCADE
  fk set_id -> roster_code_sets(id) CASCADE
  unique (template_id, set_id)
  index idx_template_code_set_assignments_template (template_id)
  index idx_template_code_set_assignments_set (set_id)

table tagwise_code_set_bindings
  col scope_kind TEXT notnull pk=1
  col scope_id INTEGER notnull pk=2
  col set_id INTEGER notnull pk=3
  col sort_index INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk set_id -> roster_code_sets(id) CASCADE
  index idx_tagwise_code_set_bindings_scope (scope_kind, scope_id)

table folder_roster_bindings
  col folder_path TEXT pk=1
  col roster_id INTEGER notnull
  col cascade INTEGER notnull default=1
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col version_id INTEGER
  col league TEXT
  col home_team TEXT
  col template_id INTEGER
  fk roster_id -> rosters(id) CASCADE
  fk version_id -> roster_versions(id) SET NULL
  index idx_folder_roster_bindings_roster (roster_id)

table folder_template_defaults
  col folder_path TEXT pk=1
  col template_id INTEGER notnull
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  fk template_id -> roster_templates(id) CASCADE
  index idx_folder_template_defaults_template (template_id)

table shotmark_sets
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull collate=NOCASE
  col column_count INTEGER notnull default=2
  col column_labels_json TEXT notnull default='{}'
  col match_keys_json TEXT notnull default='[]'
  col description TEXT
  col sort_index INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  unique (name)
  check column_count BETWEEN 2 AND 6

table shotmark_set_rows
  col id INTEGER pk=1 autoincrement
  col set_id INTEGER notnull
  col key_index INTEGER notnull default=0
  col match_value TEXT notnull collate=NOCASE
  col col_b TEXT
  col col_c TEXT
  col col_d TEXT
  col col_e TEXT
  col col_f TEXT
  col sort_index INTEGER notnull default=0
  fk set_id -> shotmark_sets(id) CASCADE
  unique (set_id, key_index, match_value)
  index idx_shotmark_set_rows_set (set_id, key_index)

# Per-photo state

table photo_ratings
  col file_path TEXT pk=1
  col rating INTEGER notnull default=0
  col color_label TEXT
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_photo_ratings_rating (rating)
  index idx_photo_ratings_color (color_label)

table photo_iptc_tags
  col id INTEGER pk=1 autoincrement
  col file_path TEXT notnull
  col tag_kind TEXT notnull
  col roster_id INTEGER
  col roster_code TEXT
  col subject_id INTEGER
  col source TEXT notnull default='quick_tag'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col sort_order INTEGER notnull default=0
  col roster_version_id INTEGER
  col frozen_json TEXT
  col hide_number INTEGER notnull default=0
  col qualifier TEXT
  fk roster_id -> rosters(id) SET NULL
  fk subject_id -> subjects(id) CASCADE
  fk roster_version_id -> roster_versions(id) SET NULL
  index unique idx_photo_iptc_tags_unique (file_path, tag_kind, COALESCE(roster_id, 0), COALESCE(roster_code, ''), COALESCE(subject_id, 0))

table photo_crops
  col file_path TEXT pk=1
  col crop_x REAL notnull default=0
  col crop_y REAL notnull default=0
  col crop_w REAL notnull default=1
  col crop_h REAL notnull default=1
  col rotation_deg REAL notnull default=0
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP

table photo_adjustments
  col file_path TEXT pk=1
  col temp REAL notnull default=0
  col tint REAL notnull default=0
  col exposure REAL notnull default=0
  col contrast REAL notnull default=0
  col highlights REAL notnull default=0
  col shadows REAL notnull default=0
  col whites REAL notnull default=0
  col blacks REAL notnull default=0
  col vibrance REAL notnull default=0
  col saturation REAL notnull default=0
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col clarity REAL notnull default=0
  col texture REAL notnull default=0
  col curve_points TEXT notnull default=''

table photo_focus
  col file_path TEXT pk=1
  col frame_score REAL
  col scored_w INTEGER
  col scored_h INTEGER
  col low_confidence INTEGER notnull default=0
  col scored_mtime_ms INTEGER
  col scored_at TEXT
  col blur_status TEXT
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col face_score REAL
  col face_count INTEGER
  col face_mtime_ms INTEGER
  index idx_photo_focus_status (blur_status)

table photo_memo_transcripts
  col memo_path TEXT pk=1
  col memo_mtime_ms INTEGER notnull
  col memo_size INTEGER
  col model_id TEXT notnull
  col status TEXT notnull
  col transcript TEXT
  col duration_ms INTEGER
  col no_speech_prob REAL
  col truncated INTEGER notnull default=0
  col dismissed_json TEXT notnull default='[]'
  col confirmed_json TEXT notnull default='[]'
  col error TEXT
  col elapsed_ms INTEGER
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_photo_memo_transcripts_status (status)

table photo_index
  col file_path TEXT pk=1
  col mtime INTEGER notnull
  col file_size INTEGER notnull
  col capture_at INTEGER
  col persons_lc TEXT
  col keywords_lc TEXT
  col title_lc TEXT
  col headline_lc TEXT
  col description_lc TEXT
  col persons TEXT
  col keywords TEXT
  col title TEXT
  col headline TEXT
  col description TEXT
  col indexed_at TEXT notnull default=CURRENT_TIMESTAMP
  col preserved_name_lc TEXT
  index idx_photo_index_capture_at (capture_at)
  index idx_photo_index_mtime (mtime)
  index idx_photo_index_taken (COALESCE(capture_at, mtime), file_path)
  trigger photo_index_fts_insert
  trigger photo_index_fts_delete
  trigger photo_index_fts_update

table photo_index_fts
  using fts5(persons_lc, keywords_lc, title_lc, headline_lc, description_lc, content='photo_index', content_rowid='rowid', columnsize=0, tokenize='trigram')

table photo_index_roots
  col root_path TEXT pk=1
  col last_indexed_at TEXT notnull default=CURRENT_TIMESTAMP
  col photo_count INTEGER notnull default=0

table ingest_ledger
  col id INTEGER pk=1 autoincrement
  col frame_key TEXT notnull
  col dest_path TEXT notnull
  col dest_volume_uuid TEXT
  col card_vol_uuid TEXT
  col capture_subsec_ms INTEGER
  col ingested_at TEXT notnull default=CURRENT_TIMESTAMP
  col run_id TEXT
  col backfilled INTEGER notnull default=0
  index unique uq_ingest_ledger_dest_frame (dest_path, frame_key)
  index idx_ingest_ledger_frame (frame_key)

table path_renames
  col id INTEGER pk=1 autoincrement
  col old_path TEXT notnull
  col new_path TEXT notnull
  col renamed_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_path_renames_old (old_path)
  index idx_path_renames_new (new_path)

table browse_thumb_cache
  col cache_key TEXT pk=1
  col sub_dir TEXT notnull
  col file_path TEXT notnull
  col mtime_ms INTEGER notnull
  col file_size INTEGER notnull
  col max_dim INTEGER notnull
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  index idx_browse_thumb_cache_path (file_path)

# Delivery

table ftp_destinations
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull
  col host TEXT notnull
  col port INTEGER notnull default=21
  col username TEXT notnull default=''
  col remote_path TEXT notnull default='/'
  col max_long_edge INTEGER notnull default=0
  col jpeg_quality INTEGER notnull default=85
  col embed_metadata INTEGER notnull default=1
  col password_present INTEGER notnull default=0
  col last_tested_at TEXT
  col last_test_ok INTEGER notnull default=0
  col last_test_error TEXT
  col sort_index INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col watermark_image_path TEXT
  col watermark_position TEXT notnull default='bottom-right'
  col watermark_opacity INTEGER notnull default=80
  col watermark_scale_pct INTEGER notnull default=20
  col secure INTEGER notnull default=0
  col dont_enlarge INTEGER notnull default=1
  col max_file_size_kb INTEGER notnull default=0
  col watermark_preset_id INTEGER
  col sharpen TEXT notnull default='off'
  col filename_pattern TEXT notnull default=''
  col watch_folder TEXT notnull default=''
  col filename_seq_start INTEGER notnull default=1
  col filename_seq_mode TEXT notnull default='manual'
  col transport TEXT notnull default='ftp'
  col local_copy_dir TEXT notnull default=''
  col local_copy_dated INTEGER notnull default=1
  col parallel_uploads INTEGER notnull default=4
  fk watermark_preset_id -> watermark_presets(id) SET NULL
  index idx_ftp_destinations_watermark_preset (watermark_preset_id)

table ftp_sends
  col id INTEGER pk=1 autoincrement
  col destination_id INTEGER
  col destination_name TEXT notnull
  col destination_host TEXT notnull
  col file_count INTEGER notnull default=0
  col success_count INTEGER notnull default=0
  col failure_count INTEGER notnull default=0
  col total_bytes INTEGER notnull default=0
  col status TEXT notnull default='running'
  col error TEXT
  col file_paths_json TEXT notnull default='[]'
  col started_at TEXT notnull default=CURRENT_TIMESTAMP
  col finished_at TEXT
  col outcomes_json TEXT notnull default='[]'
  col recipe_json TEXT notnull default='{}'
  col local_copy_dir TEXT
  col local_copy_error TEXT
  col source_stamps_json TEXT notnull default='{}'
  col reset_sources_json TEXT notnull default='[]'
  fk destination_id -> ftp_destinations(id) SET NULL
  index idx_ftp_sends_destination (destination_id)
  index idx_ftp_sends_started (started_at DESC)

table ftp_folder_seq
  col destination_id INTEGER notnull pk=1
  col remote_dir TEXT notnull pk=2
  col next_seq INTEGER notnull
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  fk destination_id -> ftp_destinations(id) CASCADE

table watermark_presets
  col id INTEGER pk=1 autoincrement
  col name TEXT notnull
  col image_path TEXT notnull
  col position TEXT notnull default='bottom-right'
  col opacity INTEGER notnull default=80
  col scale_pct INTEGER notnull default=20
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  unique (name)

# Catalog

table cat_volumes
  col id INTEGER pk=1 autoincrement
  col volume_uuid TEXT notnull
  col label TEXT notnull
  col mount_path TEXT
  col total_bytes INTEGER
  col last_seen_at TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  unique (volume_uuid)

table cat_roots
  col id INTEGER pk=1 autoincrement
  col volume_id INTEGER notnull
  col rel_path TEXT notnull
  col label TEXT notnull
  col added_at TEXT notnull default=CURRENT_TIMESTAMP
  col last_indexed_at TEXT
  fk volume_id -> cat_volumes(id) CASCADE
  unique (volume_id, rel_path)

table cat_assets
  col id INTEGER pk=1 autoincrement
  col content_hash TEXT notnull
  col capture_at INTEGER
  col width INTEGER
  col height INTEGER
  col rating INTEGER notnull default=0
  col color_label TEXT
  col keywords TEXT
  col people TEXT
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col updated_at TEXT notnull default=CURRENT_TIMESTAMP
  col caption TEXT
  col headline TEXT
  col title TEXT
  col city TEXT
  col state TEXT
  col location TEXT
  col creator TEXT
  col event TEXT
  col category TEXT
  col supp_categories TEXT
  col meta_mtime INTEGER
  col personality TEXT
  unique (content_hash)
  index idx_cat_assets_capture (capture_at)
  trigger cat_assets_fts_insert
  trigger cat_assets_fts_delete
  trigger cat_assets_fts_update

table cat_assets_fts
  using fts5(people, keywords, caption, headline, title, city, state, location, creator, event, category, supp_categories, personality, content='cat_assets', content_rowid='id', columnsize=0, detail=none, tokenize='trigram')

table cat_file_instances
  col id INTEGER pk=1 autoincrement
  col asset_id INTEGER notnull
  col volume_id INTEGER notnull
  col rel_path TEXT notnull
  col filename TEXT notnull
  col bytes INTEGER notnull default=0
  col role TEXT notnull default='original'
  col verified_at TEXT
  fk asset_id -> cat_assets(id) CASCADE
  fk volume_id -> cat_volumes(id) CASCADE
  unique (volume_id, rel_path)
  index idx_cat_instances_asset (asset_id)
  index idx_cat_instances_filename (filename)
  index idx_cat_instances_asset_volume_path (asset_id, volume_id, rel_path)
  index idx_cat_instances_volume_asset (volume_id, asset_id)
  trigger cat_file_names_fts_insert
  trigger cat_file_names_fts_delete
  trigger cat_file_names_fts_update

table cat_file_names_fts
  using fts5(filename, content='cat_file_instances', content_rowid='id', columnsize=0, detail=none, tokenize='trigram')

table cat_derivatives
  col id INTEGER pk=1 autoincrement
  col asset_id INTEGER notnull
  col kind TEXT notnull
  col file_path TEXT notnull
  col bytes INTEGER notnull default=0
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  col gen_dim INTEGER
  col gen_quality INTEGER
  fk asset_id -> cat_assets(id) CASCADE
  unique (asset_id, kind)

table cat_pending_edits
  col id INTEGER pk=1
  col asset_id INTEGER notnull
  col field_id TEXT notnull
  col label TEXT notnull
  col tag TEXT notnull
  col value TEXT notnull
  col is_list INTEGER notnull default=0
  col base_mtime INTEGER
  col status TEXT notnull default='waiting'
  col error TEXT
  col source TEXT notnull default='desktop'
  col created_at TEXT notnull default=CURRENT_TIMESTAMP
  fk asset_id -> cat_assets(id) CASCADE
  unique (asset_id, field_id)

# Settings

table settings
  col key TEXT pk=1
  col value TEXT
)schema";
}

} // namespace lumora::testing
