/*
 * Sends roster requests to the server as the phone does and follows them through: a create adds a
 * record to one JSON object kept in a single setting, an event carries its id, a merge command
 * marks it done, and the status route reads it back. The fixture wraps these steps, so tests can
 * compare the answer, the stored queue and the events with one another. Creates and merges rewrite
 * the same setting, which is why id order, the limit of twenty entries and overlapping writes get
 * tests of their own. The last tests insert rosters by SQL and read their layout over HTTP.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/field_sync/requests.hpp"
#include "commands/roster/roster.hpp"
#include "db/settings.hpp"
#include "field_fixture.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using sorted = nlohmann::json;
namespace fs = field_sync;

// Bodies are compared as text, so the dash between 1 and 4 must arrive as plain UTF-8, not as a
// JSON escape.
const std::string kNeedTeams = R"({"error":"name, league and 1–4 teams required"})";
const std::string kNeedCodes = R"({"error":"one shortcode prefix per team required"})";
const std::string kUnknown = R"({"error":"unknown request"})";

class RosterRequestTest : public SyncServerTest {
protected:
  RosterRequestTest() : SyncServerTest(register_roster_field_requests), data(*h.app.db) {}
  // The hook and the clock are set through free functions, not on the fixture, so they would
  // outlast the test. Left in place, a frozen clock would reach the next test, and a hook would
  // refer to locals that are gone.
  ~RosterRequestTest() override {
    fs::testing::set_roster_queue_hook({});
    fs::testing::set_roster_request_clock({});
  }

  // Takes text rather than a JSON value, so that malformed bodies can be sent as well.
  httplib::Result create(const std::string& body) {
    return client().Post("/field/roster/create", with_token(), body, "application/json");
  }
  // A valid request's record, as answered.
  sorted created(const sorted& body) {
    auto res = create(body.dump());
    EXPECT_TRUE(res);
    // A function that returns a value cannot use ASSERT, so a failed call gives null. A caller
    // that then reads the id as a string gets an exception, which also fails the test.
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return sorted::parse(res->body);
  }
  httplib::Result status(const std::string& id) { return get("/field/roster/request?id=" + id); }
  // Reads the setting directly, not through the server. No setting counts as an empty object, but
  // text that does not parse throws, so call it only when the stored text is JSON. Objects of this
  // type iterate by key in byte order, which the ordering test relies on.
  sorted queue() {
    auto text = db::settings_value_pooled(*h.app.db, "field_roster_requests");
    return text ? sorted::parse(*text) : sorted::object();
  }
  // Keeps order and repeats, so that comparing the size with a set of ids shows an id sent twice.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "field-roster-request") out.push_back(payload.get<std::string>());
    return out;
  }
  // What the front end's worker does with one pending entry it read.
  std::future<Answer> merge(const std::string& id, const sorted& request) {
    // The outcome is the same each time, so a finished entry is known by roster_id 9 and row_count
    // 4. The future lets a test leave the merge waiting while other writes go on.
    return h.start("field_roster_request_merge",
                   json{{"id", id},
                        {"request", json::parse(request.dump())},
                        {"outcome", {{"status", "done"}, {"roster_id", 9}, {"row_count", 4}}}}
                       .dump());
  }

  // One team with one code, the fewest that are accepted; only the name differs between requests.
  static sorted team_request(const std::string& name) {
    return {{"name", name}, {"league", "NBA"}, {"teams", {"Owls"}}, {"codes", {"o"}}};
  }

  FieldData data;
};

TEST_F(RosterRequestTest, CreateCleansTheRequestOrRefusesItWithThePartsText) {
  start();
  // Of the four team entries the blank and the number drop out, leaving Owls and Hawks. The two
  // codes are then counted against those two teams, not against the four entries sent.
  const sorted base = {{"name", " Varsity "},
                       {"league", "NBA"},
                       {"teams", {"Owls", "   ", 7, " Hawks "}},
                       {"codes", {" O ", "H"}}};
  // Replaces or adds keys on a copy of the base but cannot remove one, so the row without codes
  // writes its body by hand.
  auto with = [&](const sorted& extra) {
    sorted b = base;
    for (const auto& [k, v] : extra.items())
      b[k] = v;
    return b.dump();
  };
  const sorted cleaned = {
      {"name", "Varsity"}, {"league", "NBA"}, {"teams", {"Owls", "Hawks"}}, {"codes", {"o", "h"}}};
  auto input = [&](const sorted& extra) {
    sorted in = cleaned;
    for (const auto& [k, v] : extra.items())
      in[k] = v;
    return in;
  };
  struct Case {
    const char* what;
    std::string body;
    int status;
    sorted input;           // the queued input, for 200
    std::string error = {}; // the answer, else
  };
  // A bad optional field is dropped and the request still queued, while a bad name, league, team
  // list or code list refuses it. column_count is kept at 1 and 6 but not at 0 or 7; 2^63 is one
  // more than a signed 64-bit id can hold. Trimming covers U+00A0 and U+3000, and lower-casing
  // turns U+0130 into i and U+0307. Teams are checked before codes: with no usable team and no
  // codes the counts agree, yet the teams message is the answer.
  const Case cases[] = {
      {"mixed teams", with({}), 200, input({})},
      {"codes trimmed and lower-cased", with({{"codes", {"\u00a0\u00c9Q ", "\u0130X"}}}), 200,
       input({{"codes", {"\u00e9q", "i\u0307x"}}})},
      {"column_count 1", with({{"column_count", 1}}), 200, input({{"column_count", 1}})},
      {"column_count 6", with({{"column_count", 6}}), 200, input({{"column_count", 6}})},
      {"column_count 0", with({{"column_count", 0}}), 200, input({})},
      {"column_count 7", with({{"column_count", 7}}), 200, input({})},
      {"column_count 2.5", with({{"column_count", 2.5}}), 200, input({})},
      {"column_count \"3\"", with({{"column_count", "3"}}), 200, input({})},
      {"columns_config_json text", with({{"columns_config_json", R"({"a":1})"}}), 200,
       input({{"columns_config_json", R"({"a":1})"}})},
      {"columns_config_json not text", with({{"columns_config_json", {{"a", 1}}}}), 200, input({})},
      {"roster_id 0", with({{"roster_id", 0}}), 200, input({{"roster_id", 0}})},
      {"roster_id negative", with({{"roster_id", -4}}), 200, input({{"roster_id", -4}})},
      {"roster_id text", with({{"roster_id", "5"}}), 200, input({})},
      {"roster_id 2^63",
       R"({"name":"V","league":"NBA","teams":["Owls"],"codes":["o"],)"
       R"("roster_id":9223372036854775808})",
       200,
       {{"name", "V"}, {"league", "NBA"}, {"teams", {"Owls"}}, {"codes", {"o"}}}},
      {"code_set_ids mixed", with({{"code_set_ids", {3, 4.5, -2, "x"}}}), 200,
       input({{"code_set_ids", {3, -2}}})},
      {"code_set_ids empty", with({{"code_set_ids", sorted::array()}}), 200,
       input({{"code_set_ids", sorted::array()}})},
      {"code_set_ids not a list", with({{"code_set_ids", 3}}), 200, input({})},
      {"other keys", with({{"extra", true}}), 200, input({})},
      {"five teams",
       with({{"teams", {"A", "B", "C", "D", "E"}}, {"codes", {"a", "b", "c", "d", "e"}}}),
       400,
       {},
       kNeedTeams},
      {"no usable team",
       with({{"teams", {" ", 7}}, {"codes", sorted::array()}}),
       400,
       {},
       kNeedTeams},
      {"blank name", with({{"name", " \u3000 "}}), 400, {}, kNeedTeams},
      {"league not text", with({{"league", 5}}), 400, {}, kNeedTeams},
      {"an array", R"([{"name":"V"}])", 400, {}, kNeedTeams},
      {"codes one short", with({{"codes", {"o"}}}), 400, {}, kNeedCodes},
      {"a blank code", with({{"codes", {"o", "  "}}}), 400, {}, kNeedCodes},
      {"a code not text", with({{"codes", {"o", 7}}}), 400, {}, kNeedCodes},
      {"codes missing", R"({"name":"V","league":"NBA","teams":["Owls"]})", 400, {}, kNeedCodes},
  };
  std::set<std::string> queued;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = create(c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    if (c.status != 200) {
      EXPECT_EQ(res->body, c.error);
      continue;
    }
    sorted record = sorted::parse(res->body);
    EXPECT_EQ(record["input"], c.input);
    EXPECT_EQ(record["status"], "pending");
    const std::string id = record["id"];
    // Milliseconds in thirteen digits, the process id, then a counter. The fixed width of the
    // first part lets ids sort by time as plain text.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9]{13}-" + std::to_string(::getpid()) + "-[0-9]+")))
        << id;
    EXPECT_TRUE(std::regex_match(record["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")))
        << record["created_at"];
    // id, status, created_at and input; a key added to the record has to be counted here.
    EXPECT_EQ(record.size(), 4u);
    // Stored byte for byte as answered, and answered again by its id.
    EXPECT_EQ(queue()[id], record);
    auto back = status(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
    // Compares the raw text, so key order and spacing must match too, not just the values.
    EXPECT_EQ(back->body, res->body);
    queued.insert(id);
  }
  auto bad = create("{\"name\":");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // Only the start is compared, as the rest depends on the error found in the text.
  EXPECT_TRUE(bad->body.starts_with(R"({"error":"bad json: )")) << bad->body;
  // One event per queued request, none for a refusal; every id its own.
  std::vector<std::string> sent = events();
  // The sets show that the ids are the same; the sizes on the next line show that none was sent
  // twice.
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), queued);
  EXPECT_EQ(sent.size(), queued.size());
  // Eighteen rows are accepted, so nothing is pushed out yet; the minimum keeps the check true if
  // the table grows past twenty.
  EXPECT_EQ(queue().size(), std::min<std::size_t>(queued.size(), 20));
}

TEST_F(RosterRequestTest, TheTwentyFirstRequestPushesOutTheLowestId) {
  start();
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i)
    ids.push_back(created(team_request("R" + std::to_string(i)))["id"]);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 21u); // none replaced
  // Worked out from the ids rather than taken as the first made, since the rule under test is
  // about byte order.
  const std::string lowest = *std::min_element(ids.begin(), ids.end());
  sorted q = queue();
  EXPECT_EQ(q.size(), 20u);
  EXPECT_FALSE(q.contains(lowest));
  for (const std::string& id : ids) {
    auto res = status(id);
    ASSERT_TRUE(res);
    // A request pushed out is answered just like an id that never existed.
    EXPECT_EQ(res->status, id == lowest ? 404 : 200) << id;
    if (id == lowest) {
      EXPECT_EQ(res->body, kUnknown);
    }
  }
}

// Ids made while the computer's clock ran ahead sort after every new one.
TEST_F(RosterRequestTest, AFullQueueOfLaterIdsKeepsTheRequestJustMade) {
  // The new id sorts before all twenty of these, so a trim that simply dropped the lowest id would
  // remove the request it had just answered.
  sorted full = sorted::object();
  for (int i = 0; i < 20; ++i) {
    // Counting from 10 to 29 keeps the last part at two digits, so byte order and number order
    // agree and the lowest is surely the one ending in 10.
    const std::string id = "1999999999999-1-" + std::to_string(10 + i);
    full[id] = {{"id", id}, {"status", "done"}};
  }
  data.setting("field_roster_requests", full.dump());
  start();
  const std::string id = created(team_request("Now"))["id"];
  sorted q = queue();
  EXPECT_EQ(q.size(), 20u);
  ASSERT_TRUE(q.contains(id));
  EXPECT_EQ(q[id]["status"], "pending");
  EXPECT_FALSE(q.contains("1999999999999-1-10")); // the lowest of the others
  auto res = status(id);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(RosterRequestTest, TwoCreatesInOneMillisecondBothStay) {
  // With the time standing still and one process id, only the counter tells the two ids apart. If
  // they were equal, the second record would replace the first under the same key.
  const auto frozen =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1767322800123));
  fs::testing::set_roster_request_clock([frozen] { return frozen; });
  start();
  const sorted a = created(team_request("A"));
  const sorted b = created(team_request("B"));
  const std::string prefix = "1767322800123-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(a["id"].get<std::string>().starts_with(prefix)) << a["id"];
  EXPECT_TRUE(b["id"].get<std::string>().starts_with(prefix)) << b["id"];
  EXPECT_NE(a["id"], b["id"]);
  // 123 milliseconds are written with six digits, as .123000.
  EXPECT_EQ(a["created_at"], "2026-01-02T03:00:00.123000+00:00");
  sorted q = queue();
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q[a["id"].get<std::string>()]["input"]["name"], "A");
  EXPECT_EQ(q[b["id"].get<std::string>()]["input"]["name"], "B");
}

TEST_F(RosterRequestTest, CreatedAtIsUniversalTimeWhateverTheComputersZone) {
  const char* old = std::getenv("TZ");
  // Copied into a string because setenv may change the text that getenv's pointer refers to. An
  // unset TZ is remembered as such, to be unset again.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // The deleter runs at the end of the scope even though the pointer is null, so the zone is put
  // back however the test ends.
  std::shared_ptr<void> restore(nullptr, [&](void*) {
    saved ? ::setenv("TZ", saved->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  });
  ::setenv("TZ", "IST-5:30", 1); // five and a half hours ahead, no zone files needed
  ::tzset();
  const auto frozen =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1767322800123456));
  fs::testing::set_roster_request_clock([frozen] { return frozen; });
  start();
  // Local time would read 08:30 here. The last three digits, 456, show that the microseconds are
  // kept and not cut to milliseconds.
  EXPECT_EQ(created(team_request("A"))["created_at"], "2026-01-02T03:00:00.123456+00:00");
}

TEST_F(RosterRequestTest, IdsOfOneMillisecondSortInTheOrderTheyWereMade) {
  const auto frozen =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1767322800123));
  fs::testing::set_roster_request_clock([frozen] { return frozen; });
  start();
  // Run up to a few short of a count that gains a digit (9 → 10, 99 → 100).
  auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  std::uint64_t n = counter(created(team_request("warm-up"))["id"]);
  std::uint64_t boundary = 10;
  // Leaves at least three counts before the boundary. From n = 5 it stays 10, as 8 is below it;
  // from n = 7 it becomes 100, as 10 is not.
  while (boundary <= n + 3)
    boundary *= 10;
  // Stops three short of the boundary. With a boundary of 100 and a count rising by one, n ends at
  // 97, so the ids made next run from 98 to 118 and cross it.
  while (n + 3 < boundary)
    n = counter(created(team_request("warm-up"))["id"]);
  std::vector<std::string> made;
  // As plain text 100 sorts before 99, so a bare counter would fail here. Twenty-one is one more
  // than the queue holds, so the trim also has to choose correctly across the boundary.
  for (int i = 0; i < 21; ++i)
    made.push_back(created(team_request("R" + std::to_string(i)))["id"]);
  // Byte order is what the trim and the worker's pass go by.
  EXPECT_TRUE(std::is_sorted(made.begin(), made.end()));
  const sorted q = queue();
  std::vector<std::string> kept;
  for (const auto& [id, entry] : q.items())
    kept.push_back(id);
  // The first of the twenty-one is gone, and so are the warm-up requests, which are older still.
  // Had the trim misjudged the order, a later id would be missing instead.
  EXPECT_EQ(kept, std::vector<std::string>(made.begin() + 1, made.end()));
}

TEST_F(RosterRequestTest, StatusRefusesWithoutAnIdAndAnswersWhatTheFrontEndAdded) {
  start();
  const std::string id = created(team_request("Varsity"))["id"];
  // Waits for the merge to end, so the status requests below find the entry finished.
  ASSERT_EQ(merge(id, queue()[id]).get().ok, true);
  struct Case {
    std::string target;
    int status;
    std::string body; // empty: the finished entry
  };
  // An id parameter that is absent gives 400, and ids does not pass for it. One that is present
  // but empty is looked up like any other and gives 404.
  const Case cases[] = {
      {"/field/roster/request", 400, R"({"error":"id required"})"},
      {"/field/roster/request?ids=" + id, 400, R"({"error":"id required"})"},
      {"/field/roster/request?id=", 404, kUnknown},
      {"/field/roster/request?id=1-2-3", 404, kUnknown},
      {"/field/roster/request?id=" + id, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (bool post : {false, true}) { // selected by its path, whatever the method
      auto res = post ? client().Post(c.target.c_str(), with_token(), "", "") : get(c.target);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      if (!c.body.empty()) {
        EXPECT_EQ(res->body, c.body);
        continue;
      }
      sorted entry = sorted::parse(res->body);
      EXPECT_EQ(entry["status"], "done");
      EXPECT_EQ(entry["roster_id"], 9);
      EXPECT_EQ(entry["row_count"], 4);
      // The merge adds its outcome to the entry; what the phone sent must still be there.
      EXPECT_EQ(entry["input"]["name"], "Varsity");
    }
  }
}

TEST_F(RosterRequestTest, AQueueThatIsNotAnObjectIsKeptAndNothingIsQueued) {
  // Valid JSON of the wrong shape: an id cannot be added to a list, and putting an object in its
  // place would lose what is stored.
  data.setting("field_roster_requests", "[1,2]");
  start();
  auto res = create(team_request("V").dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body,
            R"({"error":"the queued roster requests are not a JSON object; nothing was queued"})");
  EXPECT_EQ(db::settings_value_pooled(*h.app.db, "field_roster_requests"), "[1,2]");
  EXPECT_TRUE(events().empty());
  // Text that is not JSON at all counts as an empty queue.
  data.setting("field_roster_requests", "{not json");
  // Here, unlike with the list above, the create succeeds and its record replaces the stored text.
  const std::string id = created(team_request("V"))["id"];
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_TRUE(queue().contains(id));
}

// Copying or printing a tree this deep would run a worker out of stack.
TEST_F(RosterRequestTest, AQueueNestedTooDeepToWalkTakesNoWorkerDown) {
  const std::size_t depth = 1'000'000;
  // The outer levels look like an ordinary pending entry, so only the depth of x sets it apart.
  // The test compares this text as a string and calls queue() only after a create has replaced it.
  const std::string deep = R"({"1-1-1":{"id":"1-1-1","status":"pending","x":)" +
                           std::string(depth, '[') + std::string(depth, ']') + "}}";
  data.setting("field_roster_requests", deep);
  start();
  // The worker's merge keeps the setting as it is, like one it cannot read.
  Answer merged = merge("1-1-1", team_request("V")).get();
  EXPECT_FALSE(merged.ok);
  EXPECT_EQ(merged.text,
            "The phone's field roster requests could not be read; nothing was changed.");
  EXPECT_EQ(db::settings_value_pooled(*h.app.db, "field_roster_requests"), deep);
  // The server reads it as it reads text that does not parse: an empty queue.
  const std::string id = created(team_request("V"))["id"];
  sorted q = queue();
  EXPECT_EQ(q.size(), 1u);
  EXPECT_TRUE(q.contains(id));
}

TEST_F(RosterRequestTest, CreatesArrivingWhileTheWorkerMergesAreKeptAndProcessed) {
  start();
  // The worker's pass has read the queue with one pending request in it.
  const std::string first = created(team_request("First"))["id"];
  // A snapshot from before the other two creates. The merge is given this old entry later and must
  // not bring back the queue as it was then.
  const sorted read = queue()[first];

  // The next create holds the writer between its read of the queue and its
  // write; a second create and the worker's merge then queue up behind it.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  int waiting = 0;
  // Runs inside a create while it has the writer, so blocking here keeps every other write
  // waiting. The flag is set under the lock before the wait, so later creates pass straight
  // through.
  fs::testing::set_roster_queue_hook([&] {
    std::unique_lock lock(m);
    if (held) return; // only the first create is held
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  // Counts the calls that find the writer taken, which is how the test knows they have really
  // queued up.
  h.app.db->set_writer_wait_hook([&] {
    std::lock_guard lock(m);
    ++waiting;
    cv.notify_all();
  });
  std::future<sorted> second, third;
  std::future<Answer> merged;
  // Declared after the futures, so a failed wait below lets the held create
  // go before they are waited for.
  std::shared_ptr<void> let_go(nullptr, [&](void*) {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  });
  second = std::async(std::launch::async, [&] { return created(team_request("Second")); });
  {
    std::unique_lock lock(m);
    // The third create may start only once the second is held; otherwise either of them could be
    // the one that stops in the hook.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  third = std::async(std::launch::async, [&] { return created(team_request("Third")); });
  merged = merge(first, read);
  {
    std::unique_lock lock(m);
    // The two are the third create and the merge. Releasing before both wait would let them run
    // one after another, and the overlap would go untested.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= 2; }));
    release = true;
    cv.notify_all();
  }
  const std::string second_id = second.get()["id"];
  const std::string third_id = third.get()["id"];
  ASSERT_TRUE(merged.get().ok);
  // The hook refers to locals of this test, and the fixture's destructor clears only the other
  // two.
  h.app.db->set_writer_wait_hook({});

  sorted q = queue();
  // All three must be there: a write based on a queue read before its turn would drop a request or
  // set the first back to pending.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[first]["status"], "done");
  EXPECT_EQ(q[second_id]["status"], "pending");
  EXPECT_EQ(q[third_id]["status"], "pending");

  // The next pass finds both and finishes them.
  for (const auto& [id, entry] : q.items())
    if (entry["status"] == "pending") {
      // The loop goes over a copy of the queue, so the merges do not disturb it while they change
      // the setting.
      ASSERT_TRUE(merge(id, entry).get().ok);
    }
  for (const std::string& id : {first, second_id, third_id}) {
    auto res = status(id);
    ASSERT_TRUE(res);
    EXPECT_EQ(sorted::parse(res->body)["status"], "done") << id;
  }
  std::vector<std::string> sent = events();
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()),
            (std::set<std::string>{first, second_id, third_id}));
  // Three creates and three merges ran, but only the creates sent this event.
  EXPECT_EQ(sent.size(), 3u);
}

// --- Roster settings ----------------------------------------------------------

TEST_F(RosterRequestTest, RosterSettingsReadTheIdStrictlyAndAnswerTheLayout) {
  // The rows cover an id of 0, a league that is NULL with gaps between the codes, and an archived
  // roster whose teams are not JSON and whose codes are not text.
  data.sql("INSERT INTO rosters (id, name, league, teams_json, shortcode_codes_json, column_count, "
           "columns_config_json, archived_at) VALUES "
           "(0, 'Zero', 'NBA', '[\"Owls\"]', '[\"o\",\"\",\"\",\"\"]', 3, '{\"w\":1}', NULL), "
           "(5, 'Five', NULL, '[\"A\",\"B\"]', '[\"a\",\"\",\"b\",\"\"]', 2, '{}', NULL), "
           "(7, 'Archived', 'MLB', 'not json', '[1,2]', 4, '{}', '2026-01-01')");
  data.sql("INSERT INTO roster_code_sets (id, name) VALUES (30, 'Refs'), (31, 'Staff')");
  // Set 31 is given the lower sort_index, so the expected [31,30] follows the assignment's order
  // and not the ids.
  data.sql("INSERT INTO roster_code_set_assignments (roster_id, set_id, sort_index) VALUES "
           "(5, 31, 0), (5, 30, 1)");
  start();
  const std::string zero =
      R"({"code_set_ids":[],"codes":["o","","",""],"column_count":3,"columns_config_json":"{\"w\":1}","id":0,"league":"NBA","name":"Zero","teams":["Owls"]})";
  // Empty codes stay in the list, since the place of each code matters; b is still the third.
  const std::string five =
      R"({"code_set_ids":[31,30],"codes":["a","","b",""],"column_count":2,"columns_config_json":"{}","id":5,"league":null,"name":"Five","teams":["A","B"]})";
  // Teams and codes that cannot be read become empty lists rather than an error, and an archived
  // roster is still answered.
  const std::string archived =
      R"({"code_set_ids":[],"codes":[],"column_count":4,"columns_config_json":"{}","id":7,"league":"MLB","name":"Archived","teams":[]})";
  const std::string need_id = R"({"error":"id required"})";
  const std::string none = R"({"error":"no such roster"})";
  struct Case {
    const char* query;
    int status;
    const std::string& body;
  };
  // %2B decodes to a plus sign, so the id read is +5 and is accepted, while a bare + becomes a
  // leading space and is refused. 2^63 does not fit a signed 64-bit id and gives 400; the largest
  // and smallest values that do fit are looked up and give 404.
  const Case cases[] = {
      {"?id=-0", 200, zero},
      {"?id=0", 200, zero},
      {"?id=%2B5", 200, five},
      {"?id=5", 200, five},
      {"?id=7", 200, archived},
      {"?id=+5", 400, need_id}, // a plain + is a space
      {"?id=5x", 400, need_id},
      {"?id=", 400, need_id},
      {"", 400, need_id},
      {"?id=%205", 400, need_id},
      {"?id=9223372036854775808", 400, need_id},
      {"?id=9223372036854775807", 404, none},
      {"?id=-9223372036854775808", 404, none},
      {"?id=6", 404, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = get(std::string("/field/roster/settings") + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
}

TEST_F(RosterRequestTest, RosterSettingsDatabaseFailureAnswers500WithSingleQuotes) {
  // The roster itself exists, so the request gets past the 404 and fails only when its code sets
  // are read.
  data.roster(5, "Five");
  data.sql("DROP TABLE roster_code_set_assignments");
  start();
  auto res = get("/field/roster/settings?id=5");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"error":"no such table: roster_code_set_assignments"})");
}

} // namespace
} // namespace lumora::testing
