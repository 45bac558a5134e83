/*
 * Covers the per-team settings of a roster, which are written only as a whole list. A replace
 * drops the old list and inserts the new one in the given order, while listing sorts by sort_index
 * and then by name. Both steps succeed or fail together, so a refused list leaves the previous one
 * in place. The settings stand apart from the rows and versions of the roster.
 */
#include <string>

#include "rosters_fixture.hpp"

namespace lumora::rosters_test {
namespace {

using TeamSettings = RosterTest;

json setting(const std::string& team, std::int64_t sort_index, const std::string& prefix = "") {
  return {{"team_name", team}, {"prefix", prefix}, {"suffix", ""}, {"sort_index", sort_index}};
}

TEST_F(TeamSettings, ReplaceStoresTheListAsGivenAndListsBySortIndexThenName) {
  std::int64_t id = roster();
  std::int64_t version = replace(id, squad())["version_id"].get<std::int64_t>();
  json rows_before = live(id);
  ok("roster_team_settings_replace",
     {{"rosterId", id}, {"settings", json::array({setting("old", 0)})}});
  // Given out of order on purpose: beta and Alpha share sort_index 1 and are ordered by name,
  // while zeta with 5 comes first here and last in the listing. The setting named old must be
  // gone.
  json given = json::array({setting("zeta", 5), setting("beta", 1, "b"), setting("Alpha", 1)});
  EXPECT_EQ(raw("roster_team_settings_replace", {{"rosterId", id}, {"settings", given}}), "null");

  json list = ok("roster_team_settings_list", {{"rosterId", id}});
  EXPECT_EQ(column(list, "team_name"), (std::vector<json>{"Alpha", "beta", "zeta"}));
  EXPECT_EQ(column(list, "sort_index"), (std::vector<json>{1, 1, 5}));
  EXPECT_EQ(list[1]["prefix"], "b");
  // The list is sorted as Alpha, beta, zeta, so ids in insertion order must fall from its first
  // element to its last.
  EXPECT_EQ(list[0]["roster_id"], id);
  // Inserted in the given order: ids follow it.
  EXPECT_LT(list[2]["id"], list[1]["id"]);
  EXPECT_LT(list[1]["id"], list[0]["id"]);
  // Not versioned: rows and versions stay as they were.
  EXPECT_EQ(live(id), rows_before);
  EXPECT_EQ(get(id)["current_version_id"], version);
  EXPECT_EQ(versions(id).size(), 1u);

  // An empty list is valid input and clears the settings.
  ok("roster_team_settings_replace", {{"rosterId", id}, {"settings", json::array()}});
  EXPECT_EQ(ok("roster_team_settings_list", {{"rosterId", id}}), json::array());
  EXPECT_EQ(ok("roster_team_settings_list", {{"rosterId", 999}}), json::array());
}

TEST_F(TeamSettings, FailedReplaceKeepsThePreviousList) {
  std::int64_t id = roster();
  std::int64_t other = roster("Other");
  json previous = json::array({setting("Hawks", 0, "h"), setting("hawks", 1, "hh")});
  ok("roster_team_settings_replace", {{"rosterId", id}, {"settings", previous}});
  // The second roster holds the same team names, which shows that names need to be unique only
  // within one roster.
  ok("roster_team_settings_replace", {{"rosterId", other}, {"settings", previous}});
  json before = ok("roster_team_settings_list", {{"rosterId", id}});
  ASSERT_EQ(before.size(), 2u); // names that differ only in case are two teams

  struct Case {
    const char* what;
    std::int64_t roster_id;
    json settings;
    std::string error_prefix;
  } cases[] = {
      {"the same team twice", id, json::array({setting("Owls", 0), setting("Owls", 1)}),
       "UNIQUE constraint failed"},
      {"a roster that does not exist", 999, json::array({setting("Owls", 0)}),
       "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text =
        err("roster_team_settings_replace", {{"rosterId", c.roster_id}, {"settings", c.settings}});
    EXPECT_EQ(text.rfind(c.error_prefix, 0), 0u) << text;
    // Compares whole records, ids included, so deleting the old settings and inserting equal ones
    // again would not pass.
    EXPECT_EQ(ok("roster_team_settings_list", {{"rosterId", id}}), before);
    EXPECT_EQ(ok("roster_team_settings_list", {{"rosterId", other}}).size(), 2u);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_team_settings WHERE roster_id = 999"), 0);
  // An unknown roster with nothing to insert has nothing to refuse.
  EXPECT_EQ(raw("roster_team_settings_replace", {{"rosterId", 999}, {"settings", json::array()}}),
            "null");
}

} // namespace
} // namespace lumora::rosters_test
