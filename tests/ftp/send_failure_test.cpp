// The texts a failed delivery is explained with, as tables, and the network
// check against local servers that answer like the internet, a Wi-Fi sign-in
// page, nothing at all, or garbage.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/pool.hpp"
#include "db/settings.hpp"
#include "ftp/client/stream.hpp"
#include "ftp/send_failure.hpp"
#include "ftp_servers.hpp"
#include "http_server.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {

// Leaves ok untouched, so the row counts as a failure even when error is empty: failed({}) is a
// failed send without any recorded text.
OutcomeRow failed(std::optional<std::string> error) {
  OutcomeRow o;
  o.source_path = "/photos/a.jpg";
  o.error = std::move(error);
  return o;
}
OutcomeRow sent() {
  OutcomeRow o;
  o.source_path = "/photos/b.jpg";
  o.ok = true;
  return o;
}

// n counts pieces, not bytes. An accented letter takes two bytes in UTF-8, so 241 of them make a
// 482-byte string, which lets a test tell a limit in characters from one in bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

// A cause is the first line of an error with the blanks around it trimmed, so "  disk full\nat
// byte 10" and "disk full" add up to 2 files. A failed row with no text, or only white space,
// still counts as a cause of its own: with a, b, b and " \n" the top cause is b and 2 others
// remain. On a tie the cause seen first wins. Without failures there is no summary at all.
TEST(SendFailureSummary, CountsAndOrdersTheCauses) {
  struct Case {
    std::vector<OutcomeRow> outcomes;
    std::optional<std::string> summary;
  };
  // These three sit around the limit of 240 characters. 300 are cut to 240 plus an ellipsis,
  // exactly 240 stay whole with no ellipsis, and 241 two-byte letters lose just one, which a limit
  // counted in bytes would not give and which must not split a letter.
  const std::string long_cause = repeat("x", 300);
  const std::string exact_cause = repeat("y", 240);
  const std::string wide_cause = repeat("\u00e9", 241);
  const std::vector<Case> cases = {
      {{sent(), sent()}, std::nullopt},
      {{failed("Couldn't connect to h:21")}, "All 1 files failed: Couldn't connect to h:21"},
      {{sent(), failed("  disk full\nat byte 10"), failed("disk full"), sent(), failed({})},
       "3 of 5 files failed. Most common cause (2 files): disk full. 1 other cause are in the "
       "Delivery log."},
      {{failed("first"), failed("second")},
       "All 2 files failed. Most common cause (1 file): first. 1 other cause are in the Delivery "
       "log."},
      {{failed("a"), failed("b"), failed("b"), failed(" \n"), sent()},
       "4 of 5 files failed. Most common cause (2 files): b. 2 other causes are in the Delivery "
       "log."},
      {{failed(long_cause)}, "All 1 files failed: " + repeat("x", 240) + "\u2026"},
      {{failed(exact_cause)}, "All 1 files failed: " + exact_cause},
      {{failed(wide_cause)}, "All 1 files failed: " + repeat("\u00e9", 240) + "\u2026"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(send_failure_summary(cases[i].outcomes), cases[i].summary) << "case " << i;
}

// The detail usually repeats the headline before its causes. If it starts with the whole headline
// and ": ", only the rest goes on the second line; if nothing is left, as with "host is empty: ",
// there is no second line. The long online headline is not a prefix of "Couldn't connect to h:21:
// refused", although both begin alike, so that detail is kept in full.
TEST(JoinHeadlineDetail, KeepsOnlyWhatTheDetailAdds) {
  const std::string online = "Couldn't connect to h:21. The internet is fine, so check the host "
                             "and port, or whether a firewall is blocking FTP.";
  struct Case {
    std::string headline, detail, joined;
  };
  const std::vector<Case> cases = {
      {"NOOP failed", "NOOP failed: Invalid response: [502] no",
       "NOOP failed\nInvalid response: [502] no"},
      {"host is empty", "host is empty", "host is empty"},
      {"host is empty", "host is empty: ", "host is empty"},
      {online, "Couldn't connect to h:21: refused", online + "\nCouldn't connect to h:21: refused"},
      {"Other", "Something else", "Other\nSomething else"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join_headline_detail(c.headline, c.detail), c.joined) << c.detail;
}

// Builds a failure with a fixed host, port and wait, wrapped around an exception that says "the
// cause", which the tests look for at the end of the detail. change runs last, so it can override
// any field set here, including the host.
ConnectFailureError failure_at(ConnectStage stage, bool timed_out = false,
                               const std::function<void(ConnectFailure&)>& change = {}) {
  ConnectFailure f;
  f.host = "ftp.example.org";
  f.port = 21;
  f.seconds = 15;
  f.stage = stage;
  f.timed_out = timed_out;
  if (stage == ConnectStage::LoginRefused) f.detail = "530 Login incorrect.";
  if (change) change(f);
  return ConnectFailureError(f, std::runtime_error("the cause"));
}

TEST(NetworkDiagnose, WordsConnectionFailuresByTheNetworkState) {
  // The expected wordings are built from what() itself, so this table checks which text is chosen
  // and what is appended to it, not how the basic sentence reads.
  const std::string refused_text = failure_at(ConnectStage::Connect).what();
  const std::string slow_text = failure_at(ConnectStage::Connect, true).what();
  const std::string greeting_text = failure_at(ConnectStage::Greeting).what();
  const std::string login_text = failure_at(ConnectStage::LoginRefused).what();
  const std::string check_network =
      ". Check the host and port, and that you are on a network that allows FTP.";
  struct Case {
    ConnectFailureError error;
    std::optional<NetworkState> state;
    std::string headline;
  };
  // Offline and CaptivePortal replace the headline only for a failure that the network could
  // explain, here Connect and Lookup. Online keeps the failure's text and adds advice about host,
  // port and firewall. Without a known state, a timeout gets the general network advice, while a
  // failure that did not time out stays as it is. An absent state and Undetermined give the same
  // wording.
  const std::vector<Case> cases = {
      {failure_at(ConnectStage::Connect), NetworkState::Offline, std::string(kOfflineHeadline)},
      {failure_at(ConnectStage::Lookup), NetworkState::CaptivePortal,
       std::string(kCaptivePortalHeadline)},
      // The handshake follows the server's greeting: the network works.
      {failure_at(ConnectStage::Tls, true), NetworkState::Offline,
       failure_at(ConnectStage::Tls, true).what()},
      {failure_at(ConnectStage::Greeting), NetworkState::Online,
       greeting_text + ". The internet is fine, so check the host and port, or whether a "
                       "firewall is blocking FTP."},
      {failure_at(ConnectStage::Connect, true), NetworkState::Undetermined,
       slow_text + check_network},
      {failure_at(ConnectStage::Connect, true), std::nullopt, slow_text + check_network},
      {failure_at(ConnectStage::Connect), NetworkState::Undetermined, refused_text},
      {failure_at(ConnectStage::LoginRefused), NetworkState::Offline, login_text},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FailureWording w = network_diagnose(cases[i].error, cases[i].state);
    EXPECT_EQ(w.headline, cases[i].headline) << "case " << i;
    // Whatever headline was chosen, the detail still carries the original error and its cause, so
    // replacing the headline loses no information.
    EXPECT_EQ(w.detail, std::string(cases[i].error.what()) + ": the cause") << "case " << i;
  }
  EXPECT_NE(login_text.find("(530 Login incorrect.)"), std::string::npos) << login_text;
  // The comparison depends on the order in which ConnectStage declares its values: stages up to
  // Greeting are worth a network check, later ones must give null. Inserting or moving a stage
  // changes what this expects.
  for (const Case& c : cases)
    EXPECT_EQ(probe_worthy_failure(c.error) != nullptr,
              c.error.failure().stage <= ConnectStage::Greeting)
        << c.error.what();

  // Any other error keeps its own top-level text; its causes stay in the detail.
  const ChainedError noop("NOOP failed", std::runtime_error("Invalid response: [502] no"));
  // Offline is passed on purpose: an error that is no connection failure must not be reworded even
  // when the network is known to be down.
  const FailureWording w = network_diagnose(noop, NetworkState::Offline);
  EXPECT_EQ(w.headline, "NOOP failed");
  EXPECT_EQ(join_headline_detail(w.headline, w.detail), "NOOP failed\nInvalid response: [502] no");
}

// Each row but the last has something that rules out blaming the internet connection: an answer
// from the server, a failure on the local network, a private address, or a changed host key. The
// headline then ignores the state, and the failure is not worth a probe either.
TEST(NetworkDiagnose, FailuresThatReachedTheServerOrAreLocalAreNeverOffline) {
  const auto answered = [](ConnectFailure& f) { f.server_answered = true; };
  const auto local = [](ConnectFailure& f) { f.local_network = true; };
  const auto at = [](std::string host) {
    // The inner lambda copies host, because the parameter of the outer one is gone by the time
    // failure_at calls it.
    return [host](ConnectFailure& f) { f.host = host; };
  };
  const auto key_changed = [](ConnectFailure& f) {
    f.host = "sftp.example.org";
    f.port = 2222;
    f.host_key_changed = true;
  };
  struct Case {
    ConnectFailureError error;
    NetworkState state;
    std::string headline; // empty: the failure's own text
  };
  const std::vector<Case> cases = {
      {failure_at(ConnectStage::Greeting, false, answered), NetworkState::Offline, ""},
      {failure_at(ConnectStage::Greeting, false, answered), NetworkState::CaptivePortal, ""},
      {failure_at(ConnectStage::Connect, false, local), NetworkState::Offline, ""},
      {failure_at(ConnectStage::Lookup, false, local), NetworkState::Online, ""},
      {failure_at(ConnectStage::Connect, false, at("192.168.1.20")), NetworkState::Offline, ""},
      {failure_at(ConnectStage::Connect, false, at("fe80::1")), NetworkState::CaptivePortal, ""},
      {failure_at(ConnectStage::Connect, false, at("10.0.0.7")), NetworkState::Online, ""},
      {failure_at(ConnectStage::Connect, false, key_changed), NetworkState::Offline,
       "The server's identity has changed: sftp.example.org:2222 no longer presents the host key "
       "it was first trusted with"},
      // A public address is still worded by the network check.
      {failure_at(ConnectStage::Connect, false, at("203.0.113.9")), NetworkState::Offline,
       std::string(kOfflineHeadline)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const FailureWording w = network_diagnose(c.error, c.state);
    EXPECT_EQ(w.headline, c.headline.empty() ? std::string(c.error.what()) : c.headline)
        << "case " << i;
    EXPECT_EQ(w.detail, std::string(c.error.what()) + ": the cause") << "case " << i;
    // The row with the offline headline is the one with a public address, so it doubles as the
    // marker for the single case where a probe is expected.
    EXPECT_EQ(probe_worthy_failure(c.error) != nullptr, c.headline == kOfflineHeadline)
        << "case " << i;
  }
}

TEST(LocalNetwork, PrivateLinkLocalAndLoopbackAddressesAreLocal) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},        {"127.8.9.1", true},      {"10.20.30.40", true},
      {"172.16.0.1", true},       {"172.31.255.254", true}, {"172.32.0.1", false},
      {"192.168.0.10", true},     {"192.169.0.1", false},   {"169.254.3.4", true},
      {"100.64.0.1", false},      {"8.8.8.8", false},       {"::1", true},
      {"fe80::1", true},          {"fd12:3456::1", true},   {"2001:db8::1", false},
      {"::ffff:192.168.1.1", true}, {"::ffff:1.1.1.1", false}, {"nas.local", false},
  };
  for (const auto& [host, local] : cases)
    EXPECT_EQ(local_network_literal(host), local) << host;
  // The switch takes only loopback out of the local addresses; private ranges stay local. It
  // outlives the call, so it has to be turned back before other tests in this process run. The
  // checks in between are EXPECTs, which go on after a failure and still reach the reset.
  set_loopback_counts_as_remote_for_tests(true);
  EXPECT_FALSE(local_network_literal("127.0.0.1"));
  EXPECT_FALSE(local_network_literal("::1"));
  EXPECT_TRUE(local_network_literal("192.168.0.10"));
  set_loopback_counts_as_remote_for_tests(false);
}

// 1 and 3 both read as Offline. 0 and the out-of-range 5 give no state, so a value that says
// nothing is not mistaken for a broken connection.
TEST(NetworkProbe, ConnectivityValuesReadAsStates) {
  const std::vector<std::pair<std::uint32_t, std::optional<NetworkState>>> cases = {
      {0, std::nullopt},
      {1, NetworkState::Offline},
      {2, NetworkState::CaptivePortal},
      {3, NetworkState::Offline},
      {4, NetworkState::Online},
      {5, std::nullopt},
  };
  for (const auto& [value, state] : cases)
    EXPECT_EQ(network_state_of_connectivity(value), state) << value;
}

// A listening socket on 127.0.0.1 that either never answers or answers each
// connection with bytes that are no HTTP.
class RawServer {
public:
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back. Without a reply no thread is started: the kernel still completes connections from the
  // listen queue, so a client connects, sends its request and then waits in vain. With a reply,
  // the thread serves one connection and ends.
  explicit RawServer(std::optional<std::string> reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("raw server");
    port_ = ntohs(a.sin_port);
    if (reply)
      thread_ = std::thread([this, text = *reply] {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // The request is read before the reply goes out, since closing a socket with unread data
        // can reset the connection and cost the client the reply.
        char buffer[4096];
        (void)::recv(c, buffer, sizeof buffer, 0);
        (void)::send(c, text.data(), text.size(), MSG_NOSIGNAL);
        ::close(c);
      });
  }
  // The shutdown comes first because it wakes a thread still blocked in accept; closing the
  // descriptor alone might leave it there and the join would hang.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The silent server has no thread to join. For the other one the join is required, as
    // destroying a joinable std::thread ends the program.
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string local(int port) { return fmt::format("127.0.0.1:{}", port); }

TEST(NetworkProbe, TellsTheStatesApart) {
  using testing::HttpAnswer;
  using testing::LoopbackHttpServer;
  struct Case {
    HttpAnswer answer;
    NetworkState state;
  };
  // Online needs both a 200 status and the success text, in either letter case. A 200 with an
  // empty or foreign body is a sign-in page, and so is a 511 even though its body says "success".
  const std::vector<Case> cases = {
      {{200, "OK", {}, "SUCCESS\n"}, NetworkState::Online},
      {{200, "OK", {}, "<HTML><HEAD><TITLE>SUCCESS</TITLE></HEAD><BODY>Success</BODY></HTML>"},
       NetworkState::Online},
      {{200, "OK", {}, ""}, NetworkState::CaptivePortal},
      {{200, "OK", {}, "<html><title>Sign in to CoffeeNet</title></html>"},
       NetworkState::CaptivePortal},
      {{302, "Found", {{"Location", "http://portal.example/"}}, ""}, NetworkState::CaptivePortal},
      {{511, "Network Authentication Required", {}, "success"}, NetworkState::CaptivePortal},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server([&](const testing::HttpRequestSeen&) { return c.answer; });
    EXPECT_EQ(network_probe(local(server.port())), c.state) << c.answer.status << c.answer.body;
    // One request also shows that the 302 was not followed and nothing was retried. It is an
    // ASSERT because the next lines index the first element.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/hotspot-detect.html");
  }

  // A refused connection and a name that does not resolve (.invalid is reserved for that) both
  // mean Offline. Bytes that are not HTTP give Undetermined instead, because something did answer.
  EXPECT_EQ(network_probe(local(testing::free_loopback_port())), NetworkState::Offline);
  EXPECT_EQ(network_probe("no-such-host.invalid"), NetworkState::Offline);
  RawServer garbage(std::string("this is not HTTP at all\r\n\r\n"));
  EXPECT_EQ(network_probe(local(garbage.port())), NetworkState::Undetermined);

  RawServer silent(std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(network_probe(local(silent.port())), NetworkState::Offline);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe really waited for an answer before it said Offline, the
  // upper one that a silent host cannot hold it much longer.
  EXPECT_GE(waited, std::chrono::milliseconds(3900));
  EXPECT_LT(waited, std::chrono::seconds(8));
}

TEST(NetworkProbe, WithoutNetworkManagerTheSettingsPageDecidesOrNothingIs) {
  // Points the system bus at a socket that does not exist, so no answer can come from
  // NetworkManager and the result depends on the setting alone.
  testing::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
  testing::LoopbackHttpServer page([](const testing::HttpRequestSeen&) {
    return testing::HttpAnswer{200, "OK", {}, "success"};
  });
  testing::TempDir dir;
  auto pool = db::DbPool::open(dir.path() / "lumora-local.db");
  // No page of anyone's is asked unless the setting names one.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(network_probe(*pool), NetworkState::Undetermined);
  // Well below the 3.9 seconds a silent host costs, so the probe did not sit out a timeout here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(page.requests().empty());
  // The new value counts from the next call on the same pool. The one request seen afterwards
  // belongs to that call, as the first one made none.
  db::settings_set_value(*pool, kProbeHostSetting, local(page.port()));
  EXPECT_EQ(network_probe(*pool), NetworkState::Online);
  EXPECT_EQ(page.requests().size(), 1u);
}

// A value of only blanks counts as not set and gives the default. Otherwise the blanks around it
// are trimmed and the port stays part of the host text.
TEST(NetworkProbe, ItsHostIsASettingWithABuiltInDefault) {
  testing::TempDir dir;
  auto pool = db::DbPool::open(dir.path() / "lumora-local.db");
  EXPECT_EQ(network_probe_host(*pool), kDefaultProbeHost);
  db::settings_set_value(*pool, kProbeHostSetting, std::string("   "));
  EXPECT_EQ(network_probe_host(*pool), kDefaultProbeHost);
  db::settings_set_value(*pool, kProbeHostSetting, std::string(" 127.0.0.1:8080 "));
  EXPECT_EQ(network_probe_host(*pool), "127.0.0.1:8080");
}

} // namespace
} // namespace lumora::ftp
