// Databases of older versions holding the rows that the data-changing batches act
// on, upgraded to the latest version.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/pool.hpp"
#include "schema_support.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {

using Rows = std::vector<std::string>;

// Checks what the upgrade does to stored rows: each test fills a database of an older version,
// migrates it to 96 and compares query results as text. The SQL given to upgrade_from has to fit
// the schema of the starting version, while the queries afterwards see the latest one. Most tests
// share the fixture's single connection through the returned reference; tests with several cases
// open a separate database for each case. Since rows joins columns with "|" and writes NULL as a
// word, an empty string and NULL stay distinguishable.
class Upgrade : public ::testing::Test {
protected:
  // A database at `version` filled by `sql`, then migrated to the latest version.
  db::Connection &upgrade_from(int version, const std::string &sql) {
    // The rows have to go in between the two steps: before the later batches run, so that these
    // act on them, and after the tables of `version` exist.
    conn_ = open_at_version(dir_ / "lumora-local.db", version);
    exec(conn_, sql);
    migrate_to_latest(conn_);
    EXPECT_EQ(db::user_version(conn_), 96);
    return conn_;
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first and the database is closed while its directory
  // object still exists.
  db::Connection conn_;
};

// Only the status 'stamped' is renamed; 'matched' and 'pending' pass through, which shows that the
// update is limited to that one value.
TEST_F(Upgrade, From2StampedPhotosBecomeEmbedded) {
  auto &c = upgrade_from(2, R"(
    INSERT INTO organizations (id, name) VALUES (1, 'Club');
    INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Game', 1);
    INSERT INTO job_photos (job_id, file_path, status) VALUES
      (1, '/p/a.jpg', 'stamped'), (1, '/p/b.jpg', 'matched'), (1, '/p/c.jpg', 'pending');
  )");
  EXPECT_EQ(rows(c, "SELECT file_path, status FROM job_photos ORDER BY id"),
            (Rows{"/p/a.jpg|embedded", "/p/b.jpg|matched", "/p/c.jpg|pending"}));
}

TEST_F(Upgrade, From13RosterSourcesAndTheirBindingsAreDiscarded) {
  auto &c = upgrade_from(13, R"(
    INSERT INTO roster_sources (id, kind, name) VALUES (1, 'linecast', 'League feed');
    INSERT INTO roster_source_players (source_id, name, team) VALUES (1, 'Ann Lee', 'Hawks');
    INSERT INTO folder_roster_bindings (folder_path, source_ids) VALUES ('/shoots/game', '[1]');
  )");
  // Both source tables are gone from the latest schema, so a binding that still listed source 1
  // would point at nothing.
  EXPECT_FALSE(table_exists(c, "roster_sources"));
  EXPECT_FALSE(table_exists(c, "roster_source_players"));
  // These four tables do exist at the latest version, and count reads them; being empty shows that
  // the old feed was not converted into rosters, rows or versions.
  for (const char *t : {"folder_roster_bindings", "rosters", "roster_rows", "roster_versions"}) {
    EXPECT_EQ(count(c, t), 0) << t;
  }
}

TEST_F(Upgrade, From16CustomCodesAndTheirAssignmentsAreDiscarded) {
  auto &c = upgrade_from(16, R"(
    INSERT INTO roster_templates (id, name) VALUES (1, 'Old');
    INSERT INTO roster_custom_codes (id, code, value) VALUES (1, 'ref', 'Referee');
    INSERT INTO template_code_assignments (template_id, code_id) VALUES (1, 1);
  )");
  EXPECT_FALSE(table_exists(c, "roster_custom_codes"));
  EXPECT_FALSE(table_exists(c, "template_code_assignments"));
  // The code set tables stay empty as well: neither the code 'ref' nor its link to template 1 is
  // carried over into them.
  EXPECT_EQ(count(c, "roster_code_sets"), 0);
  EXPECT_EQ(count(c, "template_code_set_assignments"), 0);
}

TEST_F(Upgrade, From18TemplatesAreDiscardedAndRostersLoseTheirTemplate) {
  auto &c = upgrade_from(18, R"(
    INSERT INTO roster_templates (id, name, columns_json) VALUES (1, 'Hockey', '{"a":1}'), (2, 'Ball', '{}');
    INSERT INTO rosters (id, name, template_id) VALUES (1, 'Hawks', 1), (2, 'Owls', NULL), (3, 'Cubs', 2);
    INSERT INTO folder_template_defaults (folder_path, template_id) VALUES ('/shoots', 1);
    INSERT INTO roster_code_sets (id, name) VALUES (1, 'Basics');
    INSERT INTO template_code_set_assignments (template_id, set_id) VALUES (1, 1), (2, 1);
  )");
  // Whatever refers to a template goes with it: the folder default and both set assignments.
  // Rosters and code sets are kept, and a roster only has its template_id cleared, whether it
  // pointed at template 1 or 2.
  EXPECT_EQ(count(c, "roster_templates"), 0);
  EXPECT_EQ(count(c, "folder_template_defaults"), 0);
  EXPECT_EQ(count(c, "template_code_set_assignments"), 0);
  EXPECT_EQ(rows(c, "SELECT id, name, template_id FROM rosters ORDER BY id"),
            (Rows{"1|Hawks|NULL", "2|Owls|NULL", "3|Cubs|NULL"}));
  EXPECT_EQ(rows(c, "SELECT name FROM roster_code_sets"), Rows{"Basics"});
}

TEST_F(Upgrade, From32SubjectsAreRebuiltWithTheirIdsAndValues) {
  auto &c = upgrade_from(32, R"(
    INSERT INTO organizations (id, name) VALUES (1, 'Club');
    INSERT INTO categories (id, organization_id, name) VALUES (4, 1, 'Varsity'), (5, 1, 'JV');
    INSERT INTO subcategories (id, category_id, name) VALUES (6, 4, 'Boys');
    INSERT INTO subjects (id, external_id, display_name, organization_id, grade_or_year,
                          team_or_group, is_staff, notes, created_at, updated_at, category_id,
                          subcategory_id, thumbnail_path, jersey_number, aws_external_id)
      VALUES (7, 'P1', 'Ann Lee', 1, '11', 'Hawks', 0, 'note', '2020-01-01 00:00:00',
              '2020-01-02 00:00:00', 4, 6, '/t/7.jpg', '07', 'uuid-7'),
             (12, 'P2', 'Bo Dee', 1, NULL, NULL, 1, NULL, '2021-01-01 00:00:00',
              '2021-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL);
    INSERT INTO face_embeddings (id, subject_id, embedding) VALUES (3, 12, x'00');
    INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Game', 1);
    INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 7, 'E7');
  )");
  // SELECT * also pins the column order of the rebuilt table. The 15 inserted values come back in
  // place, followed by two columns that did not exist in the insert and read NULL. The jersey '07'
  // keeps its zero because it is text.
  EXPECT_EQ(rows(c, "SELECT * FROM subjects ORDER BY id"),
            (Rows{"7|P1|Ann Lee|1|11|Hawks|0|note|2020-01-01 00:00:00|2020-01-02 00:00:00|4|6|"
                  "/t/7.jpg|07|uuid-7|NULL|NULL",
                  "12|P2|Bo Dee|1|NULL|NULL|1|NULL|2021-01-01 00:00:00|2021-01-01 00:00:00|NULL|"
                  "NULL|NULL|NULL|NULL|NULL|NULL"}));
  // The embedding refers to subject 12 and the assignment to subject 7, so a rebuild that
  // renumbered or lost subjects would leave broken references here.
  EXPECT_TRUE(db::foreign_key_check(c).empty());
  // Ids are never reused after the rebuild.
  exec(c,
       "DELETE FROM face_embeddings; DELETE FROM subjects WHERE id = 12;"
       "INSERT INTO subjects (external_id, display_name, organization_id) VALUES ('P3', 'C', 1)");
  // With 12 deleted the highest id left is 7. A table that picks the next id from its rows would
  // give 8; 13 shows that the counter of the old table was carried over.
  EXPECT_EQ(value(c, "SELECT MAX(id) FROM subjects"), "13");
  // The person ID is now unique per category and subcategory.
  exec(c, "INSERT INTO subjects (external_id, display_name, organization_id, category_id) "
          "VALUES ('P1', 'Other', 1, 5)");
  // Subject 7 already holds P1 in category 4 and subcategory 6, so this insert must fail, while
  // the same person ID in category 5 was accepted just before.
  EXPECT_THROW(exec(c, "INSERT INTO subjects (external_id, display_name, organization_id, "
                       "category_id, subcategory_id) VALUES ('P1', 'Again', 1, 4, 6)"),
               db::Error);
}

TEST_F(Upgrade, From37KitColoursAreDiscarded) {
  auto &c = upgrade_from(37, R"(
    INSERT INTO organizations (id, name) VALUES (1, 'Club');
    INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'Home');
    INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Game', 1);
    INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 16711680);
  )");
  // The stored colour is dropped although its job and category both survive the upgrade.
  EXPECT_EQ(count(c, "job_team_kit"), 0);
  // Two colours for the same job and category fit only because rgb is part of the unique key; a
  // key on the pair alone would refuse the second row.
  exec(c, "INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 1), (1, 1, 2)");
  EXPECT_EQ(count(c, "job_team_kit"), 2);
}

// Derivatives made before the size columns existed get the sizes in force at the time of the
// upgrade. The preview takes its values from the settings, 1600 and 70 in the second case, and
// falls back to 2048 and 80 when a setting is missing or NULL. The thumbnail gets 512 and 80 in
// each case.
TEST_F(Upgrade, From41DerivativesRecordTheSizeTheyWereRenderedAt) {
  struct Case {
    const char *settings;
    Rows expected;
  } cases[] = {
      {"", {"preview|2048|80", "thumb|512|80"}},
      {"INSERT INTO settings (key, value) VALUES ('catalog_preview_dim', '1600'), "
       "('catalog_preview_quality', '70');",
       {"preview|1600|70", "thumb|512|80"}},
      {"INSERT INTO settings (key, value) VALUES ('catalog_preview_dim', NULL);",
       {"preview|2048|80", "thumb|512|80"}},
  };
  for (const auto &cs : cases) {
    // Every case needs a database that starts at 41 again, so the loop makes its own directory and
    // connection instead of using upgrade_from.
    TempDir dir;
    db::Connection c = open_at_version(dir / "db", 41);
    exec(c, std::string(cs.settings) + R"(
      INSERT INTO cat_assets (id, content_hash) VALUES (1, 'abc');
      INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES
        (1, 'preview', '/d/p.jpg'), (1, 'thumb', '/d/t.jpg');
    )");
    migrate_to_latest(c);
    EXPECT_EQ(rows(c, "SELECT kind, gen_dim, gen_quality FROM cat_derivatives ORDER BY kind"),
              cs.expected)
        << cs.settings;
    // Settings hold text, and rows prints '1600' and 1600 alike, so only typeof can show that the
    // value was converted on the way into gen_dim.
    EXPECT_EQ(value(c, "SELECT typeof(gen_dim) FROM cat_derivatives LIMIT 1"), "integer");
  }
}

TEST_F(Upgrade, From56EachRosterGetsOneBackfilledVersion) {
  auto &c = upgrade_from(56, R"(
    INSERT INTO rosters (id, name, league, last_fetched_at, created_at, columns_config_json,
                         shortcode_structure, coach_code, staff_code)
      VALUES (1, 'Hawks', 'NHL', '2024-03-01 10:00:00', '2024-01-01 00:00:00', '{"col2":1}',
              'suffix', 'hc1', 'ac1'),
             (2, 'Owls', NULL, NULL, '2023-05-05 05:05:05', '{}', 'prefix', 'hc', 'ac');
    INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES
      (1, 'h1', 'Ann Lee'), (1, 'h2', 'Bo Dee'), (1, 'h3', 'Cy Fox');
  )");
  // The version is dated by the roster's last fetch, or by its creation when it was never fetched,
  // as for Owls. row_count is counted from roster_rows, 3 and 0, and the roster's own settings are
  // copied beside it. No fingerprint is made up: it stays NULL.
  EXPECT_EQ(rows(c, "SELECT roster_id, fingerprint, origin, row_count, created_at, roster_name, "
                    "league, columns_config_json, shortcode_structure, coach_code, staff_code, "
                    "mlb_coach_position_based, mlb_coach_number_based "
                    "FROM roster_versions ORDER BY roster_id"),
            (Rows{"1|NULL|backfill|3|2024-03-01 10:00:00|Hawks|NHL|{\"col2\":1}|suffix|hc1|ac1|1|0",
                  "2|NULL|backfill|0|2023-05-05 05:05:05|Owls|NULL|{}|prefix|hc|ac|1|0"}));
  // The join demands the link in both directions, so two rosters pointing at each other's version
  // would give 0 and not 2.
  EXPECT_EQ(value(c, "SELECT COUNT(*) FROM rosters r JOIN roster_versions v "
                     "ON v.id = r.current_version_id AND v.roster_id = r.id"),
            "2");
  // The roster's rows are counted but not copied, so a backfilled version can have a row_count of
  // 3 and no rows of its own. Code that reads such versions must not expect the two to agree.
  EXPECT_EQ(count(c, "roster_version_rows"), 0);
}

// The columns a version already had are kept as they were, and the name, league and coach code are
// filled from the roster it belongs to, here Hawks, NHL and hc9 for version 5.
TEST_F(Upgrade, From57VersionsKeepTheirIdsAndSnapshotTheirRoster) {
  auto &c = upgrade_from(57, R"(
    INSERT INTO rosters (id, name, league, coach_code) VALUES (1, 'Hawks', 'NHL', 'hc9');
    INSERT INTO roster_versions (id, roster_id, fingerprint, origin, row_count, created_at)
      VALUES (5, 1, 'f5', 'feed', 22, '2024-02-02 02:02:02'),
             (6, 99, 'f6', 'import', 3, '2024-03-03 03:03:03');
    INSERT INTO roster_version_rows (version_id, shortcode, full_name) VALUES (5, 'h1', 'Ann Lee');
    UPDATE rosters SET current_version_id = 5 WHERE id = 1;
  )");
  // Version 6 names a roster that no longer exists: its snapshot stays empty.
  EXPECT_EQ(rows(c, "SELECT id, roster_id, fingerprint, origin, row_count, created_at, "
                    "roster_name, league, coach_code FROM roster_versions ORDER BY id"),
            (Rows{"5|1|f5|feed|22|2024-02-02 02:02:02|Hawks|NHL|hc9",
                  "6|99|f6|import|3|2024-03-03 03:03:03|NULL|NULL|NULL"}));
  // The version's row and the roster's current_version_id both name id 5, so the rebuild has to
  // keep the ids or these links would lead elsewhere.
  EXPECT_EQ(rows(c, "SELECT version_id, shortcode FROM roster_version_rows"), Rows{"5|h1"});
  EXPECT_EQ(value(c, "SELECT current_version_id FROM rosters"), "5");
  // The rebuilt table keeps counting where the old one stood.
  exec(c, "DELETE FROM roster_versions WHERE id = 6; INSERT INTO roster_versions (roster_id) "
          "VALUES (1)");
  // Version 6 is deleted first, leaving 5 as the highest id; the new row still gets 7, so an id
  // once given out does not come back.
  EXPECT_EQ(value(c, "SELECT MAX(id) FROM roster_versions"), "7");
}

TEST_F(Upgrade, From58TagsAreRebuiltAndOutliveTheirRoster) {
  auto &c = upgrade_from(58, R"(
    INSERT INTO rosters (id, name) VALUES (1, 'Hawks');
    INSERT INTO roster_versions (id, roster_id, origin) VALUES (3, 1, 'feed');
    INSERT INTO photo_iptc_tags (id, file_path, tag_kind, roster_id, roster_code, subject_id,
                                 source, created_at, sort_order, roster_version_id, frozen_json)
      VALUES (8, '/p/a.jpg', 'csv_roster', 1, 'h7', NULL, 'quick_tag', '2024-01-01 00:00:00', 2,
              3, NULL),
             (9, '/p/a.jpg', 'common_code', NULL, 'ref', NULL, 'quick_tag',
              '2024-01-01 00:00:01', 3, NULL, '{"b":"Referee"}');
  )");
  // Eleven values were inserted and thirteen come back: the two columns at the end are new and
  // start as 0 and NULL. The frozen JSON of tag 9 passes through the rebuild unchanged.
  EXPECT_EQ(rows(c, "SELECT * FROM photo_iptc_tags ORDER BY id"),
            (Rows{"8|/p/a.jpg|csv_roster|1|h7|NULL|quick_tag|2024-01-01 00:00:00|2|3|NULL|0|NULL",
                  "9|/p/a.jpg|common_code|NULL|ref|NULL|quick_tag|2024-01-01 00:00:01|3|NULL|"
                  "{\"b\":\"Referee\"}|0|NULL"}));
  exec(c, "PRAGMA foreign_keys = ON; DELETE FROM rosters WHERE id = 1;");
  // Tag 8 loses the link to its roster but keeps the code h7, so it can still be read after the
  // roster is gone.
  EXPECT_EQ(rows(c, "SELECT id, roster_id, roster_code FROM photo_iptc_tags ORDER BY id"),
            (Rows{"8|NULL|h7", "9|NULL|ref"}));
  // The roster's version outlives it in the same way, with roster_id cleared and its id kept.
  EXPECT_EQ(rows(c, "SELECT id, roster_id FROM roster_versions"), Rows{"3|NULL"});
}

// 'detached_linecast' becomes 'linecast' and so equals the kind of roster C; the two cannot be
// told apart afterwards. Other kinds stay as they are.
TEST_F(Upgrade, From59DetachedFeedRostersAreFeedRostersAgain) {
  auto &c = upgrade_from(59, R"(
    INSERT INTO rosters (name, source_kind) VALUES
      ('A', 'detached_linecast'), ('B', 'tsv'), ('C', 'linecast'), ('D', 'blank');
  )");
  EXPECT_EQ(rows(c, "SELECT name, source_kind FROM rosters ORDER BY id"),
            (Rows{"A|linecast", "B|tsv", "C|linecast", "D|blank"}));
}

TEST_F(Upgrade, From60DestinationWatermarksBecomePresets) {
  auto &c = upgrade_from(60, R"(
    INSERT INTO ftp_destinations (id, name, host, watermark_image_path, watermark_position,
                                  watermark_opacity, watermark_scale_pct) VALUES
      (1, 'Blank', 'h1', '   ', 'center', 50, 10),
      (2, 'None', 'h2', NULL, 'top-left', 80, 20),
      (3, 'Agency', 'h3', '/wm/logo.png', 'top-right', 60, 15),
      (4, 'Press', 'h4', '/wm/press.jpg', 'bottom-right', 80, 20);
  )");
  // A destination gets a preset only if it has an image path with something in it: NULL and a path
  // of blanks count as none. The destination's id is put into the preset name, as in 'Agency
  // (#3)', which keeps the presets of two destinations with the same name apart.
  EXPECT_EQ(rows(c, "SELECT name, image_path, position, opacity, scale_pct FROM watermark_presets "
                    "ORDER BY id"),
            (Rows{"Agency (#3)|/wm/logo.png|top-right|60|15",
                  "Press (#4)|/wm/press.jpg|bottom-right|80|20"}));
  // The left join keeps destinations 1 and 2 in the result, so that their missing preset shows as
  // NULL instead of dropping the row.
  EXPECT_EQ(rows(c, "SELECT d.id, p.name FROM ftp_destinations d LEFT JOIN watermark_presets p "
                    "ON p.id = d.watermark_preset_id ORDER BY d.id"),
            (Rows{"1|NULL", "2|NULL", "3|Agency (#3)", "4|Press (#4)"}));
  // The old column still holds its value after the upgrade; the path is copied into the preset,
  // not moved.
  EXPECT_EQ(value(c, "SELECT watermark_image_path FROM ftp_destinations WHERE id = 3"),
            "/wm/logo.png");
}

TEST_F(Upgrade, From62FeedRowsGetTheirValuesAsFeedBaseline) {
  auto &c = upgrade_from(62, R"(
    INSERT INTO rosters (id, name, source_kind) VALUES (1, 'Feed', 'linecast'), (2, 'File', 'tsv');
    INSERT INTO roster_rows (id, roster_id, shortcode, first_name, last_name, full_name, jersey,
                             position, team, is_common_code, feed_json) VALUES
      (1, 1, 'h7', NULL, 'Lee', 'Lee', '7', 'C', 'Hawks', 0, NULL),
      (2, 1, 'ref', NULL, NULL, 'Referee', NULL, NULL, NULL, 1, NULL),
      (3, 2, 'h8', 'Bo', 'Dee', 'Bo Dee', '8', NULL, NULL, 0, NULL),
      (4, 1, 'h9', 'Cy', 'Fox', 'Cy Fox', '9', NULL, NULL, 0, '{"kept":true}');
  )");
  // Only row 1 qualifies. Row 2 is a common code, row 3 belongs to a roster that is not from a
  // feed, and row 4 already has a baseline, which must not be overwritten. A missing first name is
  // written as an empty string, not as null, and the shortcode and full name are left out.
  EXPECT_EQ(rows(c, "SELECT id, feed_json FROM roster_rows ORDER BY id"),
            (Rows{"1|{\"first_name\":\"\",\"last_name\":\"Lee\",\"jersey\":\"7\",\"position\":"
                  "\"C\",\"team\":\"Hawks\"}",
                  "2|NULL", "3|NULL", "4|{\"kept\":true}"}));
}

// The repair depends on the automatic threshold being exactly the text '0.85'. In the first case
// all three values change. In the second, 0.40 and 0.20 differ from the old seeds and stay,
// although the automatic threshold itself is replaced. '0.80' leaves everything alone, and so does
// '0.850', which is the same number but different text.
TEST_F(Upgrade, From63OldThresholdSeedsAreRepairedOnlyUnderTheOldAutoThreshold) {
  struct Case {
    const char *autostamp;
    const char *match;
    const char *floor;
    Rows expected; // auto_stamp_threshold, candidate_noise_floor, match_threshold
  } cases[] = {
      {"0.85",
       "0.65",
       "0.30",
       {"auto_stamp_threshold|0.35", "candidate_noise_floor|0.25", "match_threshold|0.25"}},
      {"0.85",
       "0.40",
       "0.20",
       {"auto_stamp_threshold|0.35", "candidate_noise_floor|0.20", "match_threshold|0.40"}},
      {"0.80",
       "0.65",
       "0.30",
       {"auto_stamp_threshold|0.80", "candidate_noise_floor|0.30", "match_threshold|0.65"}},
      {"0.850",
       "0.65",
       "0.30",
       {"auto_stamp_threshold|0.850", "candidate_noise_floor|0.30", "match_threshold|0.65"}},
  };
  for (const auto &cs : cases) {
    TempDir dir;
    db::Connection c = open_at_version(dir / "db", 63);
    // The settings rows already exist at version 63, so they are updated, not inserted. The values
    // are quoted to keep them as text; as numbers, 0.85 and 0.850 would be the same.
    exec(c, fmt::format("UPDATE settings SET value = '{}' WHERE key = 'auto_stamp_threshold';"
                        "UPDATE settings SET value = '{}' WHERE key = 'match_threshold';"
                        "UPDATE settings SET value = '{}' WHERE key = 'candidate_noise_floor';",
                        cs.autostamp, cs.match, cs.floor));
    migrate_to_latest(c);
    EXPECT_EQ(rows(c, "SELECT key, value FROM settings WHERE key IN ('auto_stamp_threshold', "
                      "'match_threshold', 'candidate_noise_floor') ORDER BY key"),
              cs.expected)
        << cs.autostamp << " " << cs.match << " " << cs.floor;
  }
}

TEST_F(Upgrade, From6AChangedNoiseFloorSurvivesTheLaterSeed) {
  auto &c =
      upgrade_from(6, "UPDATE settings SET value = '0.42' WHERE key = 'candidate_noise_floor'");
  // A later batch seeds this key again; it has to leave an existing value alone, or the user's
  // 0.42 would fall back to a default.
  EXPECT_EQ(value(c, "SELECT value FROM settings WHERE key = 'candidate_noise_floor'"), "0.42");
}

TEST_F(Upgrade, From71CatalogRootsComeFromTheTopFoldersOfCataloguedFiles) {
  auto &c = upgrade_from(71, R"(
    INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'U1', 'Card'), (2, 'U2', 'Backup');
    INSERT INTO cat_assets (id, content_hash) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e');
    INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES
      (1, 1, '2024/Game/a.jpg', 'a.jpg'), (2, 1, '2024/b.jpg', 'b.jpg'),
      (3, 1, 'c.jpg', 'c.jpg'), (4, 1, 'Other/d.jpg', 'd.jpg'), (5, 2, '2024/e.jpg', 'e.jpg');
  )");
  // The root is the first folder of the path, once per volume: '2024/Game/a.jpg' and '2024/b.jpg'
  // give one root 2024 on volume 1, and volume 2 gets its own. A file at the top of the volume,
  // like c.jpg, gives a root whose path and label are empty strings, not NULL.
  EXPECT_EQ(
      rows(c, "SELECT volume_id, rel_path, label FROM cat_roots ORDER BY volume_id, rel_path"),
      (Rows{"1||", "1|2024|2024", "1|Other|Other", "2|2024|2024"}));
}

TEST_F(Upgrade, From76SecureDestinationsUseFtps) {
  auto &c = upgrade_from(76, R"(
    INSERT INTO ftp_destinations (id, name, host, secure) VALUES (1, 'A', 'h', 1), (2, 'B', 'h', 0);
  )");
  // The yes-or-no flag turns into a named transport: 1 becomes 'ftps' and 0 becomes 'ftp'.
  EXPECT_EQ(rows(c, "SELECT id, transport FROM ftp_destinations ORDER BY id"),
            (Rows{"1|ftps", "2|ftp"}));
}

TEST_F(Upgrade, From81TheLedgerIsBackfilledFromThePhotoIndex) {
  auto &c = upgrade_from(81, R"(
    INSERT INTO photo_index (file_path, mtime, file_size, capture_at, indexed_at, preserved_name_lc)
      VALUES ('/p/IMG_0001.CR3', 1, 10, 1000000000, '2024-04-04 04:04:04', 'img_0001.cr3'),
             ('/p/b.cr3', 1, 10, 1000000001, '2024-04-04 04:04:05', NULL),
             ('/p/c.cr3', 1, 10, 1000000002, '2024-04-04 04:04:06', ''),
             ('/p/d.cr3', 1, 10, NULL, '2024-04-04 04:04:07', 'd.cr3');
  )");
  // Of four photos only the first can be given a key, which needs both a preserved name and a
  // capture time: the others have a NULL name, an empty name or no capture time. The key contains
  // "|" itself, so this line cannot be split back into its columns. The ledger time is taken from
  // indexed_at.
  EXPECT_EQ(rows(c, "SELECT * FROM ingest_ledger"),
            Rows{"1|img_0001.cr3|1000000000||/p/IMG_0001.CR3|NULL|NULL|NULL|2024-04-04 04:04:04|"
                 "NULL|1"});
}

TEST_F(Upgrade, From84FolderSequencesContinueAfterWhatWasSent) {
  auto &c = upgrade_from(84, R"(
    INSERT INTO ftp_destinations (id, name, host, remote_path, filename_pattern,
                                  filename_seq_start, filename_seq_mode) VALUES
      (1, 'Manual', 'h', '/Out/', 'game_{seq:4}', 1, 'manual'),
      (2, 'Root', 'h', ' / ', 'x_{SEQ}', 5, 'manual'),
      (3, 'Continue', 'h', '/out', 'x_{seq}', 1, 'continue'),
      (4, 'Tokens', 'h', '/{date}', 'x_{seq}', 1, 'manual'),
      (5, 'NoSends', 'h', '/out', 'x_{seq}', 1, 'manual'),
      (6, 'NoSeq', 'h', '/out', 'x_{name}', 1, 'manual');
    INSERT INTO ftp_sends (destination_id, destination_name, destination_host, file_count) VALUES
      (1, 'Manual', 'h', 10), (1, 'Manual', 'h', 25), (2, 'Root', 'h', 3), (3, 'C', 'h', 4),
      (4, 'T', 'h', 4), (6, 'N', 'h', 4);
  )");
  // Destination 1 starts at 1 and has sends of 10 and 25 files: the result is 1 + 25 = 26, not 36,
  // so sends are not added up. Destination 2 gives 5 + 3 = 8. Folders are stored trimmed, in lower
  // case and without a closing slash, except for the root. The others get no row: 3 is not in
  // manual mode, 4 has a token in its folder, 5 has no sends and 6 has no sequence in its pattern.
  EXPECT_EQ(rows(c, "SELECT destination_id, remote_dir, next_seq FROM ftp_folder_seq ORDER BY 1"),
            (Rows{"1|/out|26", "2|/|8"}));
}

// The rows indexed before the trigram index existed are found through it, and
// the triggers keep it in step from then on.
TEST_F(Upgrade, From93IndexedPhotosAreFoundByTheirTrigrams) {
  auto &c = upgrade_from(93, R"(
    INSERT INTO photo_index (file_path, mtime, file_size, persons_lc, keywords_lc) VALUES
      ('/p/a.jpg', 1, 1, 'élodie martin', 'finals'), ('/p/b.jpg', 2, 1, NULL, 'semi finals'),
      ('/p/c.jpg', 3, 1, 'ann lee', NULL);
  )");
  // The inner query sorts before group_concat joins, which gives a stable order to compare. The
  // expression is placed between single quotes as it is, so it must not contain one. Without a
  // match group_concat yields NULL, which value returns as the word "NULL".
  auto match = [&](std::string_view expr) {
    return value(c, fmt::format("SELECT group_concat(file_path) FROM (SELECT p.file_path FROM photo_index_fts f JOIN "
      "photo_index p ON p.rowid = f.rowid WHERE photo_index_fts MATCH '{}' ORDER BY 1)",
                                expr));
  };
  EXPECT_EQ(match("\"finals\""), "/p/a.jpg,/p/b.jpg");
  // The column prefix limits the search to the persons, and the accented letter has to match as it
  // was stored.
  EXPECT_EQ(match("persons_lc : \"élodie\""), "/p/a.jpg");
  exec(c, "UPDATE photo_index SET keywords_lc = 'relay' WHERE file_path = '/p/b.jpg'; "
          "DELETE FROM photo_index WHERE file_path = '/p/a.jpg'");
  // One of the two hits was changed and the other deleted, so both the update and the delete have
  // to take old trigrams out of the index.
  EXPECT_EQ(match("\"finals\""), "NULL");
  EXPECT_EQ(match("\"relay\""), "/p/b.jpg");
  // This insert is an FTS5 command and stores nothing. The rank of 1 makes it compare the index
  // with the table it was built from, and a mismatch raises an error that fails the test.
  exec(c, "INSERT INTO photo_index_fts(photo_index_fts, rank) VALUES ('integrity-check', 1)");
}

// The catalog's assets and file names from before the trigram sets existed are found through
// them, the triggers keep them in step from then on, and one drive's assets are read from
// the drive's index alone.
TEST_F(Upgrade, From94CatalogTextsAndFileNamesAreFoundByTheirTrigrams) {
  auto& c = upgrade_from(94, R"(
    INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'U1', 'CARD'), (2, 'U2', 'WORK');
    INSERT INTO cat_assets (id, content_hash, caption, people) VALUES
      (1, 'h1', 'Okafor scores', NULL), (2, 'h2', NULL, '["Ana Okafor"]'), (3, 'h3', NULL, NULL);
    INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES
      (1, 1, 'a/IMG_0001.NEF', 'IMG_0001.NEF'), (3, 2, 'b/IMG_0002.JPG', 'IMG_0002.JPG');
  )");
  auto assets = [&](std::string_view expr) {
    return value(c, fmt::format("SELECT group_concat(rowid) FROM (SELECT rowid FROM "
                                "cat_assets_fts WHERE cat_assets_fts MATCH '{}' ORDER BY 1)",
                                expr));
  };
  auto files = [&](std::string_view expr) {
    return value(c, fmt::format("SELECT group_concat(filename) FROM (SELECT i.filename FROM "
                                "cat_file_names_fts f JOIN cat_file_instances i ON i.id = "
                                "f.rowid WHERE cat_file_names_fts MATCH '{}' ORDER BY 1)",
                                expr));
  };
  // Each term is three characters long and thus one trigram; both occur in "Okafor", in the
  // caption of asset 1 and in the people of asset 2. Case does not matter to the tokenizer.
  EXPECT_EQ(assets("\"oka\" AND \"for\""), "1,2");
  // Both files contain "img", but only IMG_0002 contains "002"; IMG_0001 has "000" and "001".
  EXPECT_EQ(files("\"img\" AND \"002\""), "IMG_0002.JPG");
  // The file instance goes before its asset, because it refers to it.
  exec(c, "UPDATE cat_assets SET caption = 'Berg' WHERE id = 1; "
          "DELETE FROM cat_file_instances WHERE asset_id = 3; DELETE FROM cat_assets WHERE id = 3");
  EXPECT_EQ(assets("\"oka\""), "2");
  // The new caption has to be findable and the old one gone, so an update must both remove and add
  // trigrams.
  EXPECT_EQ(assets("\"ber\""), "1");
  EXPECT_EQ(files("\"img\""), "IMG_0001.NEF");
  // FTS5 takes commands through a column named after the table itself, hence the name twice in the
  // statement.
  for (const char* t : {"cat_assets_fts", "cat_file_names_fts"})
    exec(c, fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", t));
  const Rows plan =
      rows(c, "EXPLAIN QUERY PLAN SELECT asset_id FROM cat_file_instances WHERE volume_id = 2");
  // A single step means that there is no separate lookup or sort. The covering index holds
  // volume_id and asset_id, so the table's own rows are not read.
  ASSERT_EQ(plan.size(), 1u);
  // A plan row also carries step numbers in front of the description, so the text is searched for,
  // not compared whole.
  EXPECT_NE(plan[0].find("COVERING INDEX idx_cat_instances_volume_asset (volume_id=?)"),
            std::string::npos)
      << plan[0];
}

// From 96 each moved path is in fewer indexes: the tags' index on the path alone goes, and the
// ledger's unique pair leads with the path beside an index of the frame key alone. Every row
// stays, the pair stays unique (an upsert still names it), and each lookup reads an index.
TEST_F(Upgrade, From95TagAndLedgerRowsStayAndEachLookupKeepsAnIndex) {
  auto& c = upgrade_from(95, R"(
    INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code, sort_order) VALUES
      ('/p/a.jpg', 'csv_roster', '7', 2), ('/p/a.jpg', 'common_code', 'ref', 1),
      ('/p/b.jpg', 'csv_roster', '9', 1);
    INSERT INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid) VALUES
      ('img_1.cr3|10|5', '/p/x/a.cr3', 'U1'), ('img_1.cr3|10|5', '/p/a.cr3', 'U2'),
      ('img_2.cr3|11|6', '/p/b.cr3', NULL);
  )");
  EXPECT_EQ(rows(c, "SELECT id, file_path, tag_kind, roster_code FROM photo_iptc_tags ORDER BY id"),
            (Rows{"1|/p/a.jpg|csv_roster|7", "2|/p/a.jpg|common_code|ref",
                  "3|/p/b.jpg|csv_roster|9"}));
  EXPECT_EQ(rows(c, "SELECT id, frame_key, dest_path, dest_volume_uuid FROM ingest_ledger "
                    "ORDER BY id"),
            (Rows{"1|img_1.cr3|10|5|/p/x/a.cr3|U1", "2|img_1.cr3|10|5|/p/a.cr3|U2",
                  "3|img_2.cr3|11|6|/p/b.cr3|NULL"}));
  // '/p/a.cr3' sorts before '/p/x/a.cr3', so id 2 comes first; the order follows the path and not
  // the insertion.
  EXPECT_EQ(rows(c, "SELECT id FROM ingest_ledger WHERE frame_key = 'img_1.cr3|10|5' "
                    "ORDER BY dest_path"),
            (Rows{"2", "1"}));
  // Row 3 already holds this pair of key and path, so without a conflict clause the insert must
  // fail.
  EXPECT_THROW(exec(c, "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES "
                       "('img_2.cr3|11|6', '/p/b.cr3')"),
               db::Error);
  // SQLite accepts this conflict target only if a unique index covers exactly these two columns.
  // Their order does not matter, so the statement works although the index leads with the path.
  exec(c, "INSERT INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid) VALUES "
          "('img_2.cr3|11|6', '/p/b.cr3', 'U3') ON CONFLICT (frame_key, dest_path) DO UPDATE "
          "SET dest_volume_uuid = excluded.dest_volume_uuid");
  // One entry with id 3 shows that the row was updated in place. A volume left NULL would make the
  // joined text NULL, and group_concat would skip it.
  EXPECT_EQ(value(c, "SELECT group_concat(id || ':' || dest_volume_uuid) FROM ingest_ledger "
                     "WHERE frame_key = 'img_2.cr3|11|6'"),
            "3:U3");

  // The plan text is a fragment that starts at "INDEX", so it matches a covering index too. The
  // ranges from '/p/' up to '/p0' take in each path below '/p/', since '0' is the character right
  // after '/'.
  struct Lookup {
    const char* sql;
    const char* plan;
  } lookups[] = {
      {"SELECT id FROM ingest_ledger WHERE frame_key = 'k' ORDER BY dest_path",
       "INDEX idx_ingest_ledger_frame (frame_key=?)"},
      {"DELETE FROM ingest_ledger WHERE dest_path = '/p/b.cr3' AND frame_key <> 'k'",
       "INDEX uq_ingest_ledger_dest_frame (dest_path=?)"},
      {"SELECT rowid FROM ingest_ledger WHERE dest_path >= '/p/' AND dest_path < '/p0'",
       "INDEX uq_ingest_ledger_dest_frame (dest_path>? AND dest_path<?)"},
      {"SELECT * FROM photo_iptc_tags WHERE file_path = '/p/a.jpg' ORDER BY sort_order, id",
       "INDEX idx_photo_iptc_tags_unique (file_path=?)"},
      {"SELECT rowid FROM photo_iptc_tags WHERE file_path >= '/p/' AND file_path < '/p0'",
       "INDEX idx_photo_iptc_tags_unique (file_path>? AND file_path<?)"},
  };
  for (const Lookup& l : lookups) {
    // EXPLAIN QUERY PLAN only describes a statement, so the DELETE among the lookups removes
    // nothing and the key 'k' need not exist.
    const Rows plan = rows(c, std::string("EXPLAIN QUERY PLAN ") + l.sql);
    ASSERT_FALSE(plan.empty()) << l.sql;
    // Only the first step is checked, the one that finds the rows; a sort that follows it, as
    // ORDER BY sort_order may need, is allowed.
    EXPECT_NE(plan[0].find(l.plan), std::string::npos) << l.sql << "\n" << plan[0];
  }
}

} // namespace
} // namespace lumora::testing
