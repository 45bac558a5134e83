// The roster feed commands against a feed server on 127.0.0.1 that answers
// what each test scripts.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/http_text.hpp"
#include "command_test.hpp"
#include "commands/roster/roster.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "http_server.hpp"
#include "secrets/secrets.hpp"

namespace lumora {
namespace {

using testing::HttpAnswer;
using testing::HttpRequestSeen;
using testing::LoopbackHttpServer;

// Sets up the feed commands with a secrets store of the test's own, kept in the test's folder and
// backed by a fake keyring. The store is reached through free functions and so is shared by the
// whole process: it is reset before init and again when the test ends, or a key saved by one test
// would still be found by NoTeamsFailsBeforeAnySettingIsRead, which needs it to be absent.
class FeedTest : public testing::CommandDbTest {
protected:
  FeedTest() : CommandDbTest([](CommandTable& t) { register_roster_feed(t); }) {
    secrets::testing::reset();
    secrets::init(dir / "secrets", std::make_shared<testing::FakeKeyring>(), dir / "key");
  }
  ~FeedTest() override { secrets::testing::reset(); }

  // Points the settings at the server, with the API key in the secrets store.
  void use(const LoopbackHttpServer& server, const std::string& key = "feed-key-7") {
    // The slash added here makes each test that calls use() check the joining of the address as
    // well: the targets are expected to start with a single slash, so a base URL ending in one
    // must not lead to "//api/local".
    db::settings_set_value(*h.app.db, "vps_base_url", server.base_url() + "/");
    secrets::secret_set("vps_api_key", key);
  }

  // Labels each scripted body as JSON, including the one that is not JSON at all in
  // AnswersOfTheWrongShapeFailToParse, so that test fails on the content and not on the type.
  static HttpAnswer answer(int status, std::string reason, std::string body) {
    return {status, std::move(reason), {{"Content-Type", "application/json"}}, std::move(body)};
  }
};

// The answers are reduced to the known fields and keep the feed's order. The unknown "extra" is
// dropped, while a missing field and an explicit null both come out as null. The row of the team
// "Elsewhere" stays although only Owls was asked for: choosing the teams is left to the feed.
TEST_F(FeedTest, LeaguesTeamsAndRosterInFeedOrder) {
  LoopbackHttpServer server([](const HttpRequestSeen& r) {
    // The paths are matched by prefix because a query may follow them; a target that is neither
    // leagues nor teams gets the roster answer.
    if (r.target.starts_with("/api/local/v1/linecast/leagues"))
      return answer(200, "OK",
                    R"({"leagues":[{"value":"b10","label":"Big Ten","extra":1},)"
                    R"({"value":"acc","label":"ACC"}]})");
    if (r.target.starts_with("/api/local/v1/linecast/teams"))
      return answer(200, "OK", R"({"teams":["Owls","Hawks"]})");
    return answer(200, "OK",
                  R"({"roster":[{"jersey":"7","name":"Ann Lee","position":"G","team":"Owls",)"
                  R"("conf":"East","league":"b10"},{"name":"Bo Diaz","position":null},)"
                  R"({"jersey":"1","team":"Elsewhere"}]})");
  });
  use(server);

  EXPECT_EQ(ok("roster_linecast_leagues").dump(),
            R"([{"value":"b10","label":"Big Ten"},{"value":"acc","label":"ACC"}])");
  EXPECT_EQ(ok("roster_linecast_teams", {{"league", "b10"}}).dump(), R"(["Owls","Hawks"])");
  EXPECT_EQ(ok("roster_linecast_roster", {{"league", "b10"}, {"teams", {"Owls"}}}).dump(),
            R"([{"jersey":"7","name":"Ann Lee","position":"G","team":"Owls","conf":"East",)"
            R"("league":"b10"},{"jersey":null,"name":"Bo Diaz","position":null,"team":null,)"
            R"("conf":null,"league":null},{"jersey":"1","name":null,"position":null,)"
            R"("team":"Elsewhere","conf":null,"league":null}])");

  auto seen = server.requests();
  // The count is asserted before seen[0] is used: one request for each command, with no retry or
  // extra call in between.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("X-API-Key"), "feed-key-7");
  }
  EXPECT_EQ(seen[0].target, "/api/local/v1/linecast/leagues");
}

// Names are joined with commas first and encoded afterwards, so the comma itself is escaped: "A&M"
// and "Baylor" become "A&M,Baylor" and then A%26M%2CBaylor. A space turns into a plus sign, and
// league stands before teams.
TEST_F(FeedTest, QueryIsFormEncodedInOrder) {
  LoopbackHttpServer server([](const HttpRequestSeen& r) {
    return answer(200, "OK",
                  r.target.find("/roster") != std::string::npos ? R"({"roster":[]})"
                                                                : R"({"teams":[]})");
  });
  use(server);
  EXPECT_EQ(ok("roster_linecast_teams", {{"league", "Big Ten"}}).dump(), "[]");
  ok("roster_linecast_roster", {{"league", "Big Ten"}, {"teams", {"A&M", "Baylor"}}});
  // A list holding one empty name still counts as a selection: the request goes out with an empty
  // teams value instead of failing like the empty list does.
  ok("roster_linecast_roster", {{"league", "x/y?"}, {"teams", {""}}});
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/local/v1/linecast/teams?league=Big+Ten");
  EXPECT_EQ(seen[1].target, "/api/local/v1/linecast/roster?league=Big+Ten&teams=A%26M%2CBaylor");
  EXPECT_EQ(seen[2].target, "/api/local/v1/linecast/roster?league=x%2Fy%3F&teams=");
}

TEST_F(FeedTest, StatusErrorShowsPhraseAndUrlWithoutQuery) {
  LoopbackHttpServer server(
      [](const HttpRequestSeen&) { return answer(401, "Unauthorized", R"({"detail":"no"})"); });
  use(server, "secret-key-xyz");
  const std::string text = err("roster_linecast_teams", {{"league", "Big Ten"}});
  // The whole text is compared, so neither the league from the query nor the "detail" of the
  // answer's body may show up in it.
  EXPECT_EQ(text,
            "VPS returned 401 Unauthorized: " + server.base_url() + "/api/local/v1/linecast/teams");
  // Follows from the comparison above as it stands, and goes on guarding the key should the
  // expected wording change.
  EXPECT_EQ(text.find("secret-key-xyz"), std::string::npos);
}

// A phrase sent by the server wins, even an unusual one such as "Busy Now". With an empty one the
// standard phrase for the code is filled in, and a code without a standard phrase, 599, is shown
// as the bare number with no space after it.
TEST(FeedStatusText, StandardPhraseWhenTheServerSentNone) {
  struct Case {
    long status;
    const char* reason;
    const char* shown;
  } cases[] = {{404, "", "404 Not Found"},
               {401, "", "401 Unauthorized"},
               {503, "Busy Now", "503 Busy Now"},
               {599, "", "599"}};
  for (const auto& c : cases) {
    api::HttpResponse r;
    r.status = c.status;
    r.reason = c.reason;
    EXPECT_EQ(api::status_text(r), c.shown) << c.status;
  }
}

// The error names the place of the first mismatch as a path, such as roster[0].jersey. A missing
// field is reported on the object that lacks it: leagues[0] for an entry, and no path for the
// answer itself. A wrong type at the top is called "answer".
TEST_F(FeedTest, AnswersOfTheWrongShapeFailToParse) {
  struct Case {
    const char* command;
    const char* body;
    const char* error; // the whole text
  } cases[] = {
      {"roster_linecast_teams", "{}", "parse failed: missing field `teams`"},
      {"roster_linecast_teams", R"({"teams":[1]})",
       "parse failed: teams[0]: invalid type: number `1`, expected a string"},
      {"roster_linecast_teams", R"({"teams":"Owls"})",
       "parse failed: teams: invalid type: string \"Owls\", expected a sequence"},
      {"roster_linecast_roster", R"({"roster":[{"jersey":12,"name":"Ann"}]})",
       "parse failed: roster[0].jersey: invalid type: number `12`, expected a string"},
      {"roster_linecast_leagues", R"({"leagues":[{"value":"b10"}]})",
       "parse failed: leagues[0]: missing field `label`"},
      {"roster_linecast_leagues", "[]",
       "parse failed: answer: invalid type: sequence, expected a map"},
  };
  // The handler holds a reference to this string, so one server can serve all the cases. It is
  // declared before the server and therefore outlives it, and it is changed only between commands,
  // when no request is under way.
  std::string body;
  LoopbackHttpServer server([&](const HttpRequestSeen&) { return answer(200, "OK", body); });
  use(server);
  // One set of arguments serves the three commands; those that have no use for a key still get as
  // far as parsing the answer.
  const json args{{"league", "b10"}, {"teams", {"Owls"}}};
  for (const auto& c : cases) {
    body = c.body;
    EXPECT_EQ(err(c.command, args), c.error) << c.body;
  }
  // Only the start is compared, as what follows for broken JSON is the parser's own wording.
  body = "not json";
  EXPECT_TRUE(err("roster_linecast_teams", args).starts_with("parse failed: "));
}

TEST_F(FeedTest, NoTeamsFailsBeforeAnySettingIsRead) {
  // No API key: any other request fails on it, the team check answers first.
  EXPECT_EQ(err("roster_linecast_roster", {{"league", "b10"}, {"teams", json::array()}}),
            "at least one team must be selected");
  // With a team chosen the same command gets past the first check and stops at the key, which
  // shows that the order of the two checks is what the first expectation saw.
  EXPECT_EQ(err("roster_linecast_roster", {{"league", "b10"}, {"teams", {"Owls"}}}),
            "VPS API key not configured — enter the backend API key in Settings › Roster feed");
}

TEST_F(FeedTest, RefusedConnectionIsARequestFailure) {
  int port = 0;
  {
    // The server lives only for this block. Its port was free to bind a moment ago and has no
    // listener once the block ends, so the connection is refused at once instead of timing out.
    LoopbackHttpServer gone;
    port = gone.port();
  }
  // The settings are written directly because use() takes a running server, and here only its old
  // port is left.
  db::settings_set_value(*h.app.db, "vps_base_url",
                         std::optional<std::string>("http://127.0.0.1:" + std::to_string(port)));
  secrets::secret_set("vps_api_key", "k");
  EXPECT_TRUE(err("roster_linecast_leagues", json::object()).starts_with("VPS request failed: "));
}

// The scripted body is about 64 KB, far below 8 MB, so the limit is reached only because the
// server goes on sending. The limit has to act while data arrives, as waiting for the end of the
// answer would never finish. The text so far is an open list followed by spaces, which is valid
// JSON up to that point, so the size and not the parser ends the request.
TEST_F(FeedTest, AnEndlessFeedIsCutOffWithTheLimitInTheError) {
  LoopbackHttpServer server([](const HttpRequestSeen&) {
    return HttpAnswer{200,
                      "OK",
                      {{"Content-Type", "application/json"}},
                      "{\"roster\":[" + std::string(65536, ' '),
                      true};
  });
  use(server);
  EXPECT_EQ(err("roster_linecast_roster", {{"league", "b10"}, {"teams", {"Owls"}}}),
            "VPS request failed: The server sent more than 8 MB; stopped.");
}

} // namespace
} // namespace lumora
