// The diagnostics record: its keys, the VPN route, the recent requests newest
// first, and the probes that may hang or fail.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/catalog_sync/sync_diagnostics.hpp"
#include "db/catalog.hpp"
#include "log_capture.hpp"
#include "pairing_support.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace cs = catalog_sync;

class SyncDiagnosticsTest : public SyncServerTest {};

// Compares the whole record with known inputs: two network addresses, three assets and the
// fixture's token are put in place before the server starts, so the fields that come from them
// have exact answers.
TEST_F(SyncDiagnosticsTest, AnswersTheRecordInItsOrder) {
  ScopedAddressSources sources(
      {{{"wlan0", "192.168.1.30"}, {"eth0", "192.168.2.4"}}, default_route_via("wlan0")});
  {
    auto w = h.app.db->writer();
    for (int i = 1; i <= 3; ++i)
      db::cat_asset_insert(w.conn(), "hash" + std::to_string(i), std::nullopt);
  }
  start();
  const json d = ok("catalog_sync_diagnostics");
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it)
    keys.push_back(it.key());
  // Compared as a list and not as a set, so a field that moves fails the test as surely as one
  // that is missing.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "app_version", "device_name", "os_version", "running", "port", "bind", "addresses",
                "token_fingerprint", "token_minted_this_launch", "token_regenerated_this_launch",
                "firewall", "firewall_app", "firewall_block_all", "vpn_route", "asset_count",
                "total_requests", "unauthorized_requests", "requests"}));
  EXPECT_EQ(d["app_version"], LUMORA_VERSION);
  EXPECT_EQ(d["device_name"], cs::computer_name());
  EXPECT_EQ(d["running"], true);
  EXPECT_EQ(d["port"], 48151);
  EXPECT_EQ(d["bind"], "0.0.0.0:48151");
  // Comparing the dumped text also fixes the order of the entries and of their keys. The default
  // route goes through wlan0, so that entry alone is primary.
  EXPECT_EQ(d["addresses"].dump(), R"([{"interface":"wlan0","ip":"192.168.1.30","primary":true},)"
                                   R"({"interface":"eth0","ip":"192.168.2.4","primary":false}])");
  EXPECT_EQ(d["token_fingerprint"], "cccccccc") << "8 of the token's 64 characters";
  EXPECT_EQ(d["firewall_app"], "unknown");
  EXPECT_EQ(d["firewall_block_all"], "unknown");
  // The text depends on the machine running the test, so only its presence is checked.
  EXPECT_FALSE(d["firewall"].get<std::string>().empty());
  EXPECT_TRUE(d["vpn_route"].is_null());
  EXPECT_EQ(d["asset_count"], 3);
  EXPECT_EQ(ok("catalog_sync_stop")["running"], false);
  // Asked again because d is a snapshot from before the stop; a stopped server must still get a
  // record.
  EXPECT_EQ(ok("catalog_sync_diagnostics")["running"], false);
}

// Checks each case twice, first on vpn_route alone and then through the command, which also has to
// pick up the installed sources and turn a missing route into null. The server is never started
// here.
TEST_F(SyncDiagnosticsTest, ADefaultRouteThroughATunnelIsTheVpnRoute) {
  struct Case {
    const char* label;
    cs::AddressSources sources;
    std::optional<std::string> route;
  };
  const Case cases[] = {
      {"through tun0",
       {{{"eth0", "192.168.1.20"}, {"tun0", "10.8.0.2"}}, default_route_via("tun0")},
       "10.8.0.2"},
      {"through a WireGuard link",
       {{{"eth0", "192.168.1.20"}, {"wg0", "10.9.0.3"}}, default_route_via("wg0")},
       "10.9.0.3"},
      {"through the LAN",
       {{{"eth0", "192.168.1.20"}, {"tun0", "10.8.0.2"}}, default_route_via("eth0")},
       std::nullopt},
      {"no default route", {{{"eth0", "192.168.1.20"}}, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cs::vpn_route(c.sources), c.route) << c.label;
    ScopedAddressSources sources(c.sources);
    const json d = ok("catalog_sync_diagnostics");
    EXPECT_EQ(d["vpn_route"], c.route ? json(*c.route) : json(nullptr)) << c.label;
    EXPECT_EQ(d["addresses"][0]["ip"], "192.168.1.20") << c.label << ": the tunnel is not offered";
  }
}

TEST_F(SyncDiagnosticsTest, ShowsTheNewestFiftyRequestsNewestFirst) {
  // One request more than the list shows, so /r1 must drop out. Only the last gets 401, which
  // marks the newest entry and makes the unauthorized count 1. The totals start from zero because
  // the fixture resets the statistics.
  for (int i = 1; i <= 51; ++i)
    cs::record_request("192.168.1.40", "/r" + std::to_string(i), i == 51 ? 401 : 200, 3);
  const json d = ok("catalog_sync_diagnostics");
  EXPECT_EQ(d["total_requests"], 51);
  EXPECT_EQ(d["unauthorized_requests"], 1);
  ASSERT_EQ(d["requests"].size(), 50u);
  EXPECT_EQ(d["requests"][0]["path"], "/r51");
  EXPECT_EQ(d["requests"][0]["status"], 401);
  // Newest first, entry i is /r(51 - i): entry 0 is /r51 and entry 49 is /r2.
  EXPECT_EQ(d["requests"][49]["path"], "/r2");
  std::vector<std::string> keys;
  for (auto it = d["requests"][0].begin(); it != d["requests"][0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "client", "path", "status", "ms"}));
}

// Any peer can send a target that is not UTF-8; the record must still be answered.
TEST_F(SyncDiagnosticsTest, ARequestPathThatIsNotUtf8IsShownReplaced) {
  start();
  // Sent raw so that the invalid bytes go out untouched. The request carries no token, hence the
  // 401 below.
  raw_exchange(port, "GET /thumb/\xFF\xFE?x=\xC3 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
               2000ms);
  // Polled, since the reply reaching this side does not prove that the server has counted the
  // request yet.
  ASSERT_TRUE(eventually([] { return cs::sync_stats().total_requests == 1; }, 2000ms));
  const json d = ok("catalog_sync_diagnostics");
  ASSERT_EQ(d["requests"].size(), 1u) << d.dump();
  // Each of the two bad bytes becomes one U+FFFD (EF BF BD), and the query, with its own bad byte,
  // is left out.
  EXPECT_EQ(d["requests"][0]["path"], "/thumb/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(d["requests"][0]["status"], 401);
}

TEST(SyncDiagnostics, TheOsVersionIsTheDistributionsName) {
  struct Case {
    std::optional<std::string> os_release;
    std::string expected;
  };
  // The value may be quoted or bare. NAME alone is not enough, and it falls back to "linux" just
  // as absent text does.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"NAME=nameless\n", "linux"},
      {std::nullopt, "linux"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cs::os_version_text(c.os_release), c.expected);
}

TEST(SyncDiagnostics, AProbeAnswersItsTrimmedOutputOrNothing) {
  struct Case {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Output counts only when the program exits with 0: "refused" is printed but dropped. White
  // space alone gives nothing rather than an empty string, and the octal 377 is the byte FF, which
  // becomes one U+FFFD.
  const Case cases[] = {
      {"trimmed", "/bin/sh", {"-c", "printf '  Status: inactive \\n\\n'"}, "Status: inactive"},
      {"a failing exit", "/bin/sh", {"-c", "echo refused; exit 1"}, std::nullopt},
      {"white space only", "/bin/sh", {"-c", "printf ' \\n\\t'"}, std::nullopt},
      {"no such program", "/nonexistent/ufw", {"status"}, std::nullopt},
      {"invalid bytes replaced", "/bin/sh", {"-c", "printf 'on\\377'"}, "on\xEF\xBF\xBD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cs::run_probe(c.program, c.args), c.expected) << c.label;
}

TEST(SyncDiagnostics, AProbeThatHangsIsStoppedAtItsLimit) {
  // The second closes its output first: the limit still holds while nothing is read.
  const std::vector<std::pair<std::string, std::vector<std::string>>> probes = {
      {"/bin/sleep", {"30"}},
      {"/bin/sh", {"-c", "exec >&- 2>&-; sleep 30"}},
  };
  for (const auto& [program, args] : probes) {
    SCOPED_TRACE(args.back());
    // A new capture for each probe, so the message found below belongs to this one.
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(cs::run_probe(program, args, 300ms), std::nullopt);
    // Both probes would sleep for 30 s, so ending within 5 s shows that they were cut off, with
    // ample slack over the 300 ms limit for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(log.contains(fmt::format(
        "catalog sync diagnostics: {} gave no answer within 300 ms and was stopped", program)))
        << log.text();
  }
}

} // namespace
} // namespace lumora::testing
