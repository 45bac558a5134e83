// The backend health probe against a plain-HTTP server on 127.0.0.1.
#include <memory>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "http_server.hpp"
#include "secrets/secrets.hpp"

namespace lumora::decisions_test {
namespace {

using lumora::testing::HttpAnswer;
using lumora::testing::HttpRequestSeen;
using lumora::testing::LoopbackHttpServer;

// Drives the health command through the dispatcher with a fake keyring and a stored API key. The
// base URL is left to each test.
class BackendHealth : public lumora::testing::CommandDbTest {
protected:
  BackendHealth() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {
    // The secret store is reached through free functions and is not owned by the fixture, so it is
    // reset before use and again in the destructor.
    secrets::testing::reset();
    secrets::init(dir / "secrets", std::make_shared<lumora::testing::FakeKeyring>(), dir / "key");
    secrets::secret_set("vps_api_key", "key-s3cret");
  }
  ~BackendHealth() override { secrets::testing::reset(); }
  void base_url(const std::optional<std::string>& url) {
    db::settings_set_value(*h.app.db, "vps_base_url", url);
  }
};

TEST_F(BackendHealth, AnswersTheBodyOfA2xxAndNamesTheStatusOtherwise) {
  HttpAnswer next;
  // The handler captures next by reference, so assigning it changes the following reply. It is
  // declared before the server in order to outlive it.
  LoopbackHttpServer server([&](const HttpRequestSeen&) { return next; });
  // The extra slash must not show up doubled in the request target checked below.
  base_url(server.base_url() + "/");
  struct Case {
    HttpAnswer answer;
    bool ok;
    std::string text;
  };
  // The 503 case sends its own reason phrase but expects the standard one, so the text comes from
  // the code and not from the reply. 599 has no standard phrase.
  const Case cases[] = {
      {{200, "OK", {}, R"({"status":"up"})"}, true, R"({"status":"up"})"},
      {{204, "No Content", {}, ""}, true, ""},
      {{503, "Down For Lunch", {}, "maintenance"},
       false,
       "VPS health check returned 503 Service Unavailable: maintenance"},
      {{599, "Odd", {}, "?"}, false, "VPS health check returned 599 <unknown status code>: ?"},
  };
  for (const Case& c : cases) {
    next = c.answer;
    if (c.ok)
      EXPECT_EQ(ok("processing_vps_health"), c.text) << c.answer.status;
    else
      EXPECT_EQ(err("processing_vps_health", json::object()), c.text) << c.answer.status;
  }
  // One request per case; the assertion stops the test before an empty list is indexed.
  ASSERT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.requests()[0].target, "/api/local/v1/health");
  EXPECT_EQ(server.requests()[0].header("X-API-Key"), "key-s3cret");
}

TEST_F(BackendHealth, FailsBeforeAnyRequestWithoutABaseUrlAndHidesTransportDetail) {
  LoopbackHttpServer server;
  base_url(std::nullopt);
  EXPECT_EQ(err("processing_vps_health", json::object()),
            "VPS Base URL not configured — set it in Settings");
  EXPECT_TRUE(server.requests().empty());

  // A line break inside a header value would begin another header. The call fails with nothing
  // sent, and the error names the path but not the key.
  secrets::secret_set("vps_api_key", "key\r\nX-Evil: 1");
  base_url(server.base_url());
  EXPECT_EQ(err("processing_vps_health", json::object()), "calling /api/local/v1/health");
  EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace lumora::decisions_test
