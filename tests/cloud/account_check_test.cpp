// The account check (/api/auth/me) against a stored session: only the
// service refusing the token ends the session; an outage, a server fault or
// a refresh server that cannot be reached keep it for the next try.
#include <string>

#include <gtest/gtest.h>

#include "api/team_sync.hpp"
#include "cloud_fixture.hpp"
#include "refused_port.hpp"

namespace lumora {
namespace {

using testing::HttpAnswer;
using testing::HttpRequestSeen;
using testing::json_reply;

constexpr const char* kSessionExpired = "Your Cloud session expired \u2014 please sign in again.";

class CloudAccountCheck : public testing::CloudCommandTest {
protected:
  void store_session(const std::string& refresh = "stored-refresh") {
    cloud::cloud_tokens_store("stored-access", refresh, kNow + 9000, "ana@example.com");
  }
};

TEST_F(CloudAccountCheck, OnlyARefusedTokenEndsTheSession) {
  struct Case {
    HttpAnswer answer;
    std::string error;
    bool kept;
  } cases[] = {
      {json_reply(401, R"({"message":"Invalid or expired token"})"), kSessionExpired, false},
      {json_reply(401, ""), kSessionExpired, false},
      {json_reply(503, ""), "/api/auth/me returned 503 Service Unavailable", true},
      {json_reply(500, R"({"message":"down"})"), "down", true},
      {json_reply(502, "<html>Bad gateway</html>"), "/api/auth/me returned 502 Bad Gateway", true},
      {json_reply(403, R"({"message":"Account disabled"})"), "Account disabled", true},
  };
  for (const auto& c : cases) {
    store_session();
    cloud.route("GET", "/api/auth/me", c.answer);
    EXPECT_EQ(err("cloud_me", json::object()), c.error) << c.answer.status;
    EXPECT_EQ(ok("cloud_get_status")["signed_in"], c.kept) << c.answer.status;
    EXPECT_EQ(secret(cloud::kRefreshTokenSecret).has_value(), c.kept) << c.answer.status;
  }
}

TEST_F(CloudAccountCheck, AServiceThatCannotBeReachedKeepsTheSession) {
  store_session();
  testing::RefusedPort nobody;
  point_at(nobody.base_url());
  EXPECT_TRUE(err("cloud_me", json::object()).starts_with("calling /api/auth/me"));
  EXPECT_EQ(secret(cloud::kAccessTokenSecret), "stored-access");
  EXPECT_EQ(ok("cloud_get_status")["signed_in"], true);
}

TEST_F(CloudAccountCheck, ARefusalOfAPairReplacedMeanwhileKeepsTheNewPair) {
  store_session();
  // A sign-in lands while the check of the old pair is out.
  cloud.route("GET", "/api/auth/me", [](const HttpRequestSeen&) {
    cloud::cloud_tokens_store("new-access", "new-refresh", kNow + 9000, "ana@example.com");
    return json_reply(401, "{}");
  });
  EXPECT_EQ(err("cloud_me", json::object()), kSessionExpired);
  EXPECT_EQ(secret(cloud::kRefreshTokenSecret), "new-refresh");
  EXPECT_EQ(secret(cloud::kAccessTokenSecret), "new-access");
}

TEST_F(CloudAccountCheck, ARefreshServerThatCannotBeReachedIsNamedAndKeepsTheSession) {
  // Due for a refresh, and the sign-in service is not there.
  cloud::cloud_tokens_store("stored-access", "stored-refresh", kNow + 10, "ana@example.com");
  testing::RefusedPort nobody;
  db::settings_set_value(*h.app.db, api::kHostedBaseSetting, nobody.base_url());
  const std::string error = err("cloud_me", json::object());
  EXPECT_TRUE(error.starts_with("reaching the token refresh server at " + nobody.base_url()))
      << error;
  EXPECT_EQ(secret(cloud::kRefreshTokenSecret), "stored-refresh");
  EXPECT_TRUE(cloud.requests_to("GET", "/api/auth/me").empty());
}

} // namespace
} // namespace lumora
