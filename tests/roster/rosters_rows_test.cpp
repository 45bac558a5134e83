/*
 * Exercises the live rows of a roster: the order they are listed in, and updating or deleting one
 * row by its id. A single-row update replaces the whole record except for the roster, conf and
 * league, so fields left out of the input are cleared rather than kept. Neither command mints a
 * version, and an unknown id is answered with null, not an error.
 */
#include <string>

#include "rosters_fixture.hpp"

namespace lumora::rosters_test {
namespace {

using Rows = RosterTest;

TEST_F(Rows, ListedBySortIndexThenTeamThenNameIgnoringCase) {
  std::int64_t id = roster();
  // A null team sorts first, so n leads the rows with sort_index 0, followed by Hawks and then
  // both spellings of Owls. Row z comes last despite its null team, because sort_index 1 is
  // compared before the team.
  replace(id, json::array({row("z", "zed", {{"sort_index", 1}, {"team", nullptr}}),
                           row("b", "bob", {{"sort_index", 0}, {"team", "owls"}}),
                           row("a", "Amy", {{"sort_index", 0}, {"team", "Owls"}}),
                           row("c", "cat", {{"sort_index", 0}, {"team", "Hawks"}}),
                           row("n", "Nil", {{"sort_index", 0}, {"team", nullptr}})}));
  EXPECT_EQ(column(live(id), "shortcode"), (std::vector<json>{"n", "c", "a", "b", "z"}));
  EXPECT_EQ(live(999), json::array());
}

TEST_F(Rows, UpdateRewritesEveryFieldButRosterConfAndLeague) {
  std::int64_t id = roster();
  std::int64_t version = replace(id, json::array({row("h1", "Ann",
                                                      {{"conf", "East"},
                                                       {"league", "NCAA"},
                                                       {"is_common_code", true},
                                                       {"feed_json", "{}"}}),
                                                  row("h2", "Bo")}))["version_id"]
                             .get<std::int64_t>();
  json stored = live(id)[0];
  // Tries to change conf, league and roster_id, and leaves out is_common_code and feed_json, which
  // are set on the stored row.
  json input{{"id", stored["id"]}, {"shortcode", "h1"}, {"full_name", "Ann Lee"},
             {"prefix", "p"},      {"suffix", ""},      {"sort_index", 4},
             {"conf", "West"},     {"league", "NFL"},   {"roster_id", 77}};
  EXPECT_EQ(raw("roster_rows_update", {{"input", input}}), "null");
  // Index 1 now, since sort_index 4 moves the row behind h2, which has 0.
  json rewritten = live(id)[1];
  EXPECT_EQ(rewritten["id"], stored["id"]);
  EXPECT_EQ(rewritten["full_name"], "Ann Lee");
  EXPECT_EQ(rewritten["prefix"], "p");
  EXPECT_EQ(rewritten["conf"], "East");
  EXPECT_EQ(rewritten["league"], "NCAA");
  EXPECT_EQ(rewritten["roster_id"], id);
  EXPECT_EQ(rewritten["is_common_code"], false); // left out: a person row again
  EXPECT_TRUE(rewritten["feed_json"].is_null());

  // h2 already belongs to the other row of this roster, so the update fails and the row must stay
  // exactly as it was.
  input["shortcode"] = "h2";
  EXPECT_EQ(err("roster_rows_update", {{"input", input}}).rfind("UNIQUE constraint failed", 0), 0u);
  EXPECT_EQ(live(id)[1], rewritten);

  EXPECT_EQ(raw("roster_rows_delete", {{"id", stored["id"]}}), "null");
  EXPECT_EQ(column(live(id), "shortcode"), (std::vector<json>{"h2"}));
  EXPECT_EQ(raw("roster_rows_delete", {{"id", 999}}), "null");
  input["id"] = 999;
  EXPECT_EQ(raw("roster_rows_update", {{"input", input}}), "null");
  // Single-row changes mint nothing.
  EXPECT_EQ(versions(id).size(), 1u);
  EXPECT_EQ(get(id)["current_version_id"], version);
}

} // namespace
} // namespace lumora::rosters_test
