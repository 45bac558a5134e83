// The phone's view of the roster feed, relayed by the real phone server to a
// feed server on loopback that answers what each case scripts.
#include <gtest/gtest.h>

#include <future>

#include "db/settings.hpp"
#include "field_fixture.hpp"
#include "http_server.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

HttpAnswer feed_answer(int status, std::string reason, std::string body) {
  return {status, std::move(reason), {{"Content-Type", "application/json"}}, std::move(body)};
}

class FeedRelayTest : public SyncServerTest {
protected:
  FeedRelayTest() : data(*h.app.db) {}

  // Stores the address with a slash at its end. The targets expected below still have a single
  // slash before api, so the join must not double it. The key goes to the secret store, not the
  // settings.
  void use(const LoopbackHttpServer& server) {
    data.setting("vps_base_url", server.base_url() + "/");
    secrets::secret_set("vps_api_key", "feed-key-7");
  }

  // The relay learns the feed's address from a stored setting, which may change while the server
  // runs: the test of a feed that is not set up starts first and swaps the address between
  // requests.
  FieldData data;
};

TEST_F(FeedRelayTest, LeaguesAndTeamsComeBackInTheFeedsOrder) {
  LoopbackHttpServer feed([](const HttpRequestSeen& r) {
    // Leagues are matched by path; for teams the league in the query picks the script, and
    // whatever is neither empty nor broken gets two teams.
    if (r.target.starts_with("/api/local/v1/linecast/leagues"))
      return feed_answer(200, "OK",
                         R"({"leagues":[{"value":"b10","label":"Big Ten"},)"
                         R"({"value":"acc","label":"ACC"}]})");
    if (r.target.find("league=empty") != std::string::npos)
      return feed_answer(200, "OK", R"({"teams":[]})");
    if (r.target.find("league=broken") != std::string::npos)
      return feed_answer(500, "Internal Server Error", R"({"detail":"down"})");
    return feed_answer(200, "OK", R"({"teams":["Owls","Hawks"]})");
  });
  use(feed);
  start();
  const std::string required = R"({"error":"league required"})";
  struct Case {
    const char* target;
    int status;
    std::string body;
    const char* sent; // the feed request it makes, when it makes one
  };
  // %20 is decoded to a space and written again as +, hence league=+b10. In the last row +%09+
  // decodes to space, tab, space, which counts as no league. A feed's 500 becomes a 502 whose text
  // gives the feed's URL without the query.
  const Case cases[] = {
      {"/field/linecast/leagues", 200,
       R"({"leagues":[{"value":"b10","label":"Big Ten"},{"value":"acc","label":"ACC"}]})",
       "/api/local/v1/linecast/leagues"},
      {"/field/linecast/teams?league=b10", 200, R"({"teams":["Owls","Hawks"]})",
       "/api/local/v1/linecast/teams?league=b10"},
      // Sent as received, the space before it kept.
      {"/field/linecast/teams?league=%20b10", 200, R"({"teams":["Owls","Hawks"]})",
       "/api/local/v1/linecast/teams?league=+b10"},
      {"/field/linecast/teams?league=empty", 200, R"({"teams":[]})",
       "/api/local/v1/linecast/teams?league=empty"},
      {"/field/linecast/teams?league=broken", 502,
       R"({"error":"VPS returned 500 Internal Server Error: )" + feed.base_url() +
           R"(/api/local/v1/linecast/teams"})",
       "/api/local/v1/linecast/teams?league=broken"},
      {"/field/linecast/teams", 400, required, nullptr},
      {"/field/linecast/teams?league=", 400, required, nullptr},
      {"/field/linecast/teams?league=+%09+", 400, required, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The feed's list grows over the whole test, so each case is measured from here: two more
    // requests for GET and POST, none for a refusal.
    const std::size_t before = feed.requests().size();
    // Selected by path whatever the method.
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      auto res = std::string(method) == "GET" ? get(c.target)
                                              : client().Post(c.target, with_token(), "", "");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(res->body, c.body);
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    }
    auto seen = feed.requests();
    if (c.sent) {
      ASSERT_EQ(seen.size(), before + 2);
      EXPECT_EQ(seen.back().target, c.sent);
    } else {
      EXPECT_EQ(seen.size(), before);
    }
  }
}

TEST_F(FeedRelayTest, AFeedThatIsNotSetUpAnswers502WithSingleQuotes) {
  start();
  struct Case {
    const char* base_url; // nullptr: no setting
    std::string body;
  };
  const Case cases[] = {
      {nullptr, R"({"error":"VPS Base URL not configured — set it in Settings"})"},
      {"http://feed.example.net/\"x",
       R"({"error":"VPS Base URL must use https:// (got 'http://feed.example.net/'x'). )"
       R"(Update it in Settings — it should be )"},
  };
  secrets::secret_set("vps_api_key", "feed-key-7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url ? c.base_url : "(none)");
    // Clearing first keeps the rows independent of their order.
    data.sql("DELETE FROM settings WHERE key = 'vps_base_url'");
    if (c.base_url) data.setting("vps_base_url", c.base_url);
    for (const char* target : {"/field/linecast/leagues", "/field/linecast/teams?league=b10"}) {
      SCOPED_TRACE(target);
      auto res = get(target);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 502);
      // Only the start is compared, since the second message goes on after it.
      EXPECT_TRUE(res->body.starts_with(c.body)) << res->body;
      // JSON would write a double quote inside the text as backslash and quote, so finding none
      // shows the one in the address became single.
      EXPECT_EQ(res->body.find("\\\""), std::string::npos) << res->body;
    }
  }
}

// The application's end joins the server's workers, so a relay waiting on a
// feed that does not answer must not hold it for the feed client's whole limit.
TEST_F(FeedRelayTest, TheApplicationsEndStopsARelayStillWaiting) {
  LoopbackHttpServer feed([](const HttpRequestSeen&) {
    HttpAnswer never;
    never.hang = true;
    return never;
  });
  use(feed);
  start();
  // The call blocks until the relay ends, so it needs a thread of its own.
  auto asked =
      std::async(std::launch::async, [this] { return get("/field/linecast/teams?league=b10"); });
  // Without this wait the stop could come before the relay has reached the feed, and the test
  // would prove nothing.
  ASSERT_TRUE(eventually([&] { return feed.in_flight() == 1; }, std::chrono::seconds(10)));
  const auto before = std::chrono::steady_clock::now();
  h.app.shutdown.request_stop(); // the server goes first, as at the application's end
  const auto took = std::chrono::steady_clock::now() - before;
  // Waited for outside the measured time; its result is not looked at.
  asked.wait();
  EXPECT_LT(took, std::chrono::seconds(5));
}

} // namespace
} // namespace lumora::testing
