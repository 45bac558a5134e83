/*
 * Provides schema steps 61 to 80 as a constant table of numbers and SQL texts, reached through the
 * accessor at the end. Most steps add columns whose defaults give existing rows a value, while 61,
 * 63, 64, 72 and 77 also derive new data from what is already stored. These derive steps depend on
 * earlier ones: 63 fills a column added in 62 and selects rosters by the source_kind that 60
 * normalizes, and 77 reads the secure flag from 36. New settings are inserted only when their key
 * is absent.
 */
#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

// Batch 61 links through the preset name, so the insert and the update must build the same text:
// destination 7 named Desk yields 'Desk (#7)', and the id keeps names unique when two destinations
// share one. Blank image paths get no preset. Batch 64 uses auto_stamp_threshold '0.85' as its
// marker and must change it last, or the two updates before it would match nothing. It compares
// text, so a stored '0.3' is not '0.30' and stays. Batch 72 turns 'games/day1/a.jpg' into root
// 'games' and a file without a slash into the empty root.
constexpr Migration kBatches[] = {
    {61, R"sql(
-- Named watermark presets; each destination's own watermark becomes a preset it points at.
CREATE TABLE watermark_presets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  image_path TEXT NOT NULL,
  position TEXT NOT NULL DEFAULT 'bottom-right',
  opacity INTEGER NOT NULL DEFAULT 80,
  scale_pct INTEGER NOT NULL DEFAULT 20,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
ALTER TABLE ftp_destinations ADD COLUMN watermark_preset_id INTEGER
  REFERENCES watermark_presets(id) ON DELETE SET NULL;
INSERT INTO watermark_presets (name, image_path, position, opacity, scale_pct)
  SELECT name || ' (#' || id || ')', watermark_image_path, watermark_position,
         watermark_opacity, watermark_scale_pct
  FROM ftp_destinations
  WHERE watermark_image_path IS NOT NULL AND TRIM(watermark_image_path) <> ''
  ORDER BY id;
UPDATE ftp_destinations
  SET watermark_preset_id = (SELECT p.id FROM watermark_presets p
                             WHERE p.name = ftp_destinations.name || ' (#' || ftp_destinations.id || ')')
  WHERE watermark_image_path IS NOT NULL AND TRIM(watermark_image_path) <> '';
CREATE INDEX idx_ftp_destinations_watermark_preset ON ftp_destinations(watermark_preset_id);
)sql"},

    {62, R"sql(
-- Values of a roster row as the feed last delivered them, and the fields a user locked.
ALTER TABLE roster_rows ADD COLUMN feed_json TEXT;
ALTER TABLE roster_rows ADD COLUMN locked_fields TEXT;
)sql"},

    {63, R"sql(
-- Feed rows get their current values as the feed baseline.
UPDATE roster_rows
  SET feed_json = json_object('first_name', COALESCE(first_name, ''),
                              'last_name', COALESCE(last_name, ''),
                              'jersey', COALESCE(jersey, ''),
                              'position', COALESCE(position, ''),
                              'team', COALESCE(team, ''))
  WHERE feed_json IS NULL
    AND is_common_code = 0
    AND roster_id IN (SELECT id FROM rosters WHERE source_kind = 'linecast');
)sql"},

    {64, R"sql(
-- Databases seeded with the thresholds of the older model get the current ones.
UPDATE settings SET value = '0.25'
  WHERE key = 'candidate_noise_floor' AND value = '0.30'
    AND EXISTS (SELECT 1 FROM settings WHERE key = 'auto_stamp_threshold' AND value = '0.85');
UPDATE settings SET value = '0.25'
  WHERE key = 'match_threshold' AND value = '0.65'
    AND EXISTS (SELECT 1 FROM settings WHERE key = 'auto_stamp_threshold' AND value = '0.85');
UPDATE settings SET value = '0.35' WHERE key = 'auto_stamp_threshold' AND value = '0.85';
)sql"},

    {65, R"sql(
-- Focus scores per photo; focus-check sensitivity setting.
CREATE TABLE photo_focus (
  file_path TEXT PRIMARY KEY,
  frame_score REAL,
  scored_w INTEGER,
  scored_h INTEGER,
  low_confidence INTEGER NOT NULL DEFAULT 0,
  scored_mtime_ms INTEGER,
  scored_at TEXT,
  blur_status TEXT,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_focus_status ON photo_focus(blur_status);
INSERT INTO settings (key, value) VALUES ('blur_sensitivity', 'lenient') ON CONFLICT(key) DO NOTHING;
)sql"},

    {66, R"sql(
-- Face sharpness per photo and per detected face.
ALTER TABLE photo_focus ADD COLUMN face_score REAL;
ALTER TABLE photo_focus ADD COLUMN face_count INTEGER;
ALTER TABLE photo_focus ADD COLUMN face_mtime_ms INTEGER;
ALTER TABLE face_detections ADD COLUMN focus_score REAL;
)sql"},

    {67, R"sql(
-- League, home team and template of a folder binding.
ALTER TABLE folder_roster_bindings ADD COLUMN league TEXT;
ALTER TABLE folder_roster_bindings ADD COLUMN home_team TEXT;
ALTER TABLE folder_roster_bindings ADD COLUMN template_id INTEGER;
)sql"},

    {68, R"sql(
-- Clarity, texture and tone curve adjustments.
ALTER TABLE photo_adjustments ADD COLUMN clarity REAL NOT NULL DEFAULT 0;
ALTER TABLE photo_adjustments ADD COLUMN texture REAL NOT NULL DEFAULT 0;
ALTER TABLE photo_adjustments ADD COLUMN curve_points TEXT NOT NULL DEFAULT '';
)sql"},

    {69, R"sql(
-- Output sharpening per destination.
ALTER TABLE ftp_destinations ADD COLUMN sharpen TEXT NOT NULL DEFAULT 'off';
)sql"},

    {70, R"sql(
-- Voice-memo transcripts; transcription setting.
CREATE TABLE photo_memo_transcripts (
  memo_path TEXT PRIMARY KEY,
  memo_mtime_ms INTEGER NOT NULL,
  memo_size INTEGER,
  model_id TEXT NOT NULL,
  status TEXT NOT NULL,
  transcript TEXT,
  duration_ms INTEGER,
  no_speech_prob REAL,
  truncated INTEGER NOT NULL DEFAULT 0,
  dismissed_json TEXT NOT NULL DEFAULT '[]',
  confirmed_json TEXT NOT NULL DEFAULT '[]',
  error TEXT,
  elapsed_ms INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_memo_transcripts_status ON photo_memo_transcripts(status);
INSERT INTO settings (key, value) VALUES ('voice_memo_transcribe', 'true')
  ON CONFLICT(key) DO NOTHING;
)sql"},

    {71, R"sql(
-- Preserved original file name in the photo index.
ALTER TABLE photo_index ADD COLUMN preserved_name_lc TEXT;
)sql"},

    {72, R"sql(
-- Catalog roots, derived from the top folders of the files already catalogued.
CREATE TABLE cat_roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  volume_id INTEGER NOT NULL REFERENCES cat_volumes(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  label TEXT NOT NULL,
  added_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_indexed_at TEXT,
  UNIQUE (volume_id, rel_path)
);
INSERT OR IGNORE INTO cat_roots (volume_id, rel_path, label)
  SELECT DISTINCT volume_id, top, top
  FROM (SELECT volume_id,
               CASE WHEN instr(rel_path, '/') > 0 THEN substr(rel_path, 1, instr(rel_path, '/') - 1)
                    ELSE '' END AS top
        FROM cat_file_instances)
  ORDER BY volume_id, top;
)sql"},

    {73, R"sql(
-- Remote file-name pattern per destination.
ALTER TABLE ftp_destinations ADD COLUMN filename_pattern TEXT NOT NULL DEFAULT '';
)sql"},

    {74, R"sql(
-- Render recipe of each send.
ALTER TABLE ftp_sends ADD COLUMN recipe_json TEXT NOT NULL DEFAULT '{}';
)sql"},

    {75, R"sql(
-- Watched local folder per destination.
ALTER TABLE ftp_destinations ADD COLUMN watch_folder TEXT NOT NULL DEFAULT '';
)sql"},

    {76, R"sql(
-- Start and mode of the file-name sequence per destination.
ALTER TABLE ftp_destinations ADD COLUMN filename_seq_start INTEGER NOT NULL DEFAULT 1;
ALTER TABLE ftp_destinations ADD COLUMN filename_seq_mode TEXT NOT NULL DEFAULT 'manual';
)sql"},

    {77, R"sql(
-- Transport per destination; secure destinations use FTPS.
ALTER TABLE ftp_destinations ADD COLUMN transport TEXT NOT NULL DEFAULT 'ftp';
UPDATE ftp_destinations SET transport = 'ftps' WHERE secure = 1;
)sql"},

    {78, R"sql(
-- Settings of the team rows a roster template adds.
ALTER TABLE roster_templates ADD COLUMN team_rows_json TEXT NOT NULL
  DEFAULT '{"enabled":true,"col_c":{"kind":"blank","text":""}}';
)sql"},

    {79, R"sql(
-- A tag may leave the jersey number out of its caption text.
ALTER TABLE photo_iptc_tags ADD COLUMN hide_number INTEGER NOT NULL DEFAULT 0;
)sql"},

    {80, R"sql(
-- Position qualifier of a tag.
ALTER TABLE photo_iptc_tags ADD COLUMN qualifier TEXT;
)sql"},
};

} // namespace

// Hands out the static array as a read-only span, in ascending order and without allocation. Order
// inside a batch counts as much as order between them: 77 first gives each destination the
// transport 'ftp' by default and then switches those with secure = 1 to 'ftps', leaving the secure
// column in place. Batches 79 and 80 extend photo_iptc_tags after its rebuild in 59, so a later
// rebuild of that table has to carry hide_number and qualifier too. In 63 null fields are stored
// as empty strings, so the five keys of the baseline hold text rather than null.
std::span<const Migration> v061_v080() { return kBatches; }

} // namespace lumora::db::migrations
