// Sign-in, the stored session, token refresh and the account commands, against
// a fake cloud service on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "cloud/http.hpp"
#include "cloud_fixture.hpp"
#include "lib/setup.hpp"
#include "processing/core_setup.hpp"
#include "lib/vault_reset.hpp"
#include "log_capture.hpp"
#include "refused_port.hpp"
#include "secrets/store.hpp"

namespace lumora {
namespace {

using testing::FakeAccount;
using testing::FakeCloud;
using testing::FakeCloudAccount;
using testing::FakeLogin;
using testing::HttpAnswer;
using testing::json_reply;

// TLS on a loopback port of its own with a certificate the test signs itself,
// so no trust store knows it: each connection gets its handshake and is closed.
class SelfSignedTlsServer {
public:
  // Makes the key and certificate, loads them, binds and listens, and starts the thread last, so
  // serve() finds ctx_ and fd_ ready and base_url() has its port once the constructor returns. A
  // failed step throws, which fails the test instead of letting it run against a server that is
  // not there.
  SelfSignedTlsServer() {
    const std::string d = dir_.path().string();
    // Clients match an IP address against the subjectAltName and not the CN, so the address is put
    // there: the untrusted signer is then what they refuse, not the name. With -nodes the key file
    // has no passphrase for OpenSSL to ask for.
    const std::string make = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-keyout {}/key.pem -out {}/cert.pem -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1",
        d, d);
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr ||
        SSL_CTX_use_certificate_file(ctx_, (d + "/cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, (d + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("TLS server: certificate");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port asks the kernel for a free port; getsockname then writes the one it
    // picked back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("TLS server: listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: serve() uses fd_ and ctx_ until it returns, so both are released only after
  // the join. An idle thread notices stop_ within one 50 ms poll.
  ~SelfSignedTlsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string base_url() const { return fmt::format("https://127.0.0.1:{}", port_); }

private:
  // Takes one connection at a time. The poll's time limit, not a blocking accept, is what lets the
  // loop come back to look at stop_.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Without a receive limit a client that connects and sends nothing would hold SSL_accept,
      // and with it the destructor's join, for ever.
      const timeval limit{2, 0}; // a client that refuses the certificate hangs up sooner
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      (void)SSL_accept(ssl);
      // SSL_set_fd does not hand over the socket, so SSL_free leaves c open and it needs its own
      // close.
      SSL_free(ssl);
      ::close(c);
    }
  }

  testing::TempDir dir_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Set by the destructor on the test's thread and read by serve() on its own, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr const char* kSessionExpired = "Your Cloud session expired \u2014 please sign in again.";

// Adds to the command fixture a bounded wait for things that happen on other threads, and a count
// of the refreshes that reached the service.
class CloudSessionTest : public testing::CloudCommandTest {
protected:
  // Waits until pred holds or 10 s have passed.
  template <class Pred> static bool eventually(Pred pred) {
    // 500 sleeps of 20 ms make the 10 s; the check after the loop covers a change during the last
    // sleep.
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
  // Password and refresh grants post to the same path and differ in the query alone, so the end of
  // the target tells them apart. A request counts from its arrival, even while its answer is
  // delayed.
  std::size_t refresh_requests() const {
    std::size_t n = 0;
    for (auto& r : cloud.requests_to("POST", "/auth/v1/token"))
      if (r.target.ends_with("grant_type=refresh_token")) ++n;
    return n;
  }
};

// The address is typed with blanks and capitals; it is sent, stored and answered trimmed and in
// lower case. Comparing dumps pins the order of the answer's keys as well as their values.
TEST_F(CloudSessionTest, SignInStoresTheSessionAndAnswersTheAccount) {
  FakeCloudAccount account(cloud, FakeLogin{});
  testing::LogCapture log;
  const json me = sign_in("  Ana@Example.COM ", "pw");
  EXPECT_EQ(me.dump(),
            R"({"user_id":"user-1","client_id":"client-1","email":"ana@example.com",)"
            R"("display_name":"Ana Ruiz","role":"admin","client_name":"Harbour Sports",)"
            R"("can_upload":true,"can_manage_galleries":true,"can_download_originals":false})");

  // requests_to matches the path without its query, so this holds grants of both kinds; exactly
  // one entry also shows that the fresh token was not refreshed.
  const auto grant = cloud.requests_to("POST", "/auth/v1/token");
  ASSERT_EQ(grant.size(), 1u);
  EXPECT_EQ(grant[0].target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(grant[0].body, R"({"email":"ana@example.com","password":"pw"})");
  // The two services are addressed differently: the token request carries the apikey and no
  // bearer, while /api/auth/me carries the bearer and no apikey.
  EXPECT_EQ(grant[0].header("apikey"), "pk-test");
  EXPECT_EQ(grant[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(grant[0].header("User-Agent"), "Lumora-Rizovaz/1.0.235");
  const auto me_calls = cloud.requests_to("GET", "/api/auth/me");
  ASSERT_EQ(me_calls.size(), 1u);
  EXPECT_EQ(me_calls[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(me_calls[0].header("apikey"), std::nullopt);

  EXPECT_EQ(secret(cloud::kAccessTokenSecret), "access-1");
  EXPECT_EQ(secret(cloud::kRefreshTokenSecret), "refresh-1");
  // The reply gives a lifetime in seconds; what is stored is the moment it ends, as decimal text:
  // the clock's kNow plus 3600.
  EXPECT_EQ(secret(cloud::kExpiresAtSecret), std::to_string(kNow + 3600));
  EXPECT_EQ(secret(cloud::kEmailSecret), "ana@example.com");
  EXPECT_EQ(ok("cloud_get_status").dump(), R"({"signed_in":true,"email":"ana@example.com"})");

  // Neither the password nor a token reaches the log.
  for (const char* s : {"access-1", "refresh-1", "\"pw\""})
    EXPECT_FALSE(log.contains(s)) << s << " in " << log.text();
}

// These checks run before anything is sent or stored. Blanks count as no address, and an address
// needs an @; a password is refused only when it is empty.
TEST_F(CloudSessionTest, BadEmailsAndEmptyPasswordsSendNothing) {
  FakeCloudAccount account(cloud, FakeLogin{});
  struct Case {
    std::string email, password, error;
  } cases[] = {
      {"", "pw", "Enter the email address for your Lumora Cloud account."},
      {"   ", "pw", "Enter the email address for your Lumora Cloud account."},
      {"ana.example.com", "pw", "Enter the email address for your Lumora Cloud account."},
      {"ana@example.com", "", "Enter your password."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err("cloud_sign_in", {{"input", {{"email", c.email}, {"password", c.password}}}}),
              c.error)
        << c.email;
  // A field that is absent, not empty, fails earlier, while the arguments are being read, and so
  // gets the reader's message instead of the friendly one.
  EXPECT_TRUE(
      err("cloud_sign_in", {{"input", {{"email", "a@b"}}}}).find("missing field `password`") !=
      std::string::npos);
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(no_cloud_keys());
}

// Unlike the address, the password is not trimmed: two blanks are a valid password and must arrive
// as two blanks.
TEST_F(CloudSessionTest, APasswordOfBlanksIsSentAsTyped) {
  FakeLogin login;
  login.password = "  ";
  FakeCloudAccount account(cloud, login);
  sign_in("ana@example.com", "  ");
  EXPECT_EQ(cloud.requests_to("POST", "/auth/v1/token")[0].body,
            R"({"email":"ana@example.com","password":"  "})");
}

// The stored session may be replaced only once the service has granted a new one; clearing it
// before the request would sign the user out over a typing mistake.
TEST_F(CloudSessionTest, AWrongPasswordKeepsTheEarlierSession) {
  FakeCloudAccount account(cloud, FakeLogin{});
  cloud::cloud_tokens_store("old-access", "old-refresh", kNow + 9000, "old@example.com");
  EXPECT_EQ(err("cloud_sign_in", {{"input", {{"email", "ana@example.com"}, {"password", "nope"}}}}),
            "Email or password is incorrect.");
  EXPECT_EQ(secret(cloud::kAccessTokenSecret), "old-access");
  EXPECT_EQ(secret(cloud::kEmailSecret), "old@example.com");
}

// An address in the token reply wins and keeps its capitals. With user null, empty or absent, the
// typed address is stored in its trimmed, lower-case form.
TEST_F(CloudSessionTest, TheTokenReplysAddressIsStoredElseTheTypedOne) {
  struct Case {
    std::string user;
    std::string stored;
  } cases[] = {
      {R"(,"user":{"email":"Given@Example.com"})", "Given@Example.com"},
      {R"(,"user":null)", "ana@example.com"},
      {R"(,"user":{})", "ana@example.com"},
      {"", "ana@example.com"},
  };
  cloud.route("GET", "/api/auth/me",
              json_reply(200, R"({"user":{"user_id":"u1","client_id":"c1"}})"));
  for (const auto& c : cases) {
    // c.user is spliced in as raw JSON with its own leading comma, so the empty case leaves a
    // reply with no user key at all.
    cloud.route(
        "POST", "/auth/v1/token",
        json_reply(200, R"({"access_token":"access-1","refresh_token":"r","expires_in":3600)" +
                            c.user + "}"));
    sign_in(" ANA@example.com");
    EXPECT_EQ(secret(cloud::kEmailSecret), c.stored) << c.user;
  }
}

// A token reply's reading quotes what it read: its failure answers the context alone.
TEST_F(CloudSessionTest, UnreadableTokenRepliesStoreNothing) {
  // In turn: a fractional lifetime, a lifetime given as a string, a repeated key, a missing access
  // token, and text that is not JSON. A status of 200 does not help any of them, and nothing is
  // stored in part.
  for (const char* body :
       {R"({"access_token":"a","refresh_token":"r","expires_in":3600.5})",
        R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})",
        R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":1})",
        R"({"refresh_token":"r","expires_in":1})", "not json"}) {
    cloud.route("POST", "/auth/v1/token", json_reply(200, body));
    EXPECT_EQ(err("cloud_sign_in", {{"input", {{"email", "a@b.c"}, {"password", "pw"}}}}),
              "parsing sign-in response")
        << body;
    EXPECT_TRUE(no_cloud_keys());
  }
}

// The message joins the step that failed with the transport's cause, so a refused connection does
// not read like a wrong password.
TEST_F(CloudSessionTest, AnUnreachableSignInServiceIsSaidSo) {
  FakeCloudAccount account(cloud, FakeLogin{});
  testing::RefusedPort nobody;
  point_at(nobody.base_url());
  EXPECT_EQ(err("cloud_sign_in", {{"input", {{"email", "a@b.c"}, {"password", "pw"}}}}),
            "reaching the sign-in server: error sending request: Couldn't connect to server");
  EXPECT_TRUE(no_cloud_keys());
}

// The first sign-in goes to the ordinary fake service, because cloud_me needs a stored session
// before it will connect anywhere. Only then are the addresses turned to the TLS server, and the
// same headline must appear behind both contexts.
TEST_F(CloudSessionTest, ACertificateNoOneTrustsIsSaidSoUnderEachContext) {
  FakeCloudAccount account(cloud, FakeLogin{});
  sign_in();
  SelfSignedTlsServer tls;
  point_at(tls.base_url());
  const std::string headline = "the server's certificate is not trusted: ";
  const std::string me = err("cloud_me", json::object());
  // Only the start is compared, as the rest is the TLS library's wording. The later search for
  // just "self" fits both "self signed" and "self-signed".
  EXPECT_TRUE(me.starts_with("calling /api/auth/me: " + headline)) << me;
  const std::string signing_in =
      err("cloud_sign_in", {{"input", {{"email", "a@b.c"}, {"password", "pw"}}}});
  EXPECT_TRUE(signing_in.starts_with("reaching the sign-in server: " + headline)) << signing_in;
  // The library's own reason follows the headline.
  EXPECT_NE(signing_in.find("self"), std::string::npos) << signing_in;
}

// Pins the 300 s margin from both sides and shows that requests running together share one
// refresh. A second one would send refresh-1 again after it had been exchanged.
TEST_F(CloudSessionTest, ADueTokenIsRefreshedOnceForTenRequests) {
  FakeCloudAccount account(cloud, FakeLogin{});
  sign_in();
  // 301 s before expiry the token is used as it is.
  clock(kNow + 3600 - 301);
  ok("cloud_me");
  EXPECT_EQ(account.refreshes(), 0);

  // 300 s before, it is due: ten requests at once send one refresh.
  clock(kNow + 3600 - 300);
  // The delay keeps the first refresh under way while the other calls arrive, so they meet it in
  // progress and not its finished result.
  account.set_refresh_delay(std::chrono::milliseconds(300));
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(h.start("cloud_me", "{}"));
  for (auto& c : calls) {
    // The limit turns a deadlock among the waiting calls into a test failure.
    ASSERT_EQ(c.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Answer a = c.get();
    EXPECT_TRUE(a.ok) << a.text;
  }
  EXPECT_EQ(account.refreshes(), 1);
  EXPECT_EQ(refresh_requests(), 1u);
  const auto refresh = cloud.requests_to("POST", "/auth/v1/token").back();
  EXPECT_EQ(refresh.body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(refresh.header("apikey"), "pk-test");
  EXPECT_EQ(refresh.header("Authorization"), std::nullopt);
  const auto me_calls = cloud.requests_to("GET", "/api/auth/me");
  // One from the sign-in, one at 301 s and ten from the burst make 12. The first two went out with
  // access-1, so the loop starts at index 2.
  ASSERT_EQ(me_calls.size(), 12u);
  for (std::size_t i = 2; i < me_calls.size(); ++i)
    EXPECT_EQ(me_calls[i].header("Authorization"), "Bearer access-2");
  // The new lifetime runs from the clock at the refresh, not from the old expiry: kNow + 3300 +
  // 3600 is kNow + 6900.
  EXPECT_EQ(secret(cloud::kExpiresAtSecret), std::to_string(kNow + 3300 + 3600));
  EXPECT_EQ(secret(cloud::kEmailSecret), "ana@example.com");
}

// A lifetime of 120 s is below the 300 s margin, so the token is due the moment it is stored. The
// account check inside the sign-in must refresh once and go on with the new token, without waiting
// on a lock the sign-in itself holds.
TEST_F(CloudSessionTest, ATokenIssuedAlreadyDueDoesNotHoldUpSignIn) {
  FakeLogin login;
  login.expires_in = 120;
  FakeCloudAccount account(cloud, login);
  const Answer a =
      h.call("cloud_sign_in", R"({"input":{"email":"ana@example.com","password":"pw"}})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(account.refreshes(), 1);
  EXPECT_EQ(cloud.requests_to("GET", "/api/auth/me").back().header("Authorization"),
            "Bearer access-2");
}

// A refresh that finishes late must not write its new tokens back over a sign-out, or the user
// would be signed in again unasked.
TEST_F(CloudSessionTest, ASignOutDuringASlowRefreshStaysSignedOut) {
  FakeCloudAccount account(cloud, FakeLogin{});
  sign_in();
  clock(kNow + 3600);
  account.set_refresh_delay(std::chrono::milliseconds(1500));
  auto me = h.start("cloud_me", "{}");
  // Signing out before the refresh has reached the service would test a different order, so the
  // test waits for its arrival. The 1500 ms delay leaves time for the sign-out to overlap it.
  ASSERT_TRUE(eventually([&] { return refresh_requests() == 1; }));
  EXPECT_EQ(ok("cloud_sign_out"), json(nullptr));
  // Only the end of the call is required; its answer is left open, since the sign-out may overtake
  // the account request that follows the refresh.
  ASSERT_EQ(me.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  EXPECT_TRUE(no_cloud_keys());
  EXPECT_EQ(ok("cloud_get_status").dump(), R"({"signed_in":false,"email":null})");
  // The sign-out waited for the refresh and ended the pair it issued.
  const auto logout = cloud.requests_to("POST", "/auth/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].target, "/auth/v1/logout?scope=local");
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(logout[0].header("apikey"), "pk-test");
  EXPECT_EQ(err("cloud_me", json::object()), "Not signed in to Lumora Cloud");
}

// A 400 or 401 means the refresh token is no longer accepted, so the session is cleared. After a
// 422, a 500 or an unreadable 200 the old tokens stay, and a later request can try again.
TEST_F(CloudSessionTest, ARefusedRefreshEndsTheSessionOnlyFor400And401) {
  // The kept cases also show where the text comes from: error_description goes before msg, and a
  // body that is not JSON falls back to the status line.
  struct Case {
    HttpAnswer answer;
    std::string error;
    bool kept;
  } cases[] = {
      {json_reply(401, R"({"msg":"bad"})"), kSessionExpired, false},
      {json_reply(400, "{}"), kSessionExpired, false},
      {json_reply(422, R"({"error_description":"Refresh limit","msg":"m"})"), "Refresh limit",
       true},
      {json_reply(500, "<html>"), "Cloud sign-in failed (500 Internal Server Error)", true},
      {json_reply(200, R"({"access_token":"a","refresh_token":"r","expires_in":1.5})"),
       "parsing refresh response", true},
  };
  for (const auto& c : cases) {
    cloud.route("POST", "/auth/v1/token", c.answer);
    // An expiry 10 s away is inside the 300 s margin, so each round starts with a refresh. Storing
    // again also restores what the round before may have cleared.
    cloud::cloud_tokens_store("old-access", "old-refresh", kNow + 10, "ana@example.com");
    EXPECT_EQ(err("cloud_me", json::object()), c.error);
    EXPECT_EQ(secret(cloud::kAccessTokenSecret).has_value(), c.kept) << c.error;
    EXPECT_EQ(secret(cloud::kEmailSecret).has_value(), c.kept) << c.error;
    EXPECT_EQ(secret(cloud::kRefreshTokenSecret),
              c.kept ? std::optional<std::string>("old-refresh") : std::nullopt);
  }
  // A failed refresh stops the command there; the account request is not sent with the old token,
  // even though that token had 10 s left.
  EXPECT_TRUE(cloud.requests_to("GET", "/api/auth/me").empty());
}

// A session needs both tokens and an expiry of digits, with an optional plus sign. A lone sign, a
// negative, a fraction, a number too large for 64 bits, or no expiry at all counts as signed out,
// not as an error.
TEST_F(CloudSessionTest, StoredSessionsLoadOnlyWhenWhole) {
  struct Case {
    std::optional<std::string> expires_at;
    bool with_refresh;
    bool loads;
  } cases[] = {
      {"+1750009000", true, true}, {"1750009000", true, true},
      {"+", true, false},          {"-5", true, false},
      {"1.5", true, false},        {"99999999999999999999", true, false},
      {std::nullopt, true, false}, {"1750009000", false, false},
  };
  for (const auto& c : cases) {
    // Clears the leftovers of the case before, which would otherwise fill in the very part this
    // case leaves out.
    cloud::cloud_tokens_clear();
    // The entries are written one by one because cloud_tokens_store takes a number and both
    // tokens, and so could not produce these broken sessions.
    secrets::secret_set(cloud::kAccessTokenSecret, "a");
    if (c.with_refresh) secrets::secret_set(cloud::kRefreshTokenSecret, "r");
    if (c.expires_at)
      secrets::store().update({{std::string(cloud::kExpiresAtSecret), *c.expires_at}});
    EXPECT_EQ(ok("cloud_get_status")["signed_in"], c.loads) << c.expires_at.value_or("(none)");
  }
  // Without an e-mail the session loads with none.
  EXPECT_EQ(ok("cloud_get_status").dump(), R"({"signed_in":false,"email":null})");
  // An empty address is not stored at all, so it reads back as absent. The expiry of 5 is long
  // past, yet the status still says signed in: it looks at what is stored, not at the clock.
  cloud::cloud_tokens_store("a", "r", 5, "");
  EXPECT_EQ(secret(cloud::kEmailSecret), std::nullopt);
  EXPECT_EQ(ok("cloud_get_status").dump(), R"({"signed_in":true,"email":null})");
}

// With the clock taken as 0, an expiry of 301 leaves 301 s, one more than the margin, so the
// stored token is used. A negative time wrapped into a huge unsigned one would have made it look
// expired.
TEST_F(CloudSessionTest, BeforeTheEpochTheClockCountsAsZero) {
  FakeCloudAccount account(cloud, FakeLogin{});
  cloud::cloud_tokens_store("a", "r", 301, "ana@example.com");
  clock(-1'000'000);
  EXPECT_EQ(cloud::cloud_access_token(*h.app.db), "a");
  EXPECT_EQ(account.refreshes(), 0);
}

// Here the sign-in answers an error but keeps its session, since listing and selecting accounts
// need the token. Until a choice is made, cloud_me gives the same error.
TEST_F(CloudSessionTest, SeveralAccountsAskForAChoiceThenActForTheChosenOne) {
  FakeLogin login;
  login.accounts = {{"client-1", "Harbour Sports"}, {"client-2", "Valley FC", "member", "Member"}};
  FakeCloudAccount account(cloud, login);
  EXPECT_EQ(err("cloud_sign_in", {{"input", {{"email", "ana@example.com"}, {"password", "pw"}}}}),
            "account_selection_required");
  EXPECT_EQ(ok("cloud_get_status")["signed_in"], true);
  EXPECT_EQ(err("cloud_me", json::object()), "account_selection_required");
  const json list = ok("cloud_list_accounts");
  ASSERT_EQ(list["accounts"].size(), 2u);
  EXPECT_EQ(list["accounts"][1]["client_name"], "Valley FC");
  EXPECT_EQ(list["active_client_id"], nullptr);

  // The id is checked before anything is sent; an underscore, a slash and an empty id are refused
  // alike.
  for (const char* bad : {"", "client_2", "client-2/../x"})
    EXPECT_EQ(err("cloud_select_account", {{"clientId", bad}}), "Invalid gallery id");
  EXPECT_TRUE(cloud.requests_to("POST", "/api/auth/select-account").empty());

  const json me = ok("cloud_select_account", {{"clientId", "client-2"}});
  EXPECT_EQ(me["client_id"], "client-2");
  EXPECT_EQ(me["client_name"], "Valley FC");
  EXPECT_EQ(me["role"], "member");
  EXPECT_EQ(cloud.requests_to("POST", "/api/auth/select-account")[0].body,
            R"({"client_id":"client-2"})");
  EXPECT_EQ(account.refreshes(), 1); // forced, though the token was far from due
  EXPECT_EQ(secret(cloud::kAccessTokenSecret), "access-2");
  EXPECT_EQ(ok("cloud_me")["client_id"], "client-2");
  EXPECT_EQ(ok("cloud_list_accounts")["active_client_id"], "client-2");
}

// The token route is replaced only after sign_in(), which needs it to work; from then on the
// forced refresh gets the 401.
TEST_F(CloudSessionTest, ASelectionWhoseRefreshIsRefusedEndsTheSession) {
  FakeCloudAccount account(cloud, FakeLogin{});
  sign_in();
  cloud.route("POST", "/auth/v1/token", json_reply(401, "{}"));
  EXPECT_EQ(err("cloud_select_account", {{"clientId", "client-1"}}), kSessionExpired);
  EXPECT_TRUE(no_cloud_keys());
}

// The reply says users where user is expected. Unlike the open account choice, this failure undoes
// the sign-in: the tokens are removed, and the pair just issued is ended at the service too.
TEST_F(CloudSessionTest, AnAccountCheckThatFailsAfterSignInEndsTheNewSession) {
  FakeCloudAccount account(cloud, FakeLogin{});
  cloud.route("GET", "/api/auth/me", json_reply(200, R"({"users":{}})"));
  EXPECT_EQ(err("cloud_sign_in", {{"input", {{"email", "ana@example.com"}, {"password", "pw"}}}}),
            "/api/auth/me response missing user");
  EXPECT_TRUE(no_cloud_keys());
  const auto logout = cloud.requests_to("POST", "/auth/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer access-1");
}

// With no session there is nothing to end and no request goes out. With one, an unreachable
// service must not keep the tokens on this computer, so the command still answers null.
TEST_F(CloudSessionTest, SignOutAlwaysRemovesTheSession) {
  EXPECT_EQ(ok("cloud_sign_out"), json(nullptr));
  EXPECT_TRUE(cloud.requests().empty());

  cloud::cloud_tokens_store("a", "r", 5, "ana@example.com");
  testing::RefusedPort nobody;
  point_at(nobody.base_url());
  EXPECT_EQ(ok("cloud_sign_out"), json(nullptr));
  EXPECT_TRUE(no_cloud_keys());
}

TEST_F(CloudSessionTest, RequestsWithoutASessionOpenNoConnection) {
  EXPECT_EQ(err("cloud_me", json::object()), "Not signed in to Lumora Cloud");
  EXPECT_EQ(err("cloud_list_accounts", json::object()), "Not signed in to Lumora Cloud");
  // c1 is a well-formed id, so the refusal is about the missing session and not about the id.
  EXPECT_EQ(err("cloud_select_account", {{"clientId", "c1"}}), "Not signed in to Lumora Cloud");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudSessionTest, RequestFailuresNameThePathAndTheCause) {
  cloud::cloud_tokens_store("a", "r", kNow + 9000, "ana@example.com");
  // Column 25 is the brace that closes the account object, the point at which client_id is known
  // to be missing.
  cloud.route("GET", "/api/auth/accounts", json_reply(200, R"({"accounts":[{"role":"x"}]})"));
  EXPECT_EQ(err("cloud_list_accounts", json::object()),
            "Couldn't parse the account list: missing field `client_id` at line 1 column 25");

  // A request the service never answers holds up no other.
  cloud.route("GET", "/api/auth/accounts", [](const testing::HttpRequestSeen&) {
    HttpAnswer a = json_reply(200, "{}");
    a.hang = true;
    return a;
  });
  cloud.route("GET", "/api/auth/me",
              json_reply(200, R"({"user":{"user_id":"u1","client_id":"c1"}})"));
  auto hung = h.start("cloud_list_accounts", "{}");
  // Makes sure the unanswered request is already at the service before the next command starts;
  // otherwise that one could simply have finished first.
  ASSERT_TRUE(eventually([&] { return cloud.in_flight() == 1; }));
  EXPECT_EQ(ok("cloud_me")["client_id"], "c1");
  // A zero wait only looks: the first command must still be pending after the second has been
  // answered.
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  testing::RefusedPort nobody;
  point_at(nobody.base_url());
  EXPECT_EQ(err("cloud_me", json::object()),
            "calling /api/auth/me: error sending request: Couldn't connect to server");
}

// The token travels in the body as device_token, not as a bearer header, so this path needs its
// own proof that a due token is refreshed first. Without a session the command names the missing
// credential.
TEST_F(CloudSessionTest, TeamSharingSendsARefreshedToken) {
  FakeCloudAccount account(cloud, FakeLogin{});
  cloud.route("POST", "/functions/v1/local-team-sync", json_reply(200, "{}"));
  EXPECT_EQ(err("license_team_sync", {{"action", "bundle"}}), cloud::kNoTeamCredential);
  sign_in();
  clock(kNow + 3600);
  ok("license_team_sync", {{"action", "bundle"}});
  const auto sent = cloud.requests_to("POST", "/functions/v1/local-team-sync");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body)["device_token"], "access-2");
  EXPECT_EQ(account.refreshes(), 1);
}

TEST_F(CloudSessionTest, AfterALostVaultKeyTheNoticeNamesTheCloudSignIn) {
  SetupHooks hooks;
  fill_core_hooks(hooks);
  ASSERT_TRUE(hooks.cloud_session_stored);
  EXPECT_FALSE(hooks.cloud_session_stored());
  cloud::cloud_tokens_store("a", "r", kNow + 9000, "ana@example.com");
  EXPECT_TRUE(hooks.cloud_session_stored());
  // Run while the session is still readable, so that the check can remember it. Once the key is
  // lost the hook answers false, and the notice could not otherwise know of a cloud sign-in.
  check_saved_logins(*h.app.db, secrets::store(), hooks.cloud_session_stored);

  // Another computer: the same files, a keyring without the vault key.
  secrets::testing::reset();
  std::filesystem::remove(dir / "key");
  // The secrets folder is kept, but both places the key could come from are gone: the key file is
  // removed and the keyring is a new one.
  secrets::init(dir / "secrets", std::make_shared<testing::FakeKeyring>(), dir / "key");
  EXPECT_FALSE(hooks.cloud_session_stored());
  check_saved_logins(*h.app.db, secrets::store(), hooks.cloud_session_stored);
  const auto notice = db::settings_get_value(*h.app.db, kVaultResetNoticeSetting);
  ASSERT_TRUE(notice);
  EXPECT_EQ(json::parse(*notice)["cloud"], true);
}

TEST_F(CloudSessionTest, ServiceAddressesFollowTheSettingsElseTheBuildsHosts) {
  EXPECT_EQ(ok("cloud_service_addresses"),
            (json{{"photo_host", cloud.base_url()}, {"web_base", cloud.base_url()}}));

  // A blank setting counts as unset and gives the built-in host, and the web address loses its
  // trailing slash, so that paths can be appended to it.
  db::settings_set_value(*h.app.db, cloud::kPhotoHostSetting, std::string("  "));
  db::settings_set_value(*h.app.db, cloud::kWebBaseSetting, std::string("https://web.example/"));
  EXPECT_EQ(ok("cloud_service_addresses"),
            (json{{"photo_host", cloud::default_photo_host()}, {"web_base", "https://web.example"}}));

  // A plain http address is refused with an error instead of being replaced by the default, and
  // the text names the setting, as the user cannot find it in Settings.
  db::settings_set_value(*h.app.db, cloud::kPhotoHostSetting, std::string("http://photos.example"));
  EXPECT_EQ(err("cloud_service_addresses", json::object()),
            "The Lumora Cloud address must use https:// (got 'http://photos.example'). It comes "
            "from the cloud_photo_host_url setting, which Settings does not show: set it to an "
            "https:// address, or remove it to use the built-in address.");
}

} // namespace
} // namespace lumora
