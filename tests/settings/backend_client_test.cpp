/*
 * Checks how the backend HTTP client is built from saved settings and secrets, and what it then
 * sends and accepts on the wire. A test that reads settings creates a Backend, writes a URL and a
 * key, and calls backend_client_from_settings; the resulting client talks to a LoopbackHttpServer
 * started by the test, whose record of requests is compared with what was meant to be sent. The
 * secrets store is process-wide state that Backend resets when it is built and when it is
 * destroyed, so two Backends must not be alive at once.
 */
#include "api/client.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "http_server.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::api {
namespace {

using lumora::testing::FakeKeyring;
using lumora::testing::LoopbackHttpServer;
using lumora::testing::TempHome;

// Returns the what() text of the exception f throws. The "<no error>" marker makes a comparison
// with an expected message fail readably when f returns normally. An exception not derived from
// std::exception passes through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Member order matters: home must exist before pool opens a file inside it, and it is destroyed
// after pool. The destructor body runs before either, so the secrets store is reset while its
// directory still exists.
struct Backend {
  TempHome home;
  std::unique_ptr<db::DbPool> pool = db::DbPool::open(home / "data" / "lumora-local.db");
  Backend() {
    secrets::testing::reset();
    secrets::init(home / "data", std::make_shared<FakeKeyring>(), home / "key");
  }
  ~Backend() { secrets::testing::reset(); }
  // Passing nullopt stores a NULL value, which the client must treat like a URL that was never
  // entered.
  void url(const std::optional<std::string>& u) {
    db::settings_set_value(*pool, "vps_base_url", u);
  }
};

TEST(BackendClient, BaseUrlRules) {
  // The "{}" here is a plain marker that the test replaces itself, not a format call.
  const std::string https_error = "VPS Base URL must use https:// (got '{}'). Update it in "
                                  "Settings — it should be https://api.lumora.example.";
  struct Case {
    const char* configured;
    const char* base_url; // nullptr: refused, showing the normalised value
  } cases[] = {
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com///", "https://api.example.com"},
      {"  https://api.example.com/v1/  ", "https://api.example.com/v1"},
      {"HTTP://LOCALHOST:8080", "HTTP://LOCALHOST:8080"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://[::1]:9000/api", "http://[::1]:9000/api"},
      {"http://localhost", "http://localhost"},
      {"http://api.example.com", nullptr},
      {"http://localhost.example.com", nullptr},
      {"http://localhost@evil.example/", nullptr},
      {"http://localhost:80@evil.example/", nullptr},
      {"http://user@localhost/", nullptr},
      {"http://127.0.0.1.nip.example", nullptr},
      {"ftp://localhost", nullptr},
      {"///", nullptr},
  };
  Backend b;
  // With a key present, the URL is the one thing left that can make a row fail.
  secrets::secret_set("vps_api_key", "k");
  for (const auto& c : cases) {
    b.url(std::string(c.configured));
    if (c.base_url) {
      EXPECT_EQ(backend_client_from_settings(*b.pool).base_url, c.base_url) << c.configured;
    } else {
      // The message must show the normalised value, so the expected text is built with the same
      // function; the accepted rows pin down what normalising does.
      std::string shown = normalise_base_url(c.configured);
      std::string expected = https_error;
      expected.replace(expected.find("{}"), 2, shown);
      EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }), expected) << c.configured;
    }
  }
}

// No key is stored during the loop, yet the URL error is expected, so the URL has to be checked
// before the key. Blank text counts as missing for both.
TEST(BackendClient, MissingUrlOrKey) {
  Backend b;
  for (std::optional<std::string> u :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    b.url(u);
    EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }),
              "VPS Base URL not configured — set it in Settings");
  }
  b.url(std::string("https://api.example.com"));
  EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }),
            "VPS API key not configured — enter the backend API key in Settings › Roster feed");
  secrets::secret_set("vps_api_key", "   ");
  EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }),
            "VPS API key not configured — enter the backend API key in Settings › Roster feed");
}

// The first call moves the key from the settings table to the secrets store and deletes the row,
// so the second call can succeed only by reading the store.
TEST(BackendClient, LeftoverKeyMovesOutOfTheSettingsOnFirstUse) {
  Backend b;
  b.url(std::string("https://api.example.com"));
  db::settings_set_value(*b.pool, "vps_api_key", std::string(" from-settings "));
  EXPECT_EQ(backend_client_from_settings(*b.pool).api_key, "from-settings");
  EXPECT_EQ(db::settings_get_value(*b.pool, "vps_api_key"), std::nullopt);
  // The stored copy keeps its spaces; trimming happens when the client is built, not when the key
  // is moved.
  EXPECT_EQ(secrets::secret_get("vps_api_key"), " from-settings ");
  EXPECT_EQ(backend_client_from_settings(*b.pool).api_key, "from-settings");
}

TEST(BackendClient, RequestCarriesTheTrimmedKeyAndAControlCharacterSendsNothing) {
  LoopbackHttpServer server;
  Backend b;
  b.url(fmt::format("http://127.0.0.1:{}/", server.port()));
  secrets::secret_set("vps_api_key", "  key-123  ");
  auto client = backend_client_from_settings(*b.pool);
  auto req = client.client.request("GET", client.base_url + "/api/local/v1/health");
  // Adds the key to this one request, so it has to run before send. A request without this call
  // would not carry the header checked below.
  backend_auth_header(client, req);
  auto answer = client.client.send(req);
  EXPECT_EQ(answer.status, 200);
  // The unusual reason phrase shows that the text is taken from the answer and not derived from
  // status 200.
  EXPECT_EQ(answer.reason, "Fine Thanks");
  EXPECT_EQ(answer.body, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string seen = server.requests()[0].head;
  EXPECT_EQ(seen.rfind("GET /api/local/v1/health HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("X-API-Key: key-123\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("User-Agent: Lumora-Local/0.1\r\n"), std::string::npos) << seen;

  // A CR LF inside the value would end the header line and begin a new one. The other two rows
  // hold a single control character, one from each end of the ASCII range.
  for (const char* bad : {"key\r\nX-Evil: 1", "key\x01", "key\x7f"}) {
    secrets::secret_set("vps_api_key", bad);
    auto c = backend_client_from_settings(*b.pool);
    auto r = c.client.request("GET", c.base_url + "/api/local/v1/health");
    backend_auth_header(c, r);
    // The failure surfaces in send, not in backend_auth_header, which is called outside error_of
    // and would fail the test if it threw.
    std::string err = error_of([&] { c.client.send(r); });
    EXPECT_EQ(err, "builder error: invalid value for header X-API-Key");
    EXPECT_EQ(err.find(bad), std::string::npos); // the key never shows in an error
  }
  // Still the one request from the first part: none of the three refused sends reached the server.
  EXPECT_EQ(server.requests().size(), 1u);

  // Tab is the one control character accepted in the value.
  secrets::secret_set("vps_api_key", "tab\tis fine");
  auto c = backend_client_from_settings(*b.pool);
  auto r = c.client.request("GET", c.base_url + "/x");
  backend_auth_header(c, r);
  EXPECT_EQ(c.client.send(r).status, 200);
}

TEST(BackendClient, RequestBodiesArriveWholeAndTheHandlerAnswers) {
  LoopbackHttpServer server([](const lumora::testing::HttpRequestSeen& r) {
    return lumora::testing::HttpAnswer{201, "Made", {{"X-Seen", r.method}}, r.target};
  });
  HttpClient client(std::string(kUserAgent), std::chrono::seconds(10), std::chrono::seconds(5));
  // A large body may make the client ask "Expect: 100-continue" first.
  for (const std::string& body : {std::string("{\"a\":1}"), std::string(300000, 'x')}) {
    auto req = client.request("POST", server.base_url() + "/feed?x=1");
    add_header(req, "Content-Type", "application/json");
    req.body = body;
    auto answer = client.send(req);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.reason, "Made");
    EXPECT_EQ(answer.body, "/feed?x=1");
    // Stops the test before back() is called on an empty container, which would be undefined
    // behaviour.
    ASSERT_FALSE(server.requests().empty());
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body.size(), body.size());
    // Comparing inside EXPECT_TRUE keeps a 300,000-character body out of the failure output; the
    // size check above gives the readable hint.
    EXPECT_TRUE(seen.body == body);
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// An answer is read up to the request's limit and no further: a server that
// never ends its body, or declares more than the limit, is cut off with the
// limit in the error, and an answer of exactly the limit arrives whole.
TEST(BackendClient, AnswerBodiesAreCutOffAtTheLimit) {
  using lumora::testing::HttpAnswer;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // A fifth value of true in an answer makes the server keep sending; without it the body ends
  // after the given text. The last three rows pin the boundary: kMiB + 1 bytes against a limit of
  // kMiB fails, while exactly kMiB, or 8 * kMiB under the default, arrives whole.
  struct Case {
    const char* name;
    HttpAnswer answer;
    std::size_t limit; // 0: the request's default
    const char* error; // nullptr: the whole body arrives
  } cases[] = {
      {"endless, ended by closing",
       {200, "OK", {}, std::string(65536, 'a'), true},
       0,
       "The server sent more than 8 MB; stopped."},
      {"endless, chunked",
       {200, "OK", {{"Transfer-Encoding", "chunked"}}, std::string(65536, 'b'), true},
       0,
       "The server sent more than 8 MB; stopped."},
      {"declares more than the limit",
       {200, "OK", {{"Content-Length", "100000000"}}, std::string(65536, 'c'), true},
       0,
       "The server sent more than 8 MB; stopped."},
      {"endless error answer",
       {500, "Oops", {}, std::string(65536, 'd'), true},
       0,
       "The server sent more than 8 MB; stopped."},
      {"a smaller limit",
       {200, "OK", {}, std::string(65536, 'e'), true},
       kMiB,
       "The server sent more than 1 MB; stopped."},
      {"one byte over",
       {200, "OK", {}, std::string(kMiB + 1, 'f')},
       kMiB,
       "The server sent more than 1 MB; stopped."},
      {"exactly the limit", {200, "OK", {}, std::string(kMiB, 'g')}, kMiB, nullptr},
      {"exactly the default limit", {200, "OK", {}, std::string(8 * kMiB, 'h')}, 0, nullptr},
  };
  // One client serves all the rows, so a cut-off answer must leave it usable for the next request.
  HttpClient client(std::string(kUserAgent), std::chrono::seconds(30), std::chrono::seconds(5));
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const lumora::testing::HttpRequestSeen&) { return c.answer; });
    auto req = client.request("GET", server.base_url() + "/api/local/v1/linecast/roster");
    if (c.limit != 0) req.body_limit = c.limit;
    if (c.error) {
      // The status-500 row expects this error too: the limit applies whatever the status, and no
      // answer is returned.
      EXPECT_EQ(error_of([&] { client.send(req); }), c.error) << c.name;
    } else {
      HttpResponse answer = client.send(req);
      EXPECT_EQ(answer.body.size(), c.answer.body.size()) << c.name;
      EXPECT_TRUE(answer.body == c.answer.body) << c.name;
    }
  }
}

} // namespace
} // namespace lumora::api
