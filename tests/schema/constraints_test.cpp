// What the schema's foreign keys, unique indexes, CHECKs and collations do once
// the pool enforces them, and the settings a new database starts with.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "db/pool.hpp"
#include "schema_support.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {

using Rows = std::vector<std::string>;

// People, a job with photos and faces, a roster with a version, a destination and a
// catalog volume: enough rows that every delete below has children to act on.
constexpr const char *kFixture = R"(
  INSERT INTO organizations (id, name) VALUES (1, 'Club'), (2, 'Other');
  INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'Varsity'), (2, 1, 'JV');
  INSERT INTO subcategories (id, category_id, name) VALUES (1, 1, 'Boys'), (2, 2, 'Girls');
  INSERT INTO subjects (id, external_id, display_name, organization_id, category_id, subcategory_id)
    VALUES (1, 'P1', 'Ann Lee', 1, 1, 1), (2, 'P2', 'Bo Dee', 1, 2, 2), (3, 'P3', 'Cy Fox', 2, NULL, NULL);
  INSERT INTO cloud_teams (subcategory_id, organization_id, cloud_category_id, cloud_subcategory_id)
    VALUES (1, 1, 'cc1', 'cs1'), (2, 1, 'cc2', 'cs2');
  INSERT INTO cloud_people (subject_id, organization_id, cloud_person_id) VALUES (1, 1, 'cp1');
  INSERT INTO face_embeddings (id, subject_id, embedding) VALUES (1, 1, x'00'), (2, 2, x'00');
  INSERT INTO aws_face_mappings (aws_face_id, aws_external_id, subject_id) VALUES ('f1', 'u1', 1);
  INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Game', 1), (2, 'J2', 'Practice', 2);
  INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 255), (1, 2, 65280);
  INSERT INTO job_photos (id, job_id, file_path, detected_subject_id) VALUES
    (1, 1, '/g/a.jpg', 1), (2, 1, '/g/b.jpg', 2), (3, 2, '/p/c.jpg', 3);
  INSERT INTO photo_subjects (photo_id, subject_id) VALUES (1, 1), (2, 2), (3, 3);
  INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,
                               matched_subject_id, aws_person_subject_id)
    VALUES (1, 1, 0, 0, 1, 1, x'00', 1, 1), (2, 2, 0, 0, 1, 1, x'00', 2, NULL),
           (3, 3, 0, 0, 1, 1, x'00', 3, NULL);
  INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES
    (1, 'Ann Lee', 1), (3, 'Cy Fox', 3);
  INSERT INTO category_color_samples (id, category_id, color_rgb, face_detection_id) VALUES
    (1, 1, 255, 1), (2, 2, 65280, 3);
  INSERT INTO match_shadow_log (job_id, photo_id, detection_id) VALUES (1, 1, 1);
  INSERT INTO photo_iptc_tags (id, file_path, tag_kind, subject_id) VALUES
    (1, '/g/a.jpg', 'tagwise_subject', 1), (2, '/g/b.jpg', 'tagwise_subject', 2);

  INSERT INTO roster_templates (id, name) VALUES (1, 'Hockey');
  INSERT INTO rosters (id, name, template_id) VALUES (1, 'Hawks', 1), (2, 'Owls', NULL);
  INSERT INTO roster_versions (id, roster_id, origin) VALUES (1, 1, 'feed'), (2, 2, 'feed');
  UPDATE rosters SET current_version_id = id;
  INSERT INTO roster_version_rows (version_id, shortcode, full_name) VALUES (1, 'h1', 'Ann Lee');
  INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (1, 'h1', 'Ann Lee'), (2, 'o1', 'Bo Dee');
  INSERT INTO roster_team_settings (roster_id, team_name) VALUES (1, 'Hawks');
  INSERT INTO roster_code_sets (id, name) VALUES (1, 'Basics');
  INSERT INTO roster_code_set_rows (set_id, code) VALUES (1, 'ref');
  INSERT INTO roster_code_set_assignments (roster_id, set_id) VALUES (1, 1);
  INSERT INTO template_code_set_assignments (template_id, set_id) VALUES (1, 1);
  INSERT INTO tagwise_code_set_bindings (scope_kind, scope_id, set_id) VALUES ('category', 1, 1);
  INSERT INTO folder_roster_bindings (folder_path, roster_id, version_id, template_id)
    VALUES ('/g', 1, 1, 1), ('/o', 2, NULL, NULL);
  INSERT INTO folder_template_defaults (folder_path, template_id) VALUES ('/g', 1);
  INSERT INTO photo_iptc_tags (id, file_path, tag_kind, roster_id, roster_code, roster_version_id)
    VALUES (3, '/g/a.jpg', 'csv_roster', 1, 'h1', 1);

  INSERT INTO watermark_presets (id, name, image_path) VALUES (1, 'Logo', '/wm/logo.png');
  INSERT INTO ftp_destinations (id, name, host, watermark_preset_id) VALUES (1, 'Agency', 'ftp.example', 1);
  INSERT INTO ftp_sends (id, destination_id, destination_name, destination_host) VALUES (1, 1, 'Agency', 'ftp.example');
  INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES (1, '/out', 26);

  INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'U1', 'Card');
  INSERT INTO cat_roots (volume_id, rel_path, label) VALUES (1, '', 'Card');
  INSERT INTO cat_assets (id, content_hash) VALUES (1, 'h1'), (2, 'h2');
  INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES
    (1, 1, 'a.jpg', 'a.jpg'), (2, 1, 'b.jpg', 'b.jpg');
  INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (1, 'thumb', '/d/1.jpg'), (2, 'thumb', '/d/2.jpg');
  INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value) VALUES (1, 'title', 'Title', 'XMP-dc:Title', 'T');
)";

// Gives each test its own database file filled with kFixture. GoogleTest builds a new fixture
// object per test, so one test's deletes cannot change the rows another one counts.
class Constraints : public ::testing::Test {
protected:
  // The order matters: the pool must exist before a writer can be taken from it, and conn() works
  // only once writer_ is filled.
  void SetUp() override {
    pool_ = db::DbPool::open(dir_ / "lumora-local.db");
    writer_.emplace(pool_->writer());
    // The script inserts parents before children, because foreign keys are already enforced.
    // Rosters and versions refer to each other, so rosters go in without a current version and an
    // UPDATE fills it afterwards; setting it to the roster's own id works only because roster 1
    // has version 1 and roster 2 has version 2.
    exec(conn(), kFixture);
  }
  // The connection belongs to the writer, so the reference must not be kept beyond the test body.
  db::Connection &conn() { return writer_->conn(); }

  // Declared first so that it is destroyed last: members go in reverse order, and the pool has a
  // database file open inside this directory.
  TempDir dir_;
  std::unique_ptr<db::DbPool> pool_;
  std::optional<db::DbPool::Writer> writer_; // released before the pool goes
};

// Deletes category 1, which has subcategory 1 below it, and checks both levels. The row with id 2
// in each table belongs to category 2 and shows that the delete reaches no further.
TEST_F(Constraints, DeletingACategoryClearsItsSubjectsAndRemovesItsTeams) {
  auto &c = conn();
  exec(c, "DELETE FROM categories WHERE id = 1");
  // Subject 1 loses both links by different routes. Its category_id is cleared by the key to
  // categories, and its subcategory_id by the key to subcategories once the cascade has removed
  // subcategory 1. Subject 3 had neither from the start.
  EXPECT_EQ(rows(c, "SELECT id, category_id, subcategory_id FROM subjects ORDER BY id"),
            (Rows{"1|NULL|NULL", "2|2|2", "3|NULL|NULL"}));
  EXPECT_EQ(rows(c, "SELECT id FROM subcategories"), Rows{"2"});
  // cloud_teams has no key to categories. Its row goes in a second step, through the subcategory
  // that the first cascade removed.
  EXPECT_EQ(rows(c, "SELECT subcategory_id FROM cloud_teams"), Rows{"2"});
  EXPECT_EQ(rows(c, "SELECT category_id FROM job_team_kit"), Rows{"2"});
  // Samples follow their category. Sample 2 belongs to category 2 and stays.
  EXPECT_EQ(rows(c, "SELECT id FROM category_color_samples"), Rows{"2"});
}

// Job 1 owns photos 1 and 2, and job 2 owns photo 3. The cascade runs from the job to its photos
// and from there to subjects, faces and caption names, so a 3 is what remains in each of those
// tables.
TEST_F(Constraints, DeletingAJobRemovesItsPhotosAndWhatHangsOffThem) {
  auto &c = conn();
  exec(c, "DELETE FROM jobs WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT id FROM job_photos"), Rows{"3"});
  EXPECT_EQ(rows(c, "SELECT photo_id FROM photo_subjects"), Rows{"3"});
  // Detections have no link to the job itself; 1 and 2 go because their photos went.
  EXPECT_EQ(rows(c, "SELECT id FROM face_detections"), Rows{"3"});
  EXPECT_EQ(rows(c, "SELECT photo_id FROM photo_iptc_persons"), Rows{"3"});
  // Both kit rows in the fixture are for job 1, so the table ends up empty even though their
  // categories still exist.
  EXPECT_EQ(count(c, "job_team_kit"), 0);
  // A colour sample outlives the face it came from; the trial log has no keys at all.
  EXPECT_EQ(rows(c, "SELECT id, face_detection_id FROM category_color_samples ORDER BY id"),
            (Rows{"1|NULL", "2|3"}));
  // The logged row still holds the numbers of a job, photo and detection that are gone. With no
  // foreign keys, neither a cascade nor a refusal touches it.
  EXPECT_EQ(count(c, "match_shadow_log"), 1);
}

// Separates two kinds of reference to a subject. Rows that exist only for the subject go with it,
// while photos, detections and caption names stay and have just the subject column cleared.
TEST_F(Constraints, DeletingASubjectRemovesItsReferencesAndClearsItsMatches) {
  auto &c = conn();
  exec(c, "DELETE FROM subjects WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT subject_id FROM face_embeddings"), Rows{"2"});
  // ORDER BY 1 sorts by the first result column, here subject_id, so the comparison does not
  // depend on the order SQLite happens to return rows in.
  EXPECT_EQ(rows(c, "SELECT subject_id FROM photo_subjects ORDER BY 1"), (Rows{"2", "3"}));
  EXPECT_EQ(count(c, "aws_face_mappings"), 0);
  EXPECT_EQ(count(c, "cloud_people"), 0);
  // The filter leaves out tag 3, a roster tag with no subject that this delete does not affect.
  // Tag 1 names subject 1 and goes; tag 2 names subject 2 and stays.
  EXPECT_EQ(rows(c, "SELECT id FROM photo_iptc_tags WHERE tag_kind = 'tagwise_subject'"),
            Rows{"2"});
  // Detection 1 names subject 1 in two separate columns, each with its own key. Reading both
  // proves that both are cleared and that the detection itself is still there.
  EXPECT_EQ(rows(c, "SELECT matched_subject_id, aws_person_subject_id FROM face_detections "
                    "WHERE id = 1"),
            Rows{"NULL|NULL"});
  // The photo must survive with an empty match, so the cell is read by photo id instead of
  // counting rows.
  EXPECT_EQ(value(c, "SELECT detected_subject_id FROM job_photos WHERE id = 1"), "NULL");
  EXPECT_EQ(value(c, "SELECT resolved_subject_id FROM photo_iptc_persons WHERE photo_id = 1"),
            "NULL");
}

// The key from job_assignments to subjects is RESTRICT, unlike the cascading and clearing keys in
// the previous test, so a single assignment blocks the delete.
TEST_F(Constraints, AnAssignedSubjectCannotBeDeleted) {
  auto &c = conn();
  exec(c, "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'E1')");
  // Only the added assignment makes the difference: the same statement succeeds on the plain
  // fixture in the test before this one.
  EXPECT_THROW(exec(c, "DELETE FROM subjects WHERE id = 1"), db::Error);
  // A refused statement is undone as a whole. Both embeddings must still be there, including the
  // one for subject 1 that a completed delete would have removed by cascade.
  EXPECT_EQ(count(c, "face_embeddings"), 2);
}

// Shows the refusal first, then the sequence a caller has to use: assignments first, then the
// organization, in one transaction.
TEST_F(Constraints, AnOrganizationWithAssignedSubjectsNeedsItsAssignmentsDeletedFirst) {
  auto &c = conn();
  // Refused even though the assignment's own job would go in the same delete.
  exec(c, "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'E1')");
  // Deleting the organization cascades to its subjects, and there the RESTRICT key from the
  // assignment stops the whole statement.
  EXPECT_THROW(exec(c, "DELETE FROM organizations WHERE id = 1"), db::Error);
  // These totals cover both organizations. Three subjects and two jobs mean the failed delete left
  // nothing half done.
  EXPECT_EQ(count(c, "subjects"), 3);
  EXPECT_EQ(count(c, "jobs"), 2);

  // A club subject assigned to the other organization's job goes too.
  exec(c, "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (2, 2, 'E2')");

  // Both halves of the OR are needed. Assignment E1 is found through job 1, but E2 links job 2 of
  // the other organization to subject 2 of this one, so only the subject half finds it. If E2
  // stayed, it would block the second delete. The transaction keeps the two deletes together.
  exec(c, R"(
    BEGIN;
    DELETE FROM job_assignments
      WHERE job_id IN (SELECT id FROM jobs WHERE organization_id = 1)
         OR subject_id IN (SELECT id FROM subjects WHERE organization_id = 1);
    DELETE FROM organizations WHERE id = 1;
    COMMIT;
  )");
  // Each of these tables held rows for organization 1 only, directly or through its subjects,
  // categories and jobs, so each must be empty. The table name is streamed into the failure
  // message because the loop shares one assertion.
  for (const char *t : {"categories", "subcategories", "cloud_teams", "cloud_people",
                        "job_team_kit", "aws_face_mappings", "job_assignments"}) {
    EXPECT_EQ(count(c, t), 0) << t;
  }
  // Subject 3, job 2 and photo 3 make up what the other organization owns, and they must come
  // through untouched.
  EXPECT_EQ(rows(c, "SELECT id FROM subjects"), Rows{"3"});
  EXPECT_EQ(rows(c, "SELECT id FROM jobs"), Rows{"2"});
  EXPECT_EQ(rows(c, "SELECT id FROM job_photos"), Rows{"3"});
  // The two embeddings belonged to subjects 1 and 2, both of organization 1. Subject 3 never had
  // one, so the expected list is empty.
  EXPECT_EQ(rows(c, "SELECT subject_id FROM face_embeddings"), Rows{});
  // Looks for leftover references over the whole database, which also covers tables not listed
  // above.
  EXPECT_TRUE(db::foreign_key_check(c).empty());
}

// Settings, current rows and bindings go with roster 1. Its version history and the tags made from
// it stay, with the link to the roster cleared, so tagged photos keep their source data.
TEST_F(Constraints, DeletingARosterKeepsItsVersionsAndTags) {
  auto &c = conn();
  exec(c, "DELETE FROM rosters WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT roster_id FROM roster_rows"), Rows{"2"});
  EXPECT_EQ(count(c, "roster_team_settings"), 0);
  EXPECT_EQ(count(c, "roster_code_set_assignments"), 0);
  // The binding of /g named roster 1 and goes. The binding of /o names roster 2 and stays.
  EXPECT_EQ(rows(c, "SELECT folder_path FROM folder_roster_bindings"), Rows{"/o"});
  // Version 1 stays without an owner. Any code that reads versions must therefore accept a NULL
  // roster_id.
  EXPECT_EQ(rows(c, "SELECT id, roster_id FROM roster_versions ORDER BY id"),
            (Rows{"1|NULL", "2|2"}));
  // The rows of a version hang off the version, not the roster, so they survive along with it.
  EXPECT_EQ(count(c, "roster_version_rows"), 1);
  // The tag loses its roster but still points to version 1, through which the stored row for its
  // code can be found.
  EXPECT_EQ(rows(c, "SELECT roster_id, roster_version_id FROM photo_iptc_tags WHERE id = 3"),
            Rows{"NULL|1"});
  // Only the assignment between roster and set was removed; the set itself can also be used by
  // templates and other scopes.
  EXPECT_EQ(count(c, "roster_code_sets"), 1);
}

// Clears the version from the roster, the folder binding and the tag, while all three rows stay.
// Only the version's own rows are deleted.
TEST_F(Constraints, DeletingAVersionUnpinsEverythingThatNamedIt) {
  auto &c = conn();
  exec(c, "DELETE FROM roster_versions WHERE id = 1");
  // This key closes the circle between rosters and versions. Clearing it, where a cascade would
  // delete the roster too, lets a current version be removed.
  EXPECT_EQ(value(c, "SELECT current_version_id FROM rosters WHERE id = 1"), "NULL");
  // A binding without a version is an ordinary state: the fixture's binding for /o starts out that
  // way.
  EXPECT_EQ(value(c, "SELECT version_id FROM folder_roster_bindings WHERE folder_path = '/g'"),
            "NULL");
  EXPECT_EQ(value(c, "SELECT roster_version_id FROM photo_iptc_tags WHERE id = 3"), "NULL");
  EXPECT_EQ(count(c, "roster_version_rows"), 0);
}

// Compares columns that look alike but behave differently. The template_id of a roster is a
// foreign key and is cleared; the template_id of a folder binding is a plain number.
TEST_F(Constraints, DeletingATemplateLeavesTheBindingsTemplateNumberAlone) {
  auto &c = conn();
  exec(c, "DELETE FROM roster_templates WHERE id = 1");
  EXPECT_EQ(value(c, "SELECT template_id FROM rosters WHERE id = 1"), "NULL");
  EXPECT_EQ(count(c, "template_code_set_assignments"), 0);
  // A folder default consists of little more than its template and the column is NOT NULL, so the
  // row is removed and not cleared.
  EXPECT_EQ(count(c, "folder_template_defaults"), 0);
  // No key covers this column, so it still reads 1 after template 1 is gone. Code that uses it has
  // to cope with a number that matches no template.
  EXPECT_EQ(value(c, "SELECT template_id FROM folder_roster_bindings WHERE folder_path = '/g'"),
            "1");
}

// Sets can be attached to rosters, templates and tagging scopes. The fixture has one of each for
// set 1, and all must go together with the set's rows.
TEST_F(Constraints, DeletingACodeSetRemovesItsRowsAndEveryBinding) {
  auto &c = conn();
  exec(c, "DELETE FROM roster_code_sets WHERE id = 1");
  for (const char *t : {"roster_code_set_rows", "roster_code_set_assignments",
                        "template_code_set_assignments", "tagwise_code_set_bindings"}) {
    // Adding the table name to the message tells which of the four failed.
    EXPECT_EQ(count(c, t), 0) << t;
  }
}

// Works in two steps: the preset goes first, while the destination still exists, to see its link
// cleared; then the destination goes, to see what is left of its log.
TEST_F(Constraints, DeletingADestinationKeepsItsSendLog) {
  auto &c = conn();
  exec(c, "DELETE FROM watermark_presets WHERE id = 1");
  // No WHERE is needed, as the fixture has a single destination. Reading a value at all also shows
  // that the destination survived.
  EXPECT_EQ(value(c, "SELECT watermark_preset_id FROM ftp_destinations"), "NULL");
  exec(c, "DELETE FROM ftp_destinations WHERE id = 1");
  // The send row carries its own copies of the name and host. Once destination_id is NULL, those
  // copies are all that says where the files went.
  EXPECT_EQ(rows(c, "SELECT destination_id, destination_name, destination_host FROM ftp_sends"),
            Rows{"NULL|Agency|ftp.example"});
  // The sequence numbers are kept per destination and remote folder, so they have no meaning
  // without the destination and cascade away.
  EXPECT_EQ(count(c, "ftp_folder_seq"), 0);
}

// File instances have two parents, an asset and a volume, and disappear with either one. Assets do
// not depend on a volume, which the first delete shows.
TEST_F(Constraints, DeletingAVolumeKeepsItsAssetsAndDeletingAnAssetRemovesItsFiles) {
  auto &c = conn();
  exec(c, "DELETE FROM cat_volumes WHERE id = 1");
  EXPECT_EQ(count(c, "cat_roots"), 0);
  EXPECT_EQ(count(c, "cat_file_instances"), 0);
  // Both assets lost their only file instance and still remain, so an asset without files is a
  // valid state.
  EXPECT_EQ(count(c, "cat_assets"), 2);
  EXPECT_EQ(count(c, "cat_derivatives"), 2);
  // By now the volume has already removed the instances, so this delete checks the other children:
  // derivatives and pending edits.
  exec(c, "DELETE FROM cat_assets WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT asset_id FROM cat_derivatives"), Rows{"2"});
  // The only pending edit belonged to asset 1.
  EXPECT_EQ(count(c, "cat_pending_edits"), 0);
}

// Covers the second parent of a file instance: here the volume stays and only the asset goes, so
// the instance can only have been removed through asset_id.
TEST_F(Constraints, AssetInstancesGoWithTheirAsset) {
  auto &c = conn();
  exec(c, "DELETE FROM cat_assets WHERE id = 2");
  EXPECT_EQ(rows(c, "SELECT asset_id FROM cat_file_instances"), Rows{"1"});
}

// A statement after some setup, and whether the table lets it through.
struct Rule {
  // Streamed into the failure message to identify the case.
  const char *what;
  // Runs first inside the same savepoint and has to succeed, as it is not wrapped in an
  // expectation. An empty string means the fixture rows are enough.
  const char *setup;
  // The one statement under test; its outcome is compared with accepted.
  const char *statement;
  // For false, the statement must throw db::Error; for true, it must not throw anything.
  bool accepted;
};

// Many cases lean on kFixture rows, so changing those can change an outcome. BASICS is refused
// because the fixture's Basics equals it under NOCASE, while logo is accepted next to Logo because
// preset names compare exactly. Pairs mark a limit from both sides, such as team_count 4 and 5.
// Empty team links count as 0 in the index on person IDs: a second P3 without a team gives (2, 0,
// 0, P3) again and is refused, although SQLite treats plain NULLs in a unique index as different.
constexpr Rule kRules[] = {
    {"template team_count 5", "", "INSERT INTO roster_templates (name, team_count) VALUES ('t', 5)",
     false},
    {"template team_count 4", "", "INSERT INTO roster_templates (name, team_count) VALUES ('t', 4)",
     true},
    {"template column_count 1", "",
     "INSERT INTO roster_templates (name, column_count) VALUES ('t', 1)", false},
    {"template column_count 7", "",
     "INSERT INTO roster_templates (name, column_count) VALUES ('t', 7)", false},
    {"template structure", "",
     "INSERT INTO roster_templates (name, shortcode_structure) VALUES ('t', 'middle')", false},
    {"roster column_count unchecked", "",
     "INSERT INTO rosters (name, column_count) VALUES ('r', 9)", true},
    {"roster source_kind", "", "INSERT INTO rosters (name, source_kind) VALUES ('r', 'csv')",
     false},
    {"code set source", "", "INSERT INTO roster_code_sets (name, source) VALUES ('s', 'cloud')",
     false},
    {"code set column_count 7", "",
     "INSERT INTO roster_code_sets (name, column_count) VALUES ('s', 7)", false},
    {"code set name case", "", "INSERT INTO roster_code_sets (name) VALUES ('BASICS')", false},
    {"shotmark set column_count 1", "",
     "INSERT INTO shotmark_sets (name, column_count) VALUES ('s', 1)", false},
    {"shotmark set name case", "INSERT INTO shotmark_sets (name) VALUES ('Bodies')",
     "INSERT INTO shotmark_sets (name) VALUES ('bodies')", false},
    {"shotmark value case",
     "INSERT INTO shotmark_sets (id, name) VALUES (9, 'S'); "
     "INSERT INTO shotmark_set_rows (set_id, key_index, match_value) VALUES (9, 0, 'Z9 #1')",
     "INSERT INTO shotmark_set_rows (set_id, key_index, match_value) VALUES (9, 0, 'z9 #1')",
     false},
    {"shotmark value other key",
     "INSERT INTO shotmark_sets (id, name) VALUES (9, 'S'); "
     "INSERT INTO shotmark_set_rows (set_id, key_index, match_value) VALUES (9, 0, 'Z9 #1')",
     "INSERT INTO shotmark_set_rows (set_id, key_index, match_value) VALUES (9, 1, 'z9 #1')", true},
    {"preset names keep case", "",
     "INSERT INTO watermark_presets (name, image_path) VALUES ('logo', '/x')", true},
    {"preset name twice", "",
     "INSERT INTO watermark_presets (name, image_path) VALUES ('Logo', '/x')", false},
    {"cloud client twice", "UPDATE organizations SET cloud_client_id = 'c1' WHERE id = 1",
     "UPDATE organizations SET cloud_client_id = 'c1' WHERE id = 2", false},
    {"cloud client NULLs", "", "INSERT INTO organizations (name) VALUES ('Third')", true},
    {"aws external id twice", "UPDATE subjects SET aws_external_id = 'u' WHERE id = 1",
     "UPDATE subjects SET aws_external_id = 'u' WHERE id = 2", false},
    {"person ID in another category", "",
     "INSERT INTO subjects (external_id, display_name, organization_id, category_id) VALUES ('P1', "
     "'x', 1, 2)",
     true},
    {"person ID in the same team", "",
     "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
     "subcategory_id) VALUES ('P1', 'x', 1, 1, 1)",
     false},
    {"person ID without team twice", "",
     "INSERT INTO subjects (external_id, display_name, organization_id) VALUES ('P3', 'x', 2)",
     false},
    {"same subject tagged twice", "",
     "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (1, 1)", false},
    {"common code twice",
     "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES ('/x.jpg', "
     "'common_code', 'ref')",
     "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES ('/x.jpg', "
     "'common_code', 'ref')",
     false},
    {"common code on another photo",
     "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES ('/x.jpg', "
     "'common_code', 'ref')",
     "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_code) VALUES ('/X.jpg', "
     "'common_code', 'ref')",
     true},
    {"subject tag twice", "",
     "INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id) VALUES ('/g/a.jpg', "
     "'tagwise_subject', 1)",
     false},
    {"subject rejected after tag", "",
     "INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id) VALUES ('/g/a.jpg', "
     "'rejected_subject', 1)",
     true},
    {"kit colour twice", "",
     "INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 255)", false},
    {"second kit colour", "",
     "INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 0)", true},
    {"ledger frame twice", "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('k', '/a')",
     "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('k', '/a')", false},
    {"ledger frame elsewhere",
     "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('k', '/a')",
     "INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('k', '/b')", true},
    {"paths differ in case", "INSERT INTO photo_ratings (file_path) VALUES ('/p/A.jpg')",
     "INSERT INTO photo_ratings (file_path) VALUES ('/p/a.jpg')", true},
    {"second pending edit of a field", "",
     "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value) VALUES (1, 'title', "
     "'Title', 'XMP-dc:Title', 'U')",
     false},
    {"second asset with one hash", "", "INSERT INTO cat_assets (content_hash) VALUES ('h1')",
     false},
    {"job photo without job", "", "INSERT INTO job_photos (job_id, file_path) VALUES (99, '/x')",
     false},
};

// One database for every case; each case runs inside a savepoint that is rolled back.
class Rules : public ::testing::TestWithParam<Rule> {
protected:
  // Runs once before the first case. Statics cannot rely on a fixture object's lifetime, so
  // release() hands the pool over as a raw pointer that TearDownTestSuite deletes. The local
  // writer ends with this function, leaving each case to take its own.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    pool_ = db::DbPool::open(*dir_ / "lumora-local.db").release();
    auto w = pool_->writer();
    exec(w.conn(), kFixture);
  }
  // The pool goes before the directory, as its database file lies inside it.
  static void TearDownTestSuite() {
    delete pool_;
    delete dir_;
  }
  // Static because GoogleTest creates a new Rules object for each case, while the database has to
  // last for all of them.
  static TempDir *dir_;
  static db::DbPool *pool_;
};
// Static members that are not inline need a definition outside the class. Both stay null until
// SetUpTestSuite runs.
TempDir *Rules::dir_ = nullptr;
db::DbPool *Rules::pool_ = nullptr;

// Runs one entry of kRules and leaves the shared database as it was, so the cases do not depend on
// their order. EXPECT is used where ASSERT would return early, so a mismatch still reaches the
// rollback at the end.
TEST_P(Rules, TableAcceptsOrRefuses) {
  const Rule &r = GetParam();
  auto w = pool_->writer();
  // Outside a transaction, a savepoint also starts one. A refused statement undoes only its own
  // work and leaves the savepoint open for the rollback below.
  exec(w.conn(), "SAVEPOINT rule_case");
  // Kept outside the expectations, so an error here is not mistaken for the refusal a case is
  // waiting for.
  exec(w.conn(), r.setup);
  if (r.accepted) {
    EXPECT_NO_THROW(exec(w.conn(), r.statement)) << r.what;
  } else {
    EXPECT_THROW(exec(w.conn(), r.statement), db::Error) << r.what;
  }
  // ROLLBACK TO undoes the setup and the statement but leaves the savepoint open. RELEASE then
  // closes it and ends the transaction, with no changes left to commit.
  exec(w.conn(), "ROLLBACK TO rule_case; RELEASE rule_case");
}

// Makes one test for each entry in kRules, so a new case needs only a new entry there.
INSTANTIATE_TEST_SUITE_P(Schema, Rules, ::testing::ValuesIn(kRules));

// Opens a database without kFixture, so any row in settings was put there by opening it.
TEST(Seeds, NewDatabaseHoldsExactlyTheSeededSettingsInOrder) {
  TempDir dir;
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  auto w = pool->writer();
  // The whole list is compared, so a missing, extra, changed or reordered setting fails. Sorting
  // by rowid gives insertion order here, which the text primary key would not. Values are stored
  // as text and must match exactly: 0.70 is not the same as 0.7.
  EXPECT_EQ(
      rows(w.conn(), "SELECT key, value FROM settings ORDER BY rowid"),
      (Rows{
          "default_stamp_templates|{\"version\":1,\"joiner\":\"; \",\"fields\":[{\"target\":"
          "\"UserComment\",\"template\":\"{event_id}\",\"enabled\":true},{\"target\":\"Keywords\","
          "\"template\":\"{person_name}, {team}, {organization}\",\"enabled\":true},{\"target\":"
          "\"Caption-Abstract\",\"template\":\"{person_name} - {team} - {shoot_date}\","
          "\"enabled\":false},{\"target\":\"PersonInImage\",\"template\":\"{person_name}\","
          "\"enabled\":true}]}",
          "match_threshold|0.25",
          "auto_stamp_threshold|0.35",
          "candidate_noise_floor|0.25",
          "auraface_confidence_level|low",
          "vps_base_url|https://api.lumora.example",
          "detect_status|idle",
          "detection_quality_threshold|0.70",
          "inference_mode|auto",
          "min_bbox_pct_of_largest|0.6",
          "blur_sensitivity|lenient",
          "voice_memo_transcribe|true",
      }));
}

} // namespace
} // namespace lumora::testing
