/*
 * Checks the roster record itself: its keys and their order, the listing, and the commands that
 * archive a roster or mark it as imported or fetched. Each of those commands may touch only its
 * own columns, so the second test plants recognisable values through SQL and looks at which ones
 * change. Unknown ids are answered with null and create nothing.
 */
#include <string>

#include "rosters_fixture.hpp"

namespace lumora::rosters_test {
namespace {

using Rosters = RosterTest;

TEST_F(Rosters, RecordKeysAndListOrder) {
  // Created before Alpha, so a listing by id would put beta first and fail the order check below.
  std::int64_t beta = roster("beta");
  roster("Alpha");
  json r = get(beta);
  std::vector<std::string> keys;
  // Iteration follows the order in which the record's keys were written, so moving a field fails
  // this test just as removing one does.
  for (auto it = r.begin(); it != r.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "name",
                                            "template_id",
                                            "league",
                                            "teams_json",
                                            "source_kind",
                                            "source_file",
                                            "auto_update",
                                            "last_fetched_at",
                                            "column_count",
                                            "columns_config_json",
                                            "shortcode_structure",
                                            "shortcode_codes_json",
                                            "coach_code",
                                            "staff_code",
                                            "mlb_coach_position_based",
                                            "mlb_coach_number_based",
                                            "created_at",
                                            "updated_at",
                                            "row_count",
                                            "current_version_id",
                                            "archived_at"}));
  ok("rosters_set_archived", {{"id", beta}, {"archived", true}});
  json list = ok("rosters_list");
  EXPECT_EQ(column(list, "name"), (std::vector<json>{"Alpha", "beta"}));
  EXPECT_FALSE(list[1]["archived_at"].is_null()); // archived rosters are listed too
  replace(beta, squad());
  EXPECT_EQ(get(beta)["row_count"], 3);
  EXPECT_EQ(raw("rosters_get", {{"id", 999}}), "null");
}

TEST_F(Rosters, ArchiveAndMarkCommandsSetOnlyTheirColumns) {
  std::int64_t id = roster("R", {{"source_kind", "tsv"}});
  const std::string rid = std::to_string(id);
  // Reads the roster again on each call, so every check sees the state after the latest command.
  auto field = [&](const char* key) { return get(id)[key]; };

  // Clearing the archive date of a roster that was never archived is allowed and leaves it null.
  ok("rosters_set_archived", {{"id", id}, {"archived", false}});
  EXPECT_TRUE(field("archived_at").is_null());
  // An old date and the marker u make changes visible. Archiving again must replace the date, and
  // string comparison is enough for that because the format runs from year to second with fixed
  // widths. The marker must survive both archive calls.
  sql("UPDATE rosters SET archived_at = '2000-01-01 00:00:00', updated_at = 'u' WHERE id = " + rid);
  ok("rosters_set_archived", {{"id", id}, {"archived", true}});
  EXPECT_GT(field("archived_at").get<std::string>(), "2000-01-01 00:00:00");
  EXPECT_EQ(field("updated_at"), "u");
  ok("rosters_set_archived", {{"id", id}, {"archived", false}});
  EXPECT_TRUE(field("archived_at").is_null());

  // Marking as imported sets the fetch time and updated_at but keeps the kind tsv, while marking
  // as fetched also turns the kind into linecast.
  ok("rosters_mark_imported", {{"id", id}});
  EXPECT_EQ(field("source_kind"), "tsv");
  EXPECT_FALSE(field("last_fetched_at").is_null());
  EXPECT_NE(field("updated_at"), "u");
  ok("rosters_mark_fetched", {{"id", id}});
  EXPECT_EQ(field("source_kind"), "linecast");

  // One argument object serves all four commands; those that take only an id ignore the archived
  // key.
  for (const char* command :
       {"rosters_set_archived", "rosters_mark_fetched", "rosters_mark_imported", "rosters_delete"})
    EXPECT_EQ(raw(command, {{"id", 999}, {"archived", true}}), "null") << command;
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters"), 1);
}

} // namespace
} // namespace lumora::rosters_test
