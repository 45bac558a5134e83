// The pairing code: its payload byte for byte, the picture read back as a
// phone would, the encoder's refusal, and the replacement of the token with
// the server's restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/catalog_sync/pairing_qr.hpp"
#include "commands/catalog_sync/qr_svg.hpp"
#include "core/error.hpp"
#include "log_capture.hpp"
#include "pairing_support.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace cs = catalog_sync;

// A fixed id lets the whole payload be compared with literal text.
const std::string kDeviceId = "0123456789abcdef0123456789abcdef";

// Stores the known device id before each test, once the base fixture has been built. The
// destructor clears the address sources, so injected ones do not reach the next test.
class PairingTest : public SyncServerTest {
protected:
  PairingTest() { secrets::secret_set(cs::kDeviceIdKey, kDeviceId); }
  ~PairingTest() override { cs::testing::set_address_sources({}); }

  // The payload is a JSON text held inside a JSON string, so it has to be parsed a second time to
  // reach the token.
  static std::string payload_token(const json& qr) {
    return nlohmann::json::parse(qr["payload"].get<std::string>())["token"];
  }
  // regex_match requires the whole string to fit, so a longer token fails as well as a shorter
  // one.
  static bool lower_hex_64(const std::string& s) {
    return std::regex_match(s, std::regex("[0-9a-f]{64}"));
  }
};

// Compares the payload as text, because parsing it would hide a change in key order or spacing.
TEST_F(PairingTest, ThePayloadIsSortedCompactAndStable) {
  ScopedAddressSources one({{{"eth0", "192.168.1.20"}}, default_route_via("eth0")});
  const json first = ok("catalog_sync_qr");
  // The answer holds the picture and the payload and nothing else, with the picture first.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.begin().key(), "svg");
  // The keys are in alphabetical order with no spaces between them. The computer's name varies by
  // machine, so it goes through the JSON writer to get the same quoting and escapes as the real
  // payload.
  const std::string expected = R"({"host":"192.168.1.20","hosts":["192.168.1.20"],"id":")" +
                               kDeviceId + R"(","name":)" +
                               nlohmann::json(cs::computer_name()).dump() +
                               R"(,"port":48151,"token":")" + kToken + R"(","v":1})";
  EXPECT_EQ(first["payload"], expected);
  // Comparing the raw answers also covers the picture, so the same input has to give the same SVG.
  EXPECT_EQ(raw("catalog_sync_qr", json::object()), first.dump()) << "two calls, one text";
}

TEST_F(PairingTest, TheAddressesGoInTheirListOrderAndLoopbackStandsInForNone) {
  struct Case {
    const char* label;
    cs::AddressSources sources;
    std::string host;
    std::string hosts;
  };
  // In the first row wlan0 leads because the default route uses it, eth1 follows and the tunnel is
  // left out. In the second there are neither interfaces nor routes, and loopback fills both
  // "host" and "hosts", so the list is not empty.
  const Case cases[] = {
      {"the default route's interface first, then the others by name",
       {{{"wlan0", "192.168.1.30"}, {"eth1", "10.0.0.5"}, {"tun0", "10.8.0.2"}},
        default_route_via("wlan0")},
       "192.168.1.30",
       R"(["192.168.1.30","10.0.0.5"])"},
      {"no address at all", {{}, std::nullopt}, "127.0.0.1", R"(["127.0.0.1"])"},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each row's sources are cleared before the next are put
    // in.
    ScopedAddressSources sources(c.sources);
    const auto payload = nlohmann::json::parse(ok("catalog_sync_qr")["payload"].get<std::string>());
    EXPECT_EQ(payload["host"], c.host) << c.label;
    EXPECT_EQ(payload["hosts"].dump(), c.hosts) << c.label;
  }
}

// Checks the picture by scanning it, independently of the code that drew it: the scanned text has
// to equal the payload exactly.
TEST_F(PairingTest, ThePictureReadsBackAsThePayload) {
  if (auto missing = qr_tools_missing()) GTEST_SKIP() << *missing;
  ScopedAddressSources sources(
      {{{"eth0", "192.168.1.20"}, {"wlan0", "10.0.0.5"}}, default_route_via("eth0")});
  const json qr = ok("catalog_sync_qr");
  EXPECT_EQ(decode_qr_svg(qr["svg"], dir.path()), qr["payload"].get<std::string>());
}

// Module counts of versions 1 and 40; the largest code comes out at one pixel a module.
TEST(QrSvg, LaysTheCodeOutInAtMost240Pixels) {
  struct Case {
    std::string text;
    int size;  // pixels a side
    int scale; // pixels a module
  };
  // The scale is 240 divided by the modules a side, rounded down. 240 / 29 gives 8 and 29 * 8 =
  // 232 pixels; version 40 has 177 modules, 185 with the quiet zone, so the scale is 1 and the
  // side 185.
  const Case cases[] = {
      {"hi", 232, 8},                   // 21 modules + 8 quiet: 240 / 29 = 8
      {std::string(2331, 'a'), 185, 1}, // the most level M holds in 8-bit data
  };
  for (const Case& c : cases) {
    const std::string svg = cs::qr_svg(c.text);
    const std::string n = std::to_string(c.size);
    EXPECT_NE(svg.find("width=\"" + n + "px\" height=\"" + n + "px\" viewBox=\"0 0 " + n + " " + n +
                       "\" shape-rendering=\"crispEdges\""),
              std::string::npos)
        << svg.substr(0, 300);
    EXPECT_NE(
        svg.find("<rect x=\"0\" y=\"0\" width=\"" + n + "\" height=\"" + n + "\" fill=\"#fff\"/>"),
        std::string::npos);
    // Path coordinates count modules, and the transform turns them into pixels. The first dark
    // module is at 4,4 because the quiet zone takes four modules on each side.
    EXPECT_NE(svg.find("<path fill=\"#000\" transform=\"scale(" + std::to_string(c.scale) +
                       ")\" d=\"M4 4h1v1h-1z"),
              std::string::npos)
        << "the finder pattern's corner sits inside the quiet zone";
    // Five tags in all, so every dark module is drawn by the one path instead of an element of its
    // own.
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), 5) << "declaration, svg, rect, path, end";
  }
}

TEST_F(PairingTest, TooMuchDataIsRefusedInTheEncodersWords) {
  try {
    // One byte more than the 2331 that the test above still encodes.
    cs::qr_svg(std::string(2332, 'a'));
    ADD_FAILURE() << "a text past the largest code was encoded";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "data too long");
  }
  // Through the command: more addresses than any code holds.
  cs::AddressSources many;
  // Each address takes at least 14 bytes in the list, with its quotes and comma, so 200 of them
  // need some 2800 bytes and pass the limit of 2331 on their own.
  for (int i = 0; i < 200; ++i)
    many.interfaces.push_back({"eth" + std::to_string(i), "192.168.1." + std::to_string(i + 1)});
  ScopedAddressSources sources(many);
  EXPECT_EQ(err("catalog_sync_qr", json::object()), "data too long");
}

TEST_F(PairingTest, WithNoStoredTokenTheFirstCodeMintsOne) {
  // The null fingerprint on the next line shows that asking for diagnostics does not mint a token;
  // the first code does.
  secrets::secret_remove(cs::kTokenKey);
  EXPECT_TRUE(ok("catalog_sync_diagnostics")["token_fingerprint"].is_null());
  LogCapture log;
  const std::string token = payload_token(ok("catalog_sync_qr"));
  EXPECT_TRUE(lower_hex_64(token)) << token;
  EXPECT_EQ(secrets::secret_get(cs::kTokenKey), token);
  EXPECT_TRUE(log.contains("catalog sync: no stored pairing token — minting a new one"));
  const json diag = ok("catalog_sync_diagnostics");
  // Diagnostics show the first 8 of the token's 64 characters, enough to compare two tokens by eye
  // without printing either in full.
  EXPECT_EQ(diag["token_fingerprint"], token.substr(0, 8));
  EXPECT_EQ(diag["token_minted_this_launch"], true);
  EXPECT_EQ(payload_token(ok("catalog_sync_qr")), token) << "minted once";
}

// The panel's first code and the server's start can both find no token: one
// is minted, so the phone scans the token the server checks.
TEST_F(PairingTest, CodesAndAStartAtOnceShareTheOneMintedToken) {
  secrets::secret_remove(cs::kTokenKey);
  // Sized before any thread starts, so the references the threads hold into it stay valid and each
  // thread writes to an element of its own.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (auto& token : tokens)
    threads.emplace_back(
        [&token] { token = nlohmann::json::parse(cs::render_sync_qr_svg().payload)["token"]; });
  // Started beside the eight codes, so the server looks for a token at the same moment as they do.
  threads.emplace_back([this] { cs::start_catalog_sync(h.app); });
  for (auto& t : threads)
    t.join();
  // The stored token is the reference: every code has to carry it, and the server must accept it
  // below.
  const auto stored = secrets::secret_get(cs::kTokenKey);
  ASSERT_TRUE(stored);
  for (const auto& token : tokens)
    EXPECT_EQ(token, *stored);
  // The server was started directly, so the port that the request helper uses has to be set here.
  port = cs::testing::bound_port();
  EXPECT_EQ(get("/ping", with_token(*stored))->status, 200);
}

// Likewise the device id the code carries: a phone keeps it as the computer's name.
TEST_F(PairingTest, CodesAtOnceShareTheOneMintedDeviceId) {
  // The fixture's constructor stored an id; without removing it nothing would be minted and the
  // threads would have nothing to race for.
  secrets::secret_remove(cs::kDeviceIdKey);
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (auto& id : ids)
    threads.emplace_back([&id] { id = cs::catalog_sync_device_id(); });
  for (auto& t : threads)
    t.join();
  const auto stored = secrets::secret_get(cs::kDeviceIdKey);
  ASSERT_TRUE(stored);
  for (const auto& id : ids)
    EXPECT_EQ(id, *stored);
}

// The new token has to replace the old one in the store, in the code and in the running server
// alike.
TEST_F(PairingTest, RegeneratingWhileOnCutsTheOldTokenOff) {
  start();
  ASSERT_EQ(get("/ping")->status, 200);
  const json qr = ok("catalog_sync_regenerate");
  const std::string token = payload_token(qr);
  EXPECT_TRUE(lower_hex_64(token)) << token;
  EXPECT_NE(token, kToken);
  EXPECT_EQ(secrets::secret_get(cs::kTokenKey), token);
  EXPECT_EQ(ok("catalog_sync_status")["running"], true);
  // The server restarted, so its port is read again before the next request.
  port = cs::testing::bound_port();
  EXPECT_EQ(get("/ping", with_token(kToken))->status, 401);
  EXPECT_EQ(get("/ping", with_token(token))->status, 200);
  EXPECT_EQ(ok("catalog_sync_diagnostics")["token_regenerated_this_launch"], true);
  // Asking for the code again must show the one the regeneration returned, not mint another.
  EXPECT_EQ(ok("catalog_sync_qr")["payload"], qr["payload"]);
}

// Bytes waiting unread on the server's side of connections to port, from /proc/net/tcp.
std::optional<long> unread_by_server(int port) {
  std::ifstream tcp("/proc/net/tcp");
  // The file writes ports as four upper-case hex digits, so 48151 appears as ":BC17".
  const std::string tail = fmt::format(":{:04X}", port);
  std::string line;
  // Stays empty while no connection matches, so a connection that was never made is not mistaken
  // for one whose bytes have all been read.
  std::optional<long> unread;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // State 01 is an established connection. Matching the local port picks the server's end; the
    // client's end of the same connection has that port as its remote one. The heading line fails
    // the state test.
    if (state != "01" || !local.ends_with(tail)) continue;
    // The fifth column is the send and receive queues joined by a colon, both in hex; the part
    // after the colon is what has arrived but not been read.
    unread = unread.value_or(0) + std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return unread;
}

// A phone whose request was still arriving when the code was regenerated
// finishes it with the old token: refused, as every later one is.
TEST_F(PairingTest, ARequestStillArrivingIsRefusedTheOldToken) {
  start();
  const int s = connect_loopback(port);
  ASSERT_GE(s, 0);
  // No blank line ends the headers, so the server has to keep waiting for the rest of the request.
  const std::string head = "GET /ping HTTP/1.1\r\nHost: a\r\n";
  ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
  // The restart must find this request already being read. Without the wait the connection might
  // not have been picked up yet, and the test would pass without covering the case.
  ASSERT_TRUE(eventually([&] { return unread_by_server(port) == 0; }, 2000ms))
      << "the server never read the request line";
  ok("catalog_sync_regenerate");
  // "Connection: close" lets the read loop below end when the server closes its side.
  const std::string rest = "x-catalog-token: " + kToken + "\r\nConnection: close\r\n\r\n";
  ::send(s, rest.data(), rest.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(s);
  // A refusal and a connection cut without an answer both pass; what must not come back is a 200.
  EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << answer;
}

// The token is replaced in the store as usual, and the thread count shows that no server was
// started on the way.
TEST_F(PairingTest, RegeneratingWhileOffLeavesTheServerOff) {
  const std::string token = payload_token(ok("catalog_sync_regenerate"));
  EXPECT_NE(token, kToken);
  EXPECT_EQ(secrets::secret_get(cs::kTokenKey), token);
  EXPECT_EQ(ok("catalog_sync_status")["running"], false);
  EXPECT_EQ(cs::testing::live_threads(), 0);
}

// A start that fails is tried again every 200 ms, ten starts in all; past
// them the server stays off, the warning says why, and the new code is answered.
TEST_F(PairingTest, ARestartThatKeepsFailingLeavesTheServerOff) {
  struct Case {
    int failures;
    bool running;
    int starts;
  };
  // Two failures are overcome by the third start. A hundred is more than the tries allow, so the
  // tenth is the last.
  for (const Case c : {Case{2, true, 3}, Case{100, false, 10}}) {
    // The first start comes before the hook is installed, so it neither fails nor counts among the
    // tries.
    start();
    int starts = 0;
    options().before_worker_start = [&](int worker) {
      // The hook gets a worker number, and counting worker 0 alone makes the total a number of
      // server starts, not of threads.
      if (worker != 0) return;
      if (++starts <= c.failures) throw std::runtime_error("no thread to spare");
    };
    LogCapture log;
    const std::string token = payload_token(ok("catalog_sync_regenerate"));
    EXPECT_EQ(starts, c.starts) << c.failures;
    EXPECT_EQ(ok("catalog_sync_status")["running"], c.running) << c.failures;
    EXPECT_EQ(secrets::secret_get(cs::kTokenKey), token);
    // The warning must appear exactly when the server ends up off; a restart that succeeds on a
    // later try must not log it.
    EXPECT_EQ(log.contains("catalog sync: the server did not start again after the new pairing "
                           "token (10 tries): no thread to spare; it stays off"),
              !c.running)
        << log.text();
    // The hook refers to variables of this loop pass, so it is removed before they go out of
    // scope.
    options().before_worker_start = nullptr;
    // The next pass calls start() again, so this one has to end with the server off, whichever way
    // the restart went.
    ok("catalog_sync_stop");
  }
}

// The store pages' codes are committed beside the panel; LUMORA_WRITE_STORE_QR=1 rewrites them.
TEST(StoreLinkImages, MatchTheWriter) {
  const std::filesystem::path folder =
      std::filesystem::path(LUMORA_TEST_SOURCE_DIR) / "ui/src/screens/catalog/pairing";
  const auto links = nlohmann::json::parse(read_file(folder / "storeLinks.json"));
  // Being set is enough: any value turns rewriting on, even "0".
  const bool rewrite = std::getenv("LUMORA_WRITE_STORE_QR") != nullptr;
  TempDir scratch;
  for (const char* store : {"ios", "android"}) {
    const std::string link = links.at(store);
    const std::string svg = cs::qr_svg(link);
    const auto file = folder / (std::string("store-") + store + ".svg");
    // The file is read back right after this, so a rewriting run goes through the same comparison.
    if (rewrite) write_file(file, svg);
    EXPECT_EQ(read_file(file), svg) << file << " is out of date: run with LUMORA_WRITE_STORE_QR=1";
    // Without the tools the byte comparison above still runs; scanning adds proof that the
    // committed picture leads to the link.
    if (!qr_tools_missing()) {
      EXPECT_EQ(decode_qr_svg(read_file(file), scratch.path()), link);
    }
  }
}

} // namespace
} // namespace lumora::testing
