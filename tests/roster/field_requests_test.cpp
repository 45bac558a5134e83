// The merge of a handled phone request's outcome into the stored queue.
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/roster/roster.hpp"
#include "db/settings.hpp"

namespace lumora {
namespace {

// Works on the raw text of the setting that holds the queue, so the tests can store broken JSON
// and can compare key order as well as values.
class FieldRequestsTest : public testing::CommandDbTest {
protected:
  FieldRequestsTest() : CommandDbTest([](CommandTable& t) { register_roster_field_requests(t); }) {}
  void store(const std::string& text) {
    db::settings_set_value(*h.app.db, "field_roster_requests", std::optional<std::string>(text));
  }
  std::string stored() {
    // The fallback is not valid JSON, so a setting that was removed cannot be mistaken for an
    // empty queue.
    return db::settings_get_value(*h.app.db, "field_roster_requests").value_or("<none>");
  }
};

TEST_F(FieldRequestsTest, KeepsARequestQueuedAfterTheWorkerRead) {
  // The worker's copy lacks the "from" key of the stored entry. The outcome must be laid over the
  // stored entry and not over this copy, or "from" would be lost.
  const json request = json::parse(R"({"id":"r1","status":"pending","input":{"name":"A"}})");
  // What the worker read had r1 only; the phone server has queued r2 since.
  store(R"({"r1":{"id":"r1","status":"pending","input":{"name":"A"},"from":"phone"},)"
        R"("r2":{"id":"r2","status":"pending","input":{"name":"B"}}})");
  ok("field_roster_request_merge",
     {{"id", "r1"},
      {"request", request},
      {"outcome", {{"status", "done"}, {"roster_id", 4}, {"row_count", 9}}}});
  // In r1 the status changes in its place and the new keys go to the end; r2 stays as it was.
  EXPECT_EQ(stored(),
            R"({"r1":{"id":"r1","status":"done","input":{"name":"A"},"from":"phone","roster_id":4,)"
            R"("row_count":9},"r2":{"id":"r2","status":"pending","input":{"name":"B"}}})");
}

// With r1 no longer stored, the request passed in becomes the base for the outcome and is added
// after r2, so the result is still recorded.
TEST_F(FieldRequestsTest, UsesTheRequestAsReadWhenItsEntryIsGone) {
  store(R"({"r2":{"id":"r2","status":"pending"}})");
  ok("field_roster_request_merge", {{"id", "r1"},
                                    {"request", {{"id", "r1"}, {"status", "pending"}}},
                                    {"outcome", {{"status", "error"}, {"error", "no teams"}}}});
  EXPECT_EQ(
      stored(),
      R"({"r2":{"id":"r2","status":"pending"},"r1":{"id":"r1","status":"error","error":"no teams"}})");
}

TEST_F(FieldRequestsTest, LeavesAnUnreadableQueueAlone) {
  store("{not json");
  // Writing a fresh queue over text that cannot be parsed would destroy whatever requests it
  // holds, so the command fails and the text stays byte for byte.
  EXPECT_EQ(err("field_roster_request_merge",
                {{"id", "r1"}, {"request", json::object()}, {"outcome", {{"status", "done"}}}}),
            "The phone's field roster requests could not be read; nothing was changed.");
  EXPECT_EQ(stored(), "{not json");
}

} // namespace
} // namespace lumora
