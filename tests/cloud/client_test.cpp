// The HTTP client's body sink, and the roster reads through the
// authenticated GET, against servers on 127.0.0.1.
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "cloud/http.hpp"
#include "cloud/roster.hpp"
#include "cloud_fixture.hpp"
#include "http_server.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

using testing::HttpAnswer;
using testing::HttpRequestSeen;
using testing::json_reply;
using testing::LoopbackHttpServer;

// Sends one request object three times, changing only its limit or its sink: a body that fits, one
// that is too long, and a sink that throws.
TEST(HttpBodySink, TheBodyGoesToTheSinkUnderTheSameLimit) {
  const std::string body(100'000, 'b');
  LoopbackHttpServer server([&](const HttpRequestSeen&) {
    return HttpAnswer{200, "OK", {}, body};
  });
  api::HttpClient client("t", std::chrono::seconds(10), std::chrono::seconds(5));

  std::string sunk;
  api::HttpRequest get = client.request("GET", server.base_url() + "/x");
  // The body may come in several pieces, so the sink appends.
  get.body_sink = [&](std::string_view piece) { sunk.append(piece); };
  const api::HttpResponse answer = client.send(get);
  EXPECT_EQ(answer.status, 200);
  // What went to the sink is not kept in the answer a second time.
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(sunk, body);

  sunk.clear();
  // Half of the 100,000 byte body, so the limit is passed midway.
  get.body_limit = 50'000;
  try {
    client.send(get);
    ADD_FAILURE() << "no limit";
  } catch (const api::HttpSendError& e) {
    EXPECT_STREQ(e.what(), "The server sent more than 50000 bytes; stopped.");
  }
  // The sink may already hold a part when the send fails, but never more than the limit. Whoever
  // writes to a file must expect such a remainder.
  EXPECT_LE(sunk.size(), 50'000u);

  // The limit is restored so that the sink's own exception is the only cause of failure; it must
  // reach the caller with its text unchanged.
  get.body_limit = api::kJsonBodyLimit;
  get.body_sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  try {
    client.send(get);
    ADD_FAILURE() << "sink failure lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
}

TEST(HttpFileBody, AFileThatEndsShortFailsAsAReadEvenWhenTheSendCanBeStopped) {
  // The file holds fewer bytes than the request says, as when it shrinks
  // during the send: that is a failed read, never a stop the user asked for.
  struct Case {
    const char* what;
    std::uint64_t declared;
    bool with_stop;
    bool fails;
  };
  // The file holds 10 bytes, so declaring 20 leaves it 10 short. Each length runs with and without
  // a stop function, and the outcome must not depend on that.
  const Case cases[] = {
      {"whole file", 10, false, false},
      {"whole file, stoppable", 10, true, false},
      {"short file", 20, false, true},
      {"short file, stoppable", 20, true, true},
  };
  LoopbackHttpServer server;
  testing::TempDir dir;
  { std::ofstream(dir / "body") << "0123456789"; }
  api::HttpClient client("t", std::chrono::seconds(10), std::chrono::seconds(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened anew for each case, so that reading starts at the first byte whatever the last send
    // consumed. The test closes it after the send.
    const int fd = ::open((dir / "body").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    api::HttpRequest put = client.request("PUT", server.base_url() + "/up");
    put.body_file = fd;
    put.body_file_size = c.declared;
    // Never asks to stop, so a failure here cannot be a stop.
    if (c.with_stop) put.stop = [] { return false; };
    try {
      const api::HttpResponse answer = client.send(put);
      EXPECT_FALSE(c.fails) << "answered " << answer.status;
      EXPECT_EQ(server.requests().back().body, "0123456789");
    } catch (const api::HttpSendError& e) {
      EXPECT_TRUE(c.fails) << e.what();
      // The kind is what tells a failed read from other send failures.
      EXPECT_EQ(e.kind(), api::HttpFailureKind::BodyRead) << e.what();
      EXPECT_STREQ(e.what(), "reading the request body: Input/output error");
    }
    ::close(fd);
  }
}

class RosterFetchTest : public testing::CloudCommandTest {};

TEST_F(RosterFetchTest, ReadsGoThroughTheSessionAndRefuseBadRostersWhole) {
  // The expiry is far enough ahead that no refresh is due, which keeps the request counts below
  // exact.
  cloud::cloud_tokens_store("tok-1", "r", kNow + 9000, "ana@example.com");
  cloud.route(
      "GET", "/api/headshots/categories",
      json_reply(200, R"([{"category_id":"c1","subcategories":[{"subcategory_id":"s1"}]}])"));
  cloud.route(
      "GET", "/api/headshots",
      json_reply(
          200,
          R"([{"person_id":"p1","name":"Ana"},{"person_id":"p2","name":"Bo","jersey_number":23}])"));

  EXPECT_EQ(cloud::fetch_roster_categories(*h.app.db)[0]["subcategories"][0]["subcategory_id"],
            "s1");
  try {
    cloud::fetch_headshots(*h.app.db, {"s1", "Reds", std::nullopt, 50});
    ADD_FAILURE() << "numeric jersey read";
  } catch (const CommandError& e) {
    // The first person is valid, but the number in the second refuses the whole roster. Column 81
    // is the last digit of 23 in the reply.
    EXPECT_STREQ(e.what(), "Couldn't parse the roster: invalid type: integer `23`, expected a "
                           "string at line 1 column 81");
  }
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/headshots/categories?with_people=1");
  // The filter left empty adds no parameter to the query.
  EXPECT_EQ(seen[1].target, "/api/headshots?limit=50&subcategory_id=s1&team_name=Reds");
  for (const auto& r : seen)
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");

  // Replaces the earlier answer for this path; the service's own message must become the error
  // text, with the status kept beside it.
  cloud.route("GET", "/api/headshots", json_reply(503, R"({"message":"Roster is rebuilding"})"));
  try {
    cloud::fetch_headshots(*h.app.db, {std::nullopt, std::nullopt, std::nullopt, 5});
    ADD_FAILURE();
  } catch (const lumora::cloud::ApiError& e) {
    EXPECT_STREQ(e.what(), "Roster is rebuilding");
    EXPECT_EQ(e.status(), 503);
  }
  try {
    cloud::fetch_headshots(*h.app.db, {"bad id", std::nullopt, std::nullopt, 5});
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Invalid gallery id");
  }
  // Two reads and the 503 make three: the id with a space was refused before anything was sent.
  EXPECT_EQ(cloud.requests().size(), 3u);
}

} // namespace
} // namespace lumora
