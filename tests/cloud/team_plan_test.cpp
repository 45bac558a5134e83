// The people plan of one team as a table of cases, the records' JSON forms,
// the check permit's order, and the hourly task's waits under an injected
// timer.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cloud/team_plan.hpp"
#include "cloud/team_sync.hpp"
#include "processing/core_setup.hpp"
#include "team_fixture.hpp"

namespace lumora {
namespace {

using cloud::TeamPeoplePlan;

// The name and the default address match what stored() fills in for the same id, so a person made
// by both shows no change until a test alters a field. A nullopt url becomes a JSON null.
json cloud_person(const std::string& id, std::optional<std::string> url = "h/x.png") {
  return {{"person_id", id},          {"name", "Name " + id},
          {"jersey_number", nullptr}, {"position", nullptr},
          {"team_name", nullptr},     {"headshot_url", url ? json(*url) : json(nullptr)},
          {"is_indexed", nullptr}};
}

// Ids run from p1 by default, so any list with n of at least 1 holds the stored person p1.
json people_list(int n, int first = 1) {
  json list = json::array();
  for (int i = first; i < first + n; ++i)
    list.push_back(cloud_person(fmt::format("p{}", i)));
  return list;
}

// The default team 10 is the one both plan tests check; another number puts the person on a
// different team.
db::CloudPeopleRow stored(std::int64_t subject, const std::string& id, std::int64_t team = 10) {
  db::CloudPeopleRow row;
  row.subject_id = subject;
  row.cloud_person_id = id;
  row.subcategory_id = team;
  row.cloud_name = "Name " + id;
  row.cloud_headshot_url = "h/x.png";
  return row;
}

// Each case plans a fetched list against the same two stored people. With 1,999 entries p1 is
// found and only subject 100 leaves; with 2,000 the list may be incomplete, so nobody leaves and
// leaves_held is set.
TEST(TeamPeoplePlan, TheEdgeCasesOfOneList) {
  db::CloudTeamSyncRow team;
  team.subcategory_id = 10;
  // A skip entry pairs a person with one address. s1 is left out while that address stays the
  // same, and h/new.png gets s1 planned again.
  team.skip = {{"s1", "h/faceless.png"}};
  // "gone" is on the team in the database but missing from every list below.
  const std::vector<db::CloudPeopleRow> people = {stored(100, "gone"), stored(101, "p1")};
  struct Case {
    std::string name;
    json fetched;
    std::size_t updates;
    std::vector<std::int64_t> leavers;
    bool held;
    bool complete;
    // Cases that leave these two out expect 0 for both.
    std::uint64_t no_face = 0, no_picture = 0;
  } cases[] = {
      {"1,999 people apply leavers", people_list(1999), 1999, {100}, false, true},
      {"2,000 people may be cut short", people_list(2000), 2000, {}, true, false},
      {"an empty list moves nobody", json::array(), 0, {}, true, false},
      {"only unusable records: everyone leaves",
       json::array({cloud_person("bad_id")}),
       0,
       {100, 101},
       false,
       true},
      {"a person listed twice counts once",
       json::array({cloud_person("p1"), cloud_person("p2"), cloud_person("p2")}),
       2,
       {100},
       false,
       true},
      {"the known faceless address is left out",
       json::array({cloud_person("p1"), cloud_person("s1", "h/faceless.png")}),
       1,
       {100},
       false,
       true,
       1},
      {"a new address of a faceless person is tried",
       json::array({cloud_person("p1"), cloud_person("s1", "h/new.png")}),
       2,
       {100},
       false,
       true},
      {"no headshot, or a pending one",
       json::array(
           {cloud_person("p1"), cloud_person("n1", std::nullopt), cloud_person("n2", " pending")}),
       1,
       {100},
       false,
       true,
       0,
       2},
  };
  // In the faceless case p1 gives the one update and s1 counts under no_face. In the last case a
  // null address and " pending" with its leading space both count under no_picture, which makes 2.
  for (const Case& c : cases) {
    const TeamPeoplePlan plan = cloud::plan_team_people(c.fetched, people, team);
    EXPECT_EQ(plan.updates.size(), c.updates) << c.name;
    EXPECT_EQ(plan.leavers, c.leavers) << c.name;
    EXPECT_EQ(plan.leaves_held, c.held) << c.name;
    EXPECT_EQ(plan.list_complete, c.complete) << c.name;
    EXPECT_EQ(plan.no_face, c.no_face) << c.name;
    EXPECT_EQ(plan.no_picture, c.no_picture) << c.name;
  }
}

// Each of the four people differs from the stored row in another way, and updates keep the order
// of the fetched list, so index 0 is p1 and index 3 is p4.
TEST(TeamPeoplePlan, AKnownPersonsChangesAreAgainstWhatTheCloudSaidLast) {
  db::CloudTeamSyncRow team;
  team.subcategory_id = 10;
  team.skip = {{"p4", "h/p4-faceless.png"}};
  db::CloudPeopleRow p1 = stored(1, "p1");
  // The fetched p1 has no number, so this stored 7 must give kCleared, while GK against the
  // fetched FW gives kNew.
  p1.cloud_jersey = "7";
  p1.cloud_position = "GK";
  db::CloudPeopleRow p2 = stored(2, "p2", 11); // on another team
  db::CloudPeopleRow p3 = stored(3, "p3");
  p3.cloud_name.reset();
  db::CloudPeopleRow p4 = stored(4, "p4");
  json fetched = json::array({cloud_person("p1"), cloud_person("p2", "h/p2-new.png"),
                              cloud_person("p3"), cloud_person("p4", "h/p4-faceless.png")});
  fetched[0]["position"] = "FW";
  const TeamPeoplePlan plan = cloud::plan_team_people(fetched, {p1, p2, p3, p4}, team);
  ASSERT_EQ(plan.updates.size(), 4u);
  const auto& u1 = plan.updates[0];
  EXPECT_TRUE(u1.known);
  EXPECT_FALSE(u1.name_change);
  EXPECT_EQ(u1.jersey, (cloud::FieldChange{cloud::FieldChange::Kind::kCleared, std::nullopt}));
  EXPECT_EQ(u1.position, (cloud::FieldChange{cloud::FieldChange::Kind::kNew, "FW"}));
  EXPECT_FALSE(u1.moved);
  EXPECT_FALSE(u1.headshot_changed);
  EXPECT_TRUE(plan.updates[1].moved);
  EXPECT_TRUE(plan.updates[1].headshot_changed);
  EXPECT_EQ(plan.updates[2].name_change, "Name p3"); // a NULL stored name always differs
  EXPECT_FALSE(plan.updates[3].headshot_changed);    // the address already known to be faceless
  // The result holds indexes into plan.updates. Normally only p2, whose address changed, is
  // fetched; with true all four are, even p4 at its known faceless address.
  EXPECT_EQ(cloud::headshots_to_fetch(plan, false), (std::vector<std::size_t>{1}));
  EXPECT_EQ(cloud::headshots_to_fetch(plan, true), (std::vector<std::size_t>{0, 1, 2, 3}));
}

// The dumped text is compared, not parsed values, so the order of the keys is part of what is
// checked. Unset optionals appear as null, and an empty notes list stays in the output.
TEST(TeamSyncRecords, KeysInTheirOrder) {
  cloud::TeamSyncRow row;
  row.subcategory_id = 4;
  row.team = "U12";
  row.error = "Couldn't check this team in X: down";
  EXPECT_EQ(cloud::to_json(row).dump(),
            R"({"subcategory_id":4,"team":"U12","added":0,"updated":0,"new_pictures":0,"left":0,)"
            R"("rejoined":0,"no_face":0,"no_picture":0,"failed":0,"leaves_held":false,)"
            R"("error":"Couldn't check this team in X: down","notes":[]})");
  cloud::TeamSyncSummary summary;
  summary.skipped = std::string(cloud::kCheckRunning);
  EXPECT_EQ(cloud::to_json(summary).dump(),
            R"({"account_name":null,"organization_id":null,"teams":[],)"
            R"("skipped":"A Cloud check is already running."})");
  // The values are given by position, so reordering the members of TeamSyncProgress would change
  // what this row means.
  const cloud::TeamSyncProgress p{1, 4, "t-4", "U12", 2, 4, "indexing", 5, 10};
  EXPECT_EQ(cloud::to_json(p).dump(),
            R"({"organization_id":1,"subcategory_id":4,"cloud_subcategory_id":"t-4","team":"U12",)"
            R"("index":2,"total":4,"stage":"indexing","done":5,"count":10})");
}

TEST(CheckPermit, WaitersAreServedInArrivalOrder) {
  cloud::CheckPermit permit;
  std::optional<cloud::CheckPermit::Hold> first = permit.try_take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(permit.try_take());
  std::atomic<int> waiting{0};
  // The hook runs when a taker has to wait, which lets the loop below count the queued threads
  // without sleeping.
  permit.set_wait_hook([&] { ++waiting; });
  std::vector<int> order;
  std::mutex order_lock;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // The hold is declared before the lock and so released after it. The push is therefore
      // finished before the next waiter gets the permit, and order shows who was served when.
      auto hold = permit.take();
      std::lock_guard lock(order_lock);
      order.push_back(i);
    });
    while (waiting.load() < i + 1) // each in turn, so arrival order is known
      std::this_thread::yield();
  }
  // Until here the first hold blocks all four threads; letting it go starts the chain.
  first.reset();
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // Every hold ended with its thread, so the permit must be free again.
  EXPECT_TRUE(permit.try_take());
}

class TeamSyncTask : public testing::TeamSyncTest {};

TEST_F(TeamSyncTask, StartsFromTheCoreHooksAfter90Seconds) {
  SetupHooks hooks;
  fill_core_hooks(hooks);
  EXPECT_EQ(hooks.team_sync.first_delay, std::chrono::seconds(90));
  EXPECT_TRUE(hooks.team_sync.run);
}

// Linking makes the first people request, so the counts start at 1. The check after the second
// Tagwise wait makes it 2, and the last pass adds none.
TEST_F(TeamSyncTask, WaitsOutTagwiseThenChecksHourly) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  // Linking has just checked the team; without this reset the first pass after Tagwise would skip
  // it as fresh.
  sql("UPDATE cloud_teams SET checked_at = NULL");
  h.app.tagwise_active.store(true);
  std::vector<int> waits;
  std::vector<std::size_t> checks; // people requests seen at each wait
  std::stop_source stop;
  cloud::team_sync_task(h.app, stop.get_token(), [&](std::chrono::seconds s, std::stop_token) {
    waits.push_back(int(s.count()));
    checks.push_back(cloud.requests_to("GET", "/api/headshots").size());
    // Cleared during the second wait, so the task finds Tagwise idle when it looks again.
    if (waits.size() == 2) h.app.tagwise_active.store(false);
    // Returning false ends the task, here at the fourth wait.
    return waits.size() < 4;
  });
  // Two Tagwise steps, the hourly pause, and the next pass skips the team as
  // checked within the hour.
  EXPECT_EQ(waits, (std::vector<int>{300, 300, 3600, 3600}));
  EXPECT_EQ(checks, (std::vector<std::size_t>{1, 1, 2, 2}));
}

TEST_F(TeamSyncTask, WithoutALinkedOrganizationNothingIsSent) {
  // Signing in has already sent requests, so the test compares with this count and not with zero.
  const std::size_t before = cloud.requests().size();
  int passes = 0;
  std::stop_source stop;
  cloud::team_sync_task(h.app, stop.get_token(), [&](std::chrono::seconds s, std::stop_token) {
    EXPECT_EQ(s.count(), 3600);
    return ++passes < 3;
  });
  EXPECT_EQ(cloud.requests().size(), before);
}

TEST_F(TeamSyncTask, ShutDownDuringTheHourlyPauseEndsItAtOnce) {
  std::stop_source stop;
  std::promise<void> pausing;
  auto task = std::async(std::launch::async, [&] {
    cloud::team_sync_task(h.app, stop.get_token(), [&](std::chrono::seconds s, std::stop_token t) {
      // A promise can be set once, so a second pause would throw here. No team is linked, so the
      // task gets to its pause without a check.
      pausing.set_value();
      return cloud::wait_or_stop(s, t);
    });
  });
  pausing.get_future().wait();
  stop.request_stop();
  // Five seconds is far below the 3600 second pause, so being ready by then means the stop request
  // ended the wait.
  EXPECT_EQ(task.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(TeamSyncTask, AnHourlyFailureIsLoggedWithItsCauses) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  // Set after linking, because the link itself has to get through the account request.
  cloud.route("GET", "/api/auth/me", testing::json_reply(500, R"({"message":"down"})"));
  testing::LogCapture log;
  // The failure must not leave the pass as an exception; the log line is where it shows.
  cloud::team_sync_pass(h.app);
  EXPECT_TRUE(log.contains("cloud sync (hourly): checking the Cloud account: ")) << log.text();
}

} // namespace
} // namespace lumora
