// The linked Cloud teams commands: the listing (on a reader, with the running
// check's progress), following a team on or off, a check now with its maximum
// age, and linking picked teams after every id has been checked.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "commands/cloud_teams/cloud_teams.hpp"
#include "team_fixture.hpp"

namespace lumora {
namespace {

using namespace std::chrono_literals;

class TeamsCommands : public testing::TeamSyncTest {
protected:
  TeamsCommands() {
    CommandTable table;
    register_cloud(table);
    register_cloud_teams(table);
    h.dispatcher.emplace(h.app, std::move(table));
  }

  static json pick(const std::string& category, const std::string& team, const std::string& name) {
    return {{"cloud_category_id", category},
            {"cloud_category_name", "Club"},
            {"cloud_subcategory_id", team},
            {"cloud_name", name}};
  }
  std::int64_t local_team(const std::string& cloud_id) {
    return count("SELECT subcategory_id FROM cloud_teams WHERE cloud_subcategory_id = ?1",
                 {cloud_id});
  }
  // The local teams a summary reports as checked, in its order.
  static std::vector<std::int64_t> checked(const json& summary) {
    std::vector<std::int64_t> out;
    for (const json& row : summary["teams"])
      out.push_back(row["subcategory_id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(TeamsCommands, NoLinksListEmptyWithNoProgress) {
  EXPECT_EQ(ok("cloud_teams_list").dump(), R"({"orgs":[],"teams":[],"progress":null})");
}

TEST_F(TeamsCommands, IndexLinksThePickedTeamsAndTheListShowsThem) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana Ruiz"), person("p2", "Bo Lind")});
  const json summary =
      ok("cloud_teams_index",
         {{"teams",
           {pick("cat-1", "t1", "U12"), json::array({"cat-1", "Club", "t2", "U14", nullptr})}}});
  EXPECT_EQ(summary["account_name"], "Harbour Sports");
  ASSERT_EQ(summary["teams"].size(), 2u);
  EXPECT_EQ(summary["teams"][0]["added"], 2);
  EXPECT_EQ(summary["teams"][1]["team"], "U14");

  const json listing = ok("cloud_teams_list");
  ASSERT_EQ(listing["orgs"].size(), 1u);
  EXPECT_EQ(listing["orgs"][0].dump(),
            fmt::format(R"({{"organization_id":{},"name":"Harbour Sports","cloud_client_id":)"
                        R"("client-1","off_team_count":0}})",
                        summary["organization_id"].get<std::int64_t>()));
  ASSERT_EQ(listing["teams"].size(), 2u);
  const json& u12 = listing["teams"][0];
  std::vector<std::string> keys;
  for (auto& [key, value] : u12.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "subcategory_id", "organization_id", "category_id", "category_name", "name",
                      "display_name", "cloud_category_id", "cloud_subcategory_id", "sync_enabled",
                      "checked_at", "changed_at", "last_error", "subject_count"}));
  EXPECT_EQ(u12["name"], "U12");
  EXPECT_EQ(u12["category_name"], "Club");
  EXPECT_EQ(u12["cloud_subcategory_id"], "t1");
  EXPECT_EQ(u12["sync_enabled"], true);
  EXPECT_EQ(u12["subject_count"], 2);
  EXPECT_EQ(u12["last_error"], nullptr);
  EXPECT_TRUE(u12["checked_at"].is_string());
  EXPECT_EQ(listing["teams"][1]["name"], "U14");
  EXPECT_EQ(listing["progress"], nullptr);
}

TEST_F(TeamsCommands, TheListShowsARunningChecksProgressAndNeverWaitsForTheWriter) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  ok("cloud_teams_index", {{"teams", {pick("cat-1", "t1", "U12")}}});
  std::promise<void> reached, go;
  std::shared_future<void> go_on = go.get_future().share();
  teams.on_people_request([&] {
    reached.set_value();
    go_on.wait();
  });
  auto sync = h.start("cloud_teams_sync", R"({"maxAgeMinutes":0})");
  reached.get_future().wait();

  const json during = ok("cloud_teams_list");
  EXPECT_EQ(during["progress"]["cloud_subcategory_id"], "t1");
  EXPECT_EQ(during["progress"]["stage"], "checking");
  EXPECT_EQ(during["progress"]["subcategory_id"], local_team("t1"));
  {
    auto writer = h.app.db->writer(); // a writer held elsewhere does not hold the listing up
    EXPECT_EQ(h.call("cloud_teams_list", "{}").text, during.dump());
  }

  go.set_value();
  ASSERT_EQ(sync.wait_for(20s), std::future_status::ready);
  const Answer answer = sync.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(checked(json::parse(answer.text)), std::vector<std::int64_t>{local_team("t1")});
  EXPECT_EQ(ok("cloud_teams_list")["progress"], nullptr);
}

TEST_F(TeamsCommands, SetSyncChangesOnlyTheFollowing) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  ok("cloud_teams_index", {{"teams", {pick("cat-1", "t1", "U12")}}});
  const std::int64_t team = local_team("t1");
  EXPECT_EQ(raw("cloud_teams_set_sync", {{"subcategoryId", team}, {"enabled", false}}), "null");
  EXPECT_EQ(count("SELECT sync_enabled FROM cloud_teams"), 0);
  EXPECT_EQ(ok("cloud_teams_list")["teams"][0]["sync_enabled"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE subcategory_id = ?1", {team}), 1);
  EXPECT_TRUE(checked(ok("cloud_teams_sync", {{"maxAgeMinutes", 0}})).empty());
  EXPECT_EQ(raw("cloud_teams_set_sync", {{"subcategoryId", team}, {"enabled", true}}), "null");
  EXPECT_EQ(count("SELECT sync_enabled FROM cloud_teams"), 1);

  sql("INSERT INTO subcategories (category_id, name) SELECT category_id, 'Local' "
      "FROM subcategories WHERE id = ?1",
      {team});
  const std::int64_t unlinked = count("SELECT id FROM subcategories WHERE name = 'Local'");
  EXPECT_EQ(err("cloud_teams_set_sync", {{"subcategoryId", unlinked}, {"enabled", false}}),
            "That team isn't linked to Cloud.");
  EXPECT_EQ(err("cloud_teams_set_sync", {{"subcategoryId", 999}, {"enabled", true}}),
            "That team isn't linked to Cloud.");
  EXPECT_EQ(err("cloud_teams_set_sync", {{"subcategoryId", team}, {"enabled", 0}}),
            "invalid args `enabled` for command `cloud_teams_set_sync`: invalid type: integer "
            "`0`, expected a boolean");
  EXPECT_EQ(count("SELECT sync_enabled FROM cloud_teams"), 1);
}

TEST_F(TeamsCommands, SyncSkipsTeamsCheckedWithinTheMaximumAge) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  teams.set_people("t2", {person("p2", "Bo")});
  ok("cloud_teams_index", {{"teams", {pick("cat-1", "t1", "A"), pick("cat-1", "t2", "B")}}});
  const std::int64_t recent = local_team("t1"), older = local_team("t2");
  struct Case {
    json args;
    std::vector<std::int64_t> checked;
  } cases[] = {
      {json::object(), {older}}, // 55 minutes when not given
      {{{"maxAgeMinutes", nullptr}, {"subcategoryIds", nullptr}}, {older}},
      {{{"maxAgeMinutes", 0}}, {recent, older}},
      {{{"maxAgeMinutes", 57}}, {}},
      {{{"maxAgeMinutes", 55}, {"subcategoryIds", {recent}}}, {}},
      {{{"maxAgeMinutes", 0}, {"subcategoryIds", {recent}}}, {recent}},
      {{{"subcategoryIds", json::array()}}, {}},
  };
  for (const auto& c : cases) {
    sql("UPDATE cloud_teams SET checked_at = datetime('now', '-54 minutes') "
        "WHERE subcategory_id = ?1",
        {recent});
    sql("UPDATE cloud_teams SET checked_at = datetime('now', '-56 minutes') "
        "WHERE subcategory_id = ?1",
        {older});
    const json summary = ok("cloud_teams_sync", c.args);
    EXPECT_EQ(checked(summary), c.checked) << c.args;
    EXPECT_EQ(summary["skipped"], nullptr) << c.args;
  }
  EXPECT_EQ(err("cloud_teams_sync", {{"maxAgeMinutes", -5}}),
            "invalid args `maxAgeMinutes` for command `cloud_teams_sync`: invalid value: integer "
            "`-5`, expected u32");
}

TEST_F(TeamsCommands, IndexChecksEveryIdBeforeAnyCheckStarts) {
  const std::size_t checks_before = cloud.requests_to("GET", "/api/auth/me").size();
  const std::string long_id(65, 'a');
  const std::string bad_teams = "invalid args `teams` for command `cloud_teams_index`: ";
  struct Case {
    json teams;
    std::string text;
  } cases[] = {
      {json::array(), "No teams picked."},
      {{pick("cat-1", "t1", "A"), pick("cat-1", "t_2", "B")}, "Invalid team id"},
      {{pick("cat-1", "t/1", "A")}, "Invalid team id"},
      {{pick("cat-1", long_id, "A")}, "Invalid team id"},
      {{pick(long_id, "t1", "A")}, "Invalid team id"},
      {{pick("", "t1", "A")}, "Invalid team id"},
      {{pick("cat 1", "t1", "A")}, "Invalid team id"},
      {{{{"cloud_category_id", "cat-1"}}}, bad_teams + "missing field `cloud_subcategory_id`"},
      {json::array({json::array({"cat-1", "t1"})}),
       bad_teams + "invalid length 2, expected struct CloudTeamRef with 5 elements"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err("cloud_teams_index", {{"teams", c.teams}}), c.text) << c.teams;
  EXPECT_EQ(err_text("cloud_teams_index",
                     R"({"teams":[{"cloud_category_id":"c","cloud_subcategory_id":"t",)"
                     R"("cloud_subcategory_id":"u"}]})"),
            bad_teams + "duplicate field `cloud_subcategory_id`");
  EXPECT_EQ(cloud.requests_to("GET", "/api/auth/me").size(), checks_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_teams"), 0);
  EXPECT_TRUE(team_events().empty());

  // 64 characters is still an id.
  load_engine();
  const std::string longest(64, 'b');
  const json summary = ok("cloud_teams_index", {{"teams", {pick(longest, longest, "Longest")}}});
  EXPECT_EQ(summary["teams"].size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_teams WHERE cloud_subcategory_id = ?1", {longest}),
            1);
}

TEST_F(TeamsCommands, AFailedCheckFailsTheCommandWithItsText) {
  teams.set_people("t1", {person("p1", "Ana")});
  EXPECT_EQ(err("cloud_teams_index", {{"teams", {pick("cat-1", "t1", "U12")}}}),
            cloud::kModelsNotLoaded);
  cloud::cloud_tokens_clear();
  EXPECT_EQ(ok("cloud_teams_sync")["skipped"], cloud::kNotSignedInSkip);
}

} // namespace
} // namespace lumora
