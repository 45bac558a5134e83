/*
 * Deletes rosters through the commands and checks what remains in the versions, the photo tags and
 * the dependent tables. The first test builds two versions, then edits a live row and the roster
 * record, so the state at deletion differs from what either version captured when it was minted.
 * The second deletes a roster that has no version. The third makes SQLite refuse the delete and
 * checks that the tag pins and the snapshot changes are undone with it.
 */
#include <string>

#include "rosters_fixture.hpp"

namespace lumora::rosters_test {
namespace {

using Delete = RosterTest;

// Differs from the creation defaults in the fields a version snapshot copies, so the checks can
// tell a refreshed snapshot from an older one.
json update_input(std::int64_t id) {
  return {{"id", id},
          {"name", "Varsity 2"},
          {"league", "NCAA"},
          {"teams_json", R"(["Hawks"])"},
          {"source_kind", "linecast"},
          {"source_file", nullptr},
          {"auto_update", false},
          {"column_count", 3},
          {"columns_config_json", R"({"b":"jersey"})"},
          {"shortcode_structure", "suffix"},
          {"shortcode_codes_json", R"(["x","y","",""])"},
          {"coach_code", "mgr"},
          {"staff_code", "st"},
          {"mlb_coach_position_based", false},
          {"mlb_coach_number_based", true}};
}

TEST_F(Delete, CurrentVersionKeepsWhatTheTagsNeed) {
  std::int64_t id = roster("Varsity");
  const std::string rid = std::to_string(id);
  ok("roster_team_settings_replace",
     {{"rosterId", id},
      {"settings",
       json::array(
           {{{"team_name", "Hawks"}, {"prefix", "h"}, {"suffix", ""}, {"sort_index", 0}}})}});
  std::int64_t v1 = replace(id, squad())["version_id"].get<std::int64_t>();
  json rows = squad();
  rows[0]["full_name"] = "Ann Leigh";
  std::int64_t v2 = replace(id, rows)["version_id"].get<std::int64_t>();
  // Row a7, third by sort_index, changes after v2 was minted. A single-row update mints no
  // version, so jersey 77 can reach v2 only if the delete copies the live rows into it.
  json edited = live(id)[2];
  edited["jersey"] = "77";
  ok("roster_rows_update", {{"input", edited}});
  const std::string s1 = std::to_string(v1);
  // Three tags tell the pinning cases apart: a csv_roster tag with no version, one already tied to
  // v1, and a common_code tag that must stay without a version.
  sql("INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, "
      "roster_version_id) VALUES "
      "('/p/untied.jpg', 'csv_roster', " +
      rid +
      ", 'h1', NULL), "
      "('/p/pinned.jpg', 'csv_roster', " +
      rid + ", 'h2', " + s1 +
      "), "
      "('/p/other.jpg', 'common_code', " +
      rid +
      ", 'h1', NULL);"
      "INSERT INTO folder_roster_bindings (folder_path, roster_id, version_id) VALUES "
      "('/shoot', " +
      rid + ", " + s1 + ");");
  // Renames the roster after both versions exist, so v2 shows Varsity 2 only if the delete
  // refreshes its snapshot.
  ok("rosters_update", {{"input", update_input(id)}});

  EXPECT_EQ(raw("rosters_delete", {{"id", id}}), "null");

  EXPECT_EQ(ok("rosters_list"), json::array());
  EXPECT_EQ(versions(id), json::array());
  json frozen = version(v2);
  EXPECT_TRUE(frozen["roster_id"].is_null());
  EXPECT_EQ(frozen["is_current"], false);
  json expected_snapshot{{"roster_name", "Varsity 2"},
                         {"league", "NCAA"},
                         {"columns_config_json", R"({"b":"jersey"})"},
                         {"shortcode_structure", "suffix"},
                         {"coach_code", "mgr"},
                         {"staff_code", "st"},
                         {"mlb_coach_position_based", false},
                         {"mlb_coach_number_based", true}};
  for (auto& [key, value] : expected_snapshot.items())
    EXPECT_EQ(frozen[key], value) << key;
  EXPECT_EQ(version(v1)["roster_name"], "Varsity"); // its own snapshot, taken when minted

  json last = version_rows(v2);
  EXPECT_EQ(column(last, "shortcode"), (std::vector<json>{"h1", "h2", "a7"}));
  // The frozen copies carry roster_id 0, since the roster they came from is gone.
  EXPECT_EQ(column(last, "roster_id"), std::vector<json>(3, 0));
  EXPECT_EQ(last[0]["full_name"], "Ann Leigh");
  EXPECT_EQ(last[2]["jersey"], "77");
  EXPECT_EQ(version_rows(v1).size(), 3u);

  // NULL reads as 0 here, so a tag without a version compares as a plain integer.
  auto tag_version = [&](const std::string& path) {
    return count("SELECT COALESCE(roster_version_id, 0) FROM photo_iptc_tags WHERE file_path = ?1",
                 {path});
  };
  EXPECT_EQ(tag_version("/p/untied.jpg"), v2);
  EXPECT_EQ(tag_version("/p/pinned.jpg"), v1);
  EXPECT_EQ(tag_version("/p/other.jpg"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE roster_id IS NULL"), 3);
  for (const char* table : {"folder_roster_bindings", "roster_team_settings", "roster_rows"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST_F(Delete, RosterWithoutVersionTouchesNoVersionAndUnknownIdIsNull) {
  std::int64_t id = roster();
  sql("INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code) VALUES "
      "('/p/1.jpg', 'csv_roster', " +
      std::to_string(id) + ", 'h1')");
  EXPECT_EQ(raw("rosters_delete", {{"id", id}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE roster_version_id IS NULL AND "
                  "roster_id IS NULL"),
            1);
  EXPECT_EQ(raw("rosters_delete", {{"id", id}}), "null");
}

TEST_F(Delete, FailedDeleteRollsBackThePinsAndTheSnapshot) {
  std::int64_t id = roster("Before");
  std::int64_t v1 = replace(id, squad())["version_id"].get<std::int64_t>();
  // The direct rename leaves v1 with the name Before, so a snapshot refresh that outlived the
  // rollback would show After. The trigger aborts the DELETE on rosters itself, and its message
  // becomes the error text of the command.
  sql("UPDATE rosters SET name = 'After';"
      "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code) VALUES "
      "('/p/1.jpg', 'csv_roster', " +
      std::to_string(id) +
      ", 'h1');"
      "CREATE TRIGGER refuse BEFORE DELETE ON rosters BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(err("rosters_delete", {{"id", id}}), "kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE roster_version_id IS NULL"), 1);
  EXPECT_EQ(version(v1)["roster_name"], "Before");
  // v1 is still the current version and has no stored rows of its own; a copy left behind by the
  // refused delete would show up here.
  EXPECT_EQ(version_rows(v1), json::array());
  EXPECT_EQ(get(id)["name"], "After");
}

} // namespace
} // namespace lumora::rosters_test
