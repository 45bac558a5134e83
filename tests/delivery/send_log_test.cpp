/*
 * Reads the send log through its commands, after planting rows with SQL, and checks the answer's
 * exact text, the limits and the two sort orders. The fixture's insert fills just the columns that
 * the ordering tests need, and ids cuts an answer down to its ids in the order received.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/query.hpp"

using namespace lumora;
using namespace lumora::testing;

namespace {

class SendLogTest : public CommandDbTest {
protected:
  SendLogTest() : CommandDbTest(register_ftp) {}

  void insert(std::int64_t id, const std::string& started) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (id, destination_name, destination_host, started_at) "
                "VALUES (?1, 'D', 'h', ?2)",
                {id, started});
  }
  std::vector<std::int64_t> ids(const json& rows) {
    std::vector<std::int64_t> out;
    for (const json& r : rows)
      out.push_back(r["id"]);
    return out;
  }
};

TEST_F(SendLogTest, RowAnswersInRecordOrderWithTheJsonTextsUnparsed) {
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO ftp_destinations (id, name, host) VALUES (3, 'D', 'h')");
    // The newline in the error column is a real one and comes back escaped. The JSON columns are
    // answered as strings with their quotes escaped, not as nested objects.
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (id, destination_id, destination_name, destination_host, "
                "file_count, success_count, failure_count, total_bytes, status, error, "
                "file_paths_json, started_at, finished_at, outcomes_json, recipe_json, "
                "local_copy_dir) VALUES (7, 3, 'Desk', 'ftp.example', 2, 1, 1, 99, 'partial', "
                "'STOR b\n550', '[\"/a\",\"/b\"]', '2026-03-14 09:00:00', '2026-03-14 09:00:04', "
                "'[]', '{\"version\":2}', '/copies')");
  }
  EXPECT_EQ(raw("ftp_sends_get", {{"id", 7}}),
            R"({"id":7,"destination_id":3,"destination_name":"Desk",)"
            R"("destination_host":"ftp.example","file_count":2,"success_count":1,)"
            R"("failure_count":1,"total_bytes":99,"status":"partial","error":"STOR b\n550",)"
            R"("file_paths_json":"[\"/a\",\"/b\"]","outcomes_json":"[]",)"
            R"("recipe_json":"{\"version\":2}","started_at":"2026-03-14 09:00:00",)"
            R"("finished_at":"2026-03-14 09:00:04","local_copy_dir":"/copies",)"
            R"("local_copy_error":null})");
  EXPECT_TRUE(ok("ftp_sends_get", {{"id", 8}}).is_null());
  // Deleting the destination keeps the send with its snapshots.
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "DELETE FROM ftp_destinations");
  }
  json row = ok("ftp_sends_get", {{"id", 7}});
  EXPECT_TRUE(row["destination_id"].is_null());
  EXPECT_EQ(row["destination_name"], "Desk");
}

TEST_F(SendLogTest, ListLimitAndOrders) {
  // Ids 1 and 2 start in March and 3 to 60 in January, with equal times inside each group, so ties
  // are tested as well.
  for (std::int64_t id = 1; id <= 60; ++id)
    insert(id, id <= 2 ? "2026-03-14 09:00:00" : "2026-01-01 00:00:00");
  // Without a limit, or with null, 50 rows come back; 0 gives none and -1 gives all 60.
  EXPECT_EQ(ok("ftp_sends_list").size(), 50u);
  EXPECT_EQ(ok("ftp_sends_list", {{"limit", nullptr}}).size(), 50u);
  EXPECT_TRUE(ok("ftp_sends_list", {{"limit", 0}}).empty());
  EXPECT_EQ(ok("ftp_sends_list", {{"limit", -1}}).size(), 60u);
  // The plain list has the latest start first and the higher id first on a tie: 2, 1, then 60. The
  // range list breaks the same tie upwards.
  EXPECT_EQ(ids(ok("ftp_sends_list", {{"limit", 3}})), (std::vector<std::int64_t>{2, 1, 60}));
  // The lower bound is inclusive, as both sends start exactly on it.
  EXPECT_EQ(ids(ok("ftp_sends_list_by_range", {{"fromIso", "2026-03-14 09:00:00"}})),
            (std::vector<std::int64_t>{1, 2}));
  // A bare date as the upper bound sorts before every send of that day.
  EXPECT_TRUE(
      ok("ftp_sends_list_by_range", {{"fromIso", "2026-03-14"}, {"toIso", "2026-03-14"}}).empty());
  // A null bound leaves that side open.
  EXPECT_EQ(ok("ftp_sends_list_by_range", {{"toIso", nullptr}}).size(), 60u);
}

} // namespace
