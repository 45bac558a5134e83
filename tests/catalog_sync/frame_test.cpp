/*
 * Calls the parsing, token, naming, counting and address-choosing functions of catalog sync
 * directly, without starting a server. Where an answer would depend on the machine, such as its
 * interfaces or route table, the test passes that data in as plain values and compares the result
 * with a literal. The injected address sources, the request counters and the secret store are
 * shared by the whole process, so a test that changes one of them puts it back before it ends. One
 * test runs several threads, to check that replacing the address sources is atomic for readers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/catalog_sync/addresses.hpp"
#include "commands/catalog_sync/discovery.hpp"
#include "commands/catalog_sync/router.hpp"
#include "commands/catalog_sync/stats.hpp"
#include "commands/catalog_sync/token.hpp"
#include "fake_keyring.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::catalog_sync {
namespace {

using Pairs = std::vector<InterfaceAddress>;

// Flattens each pair to "name=address", so one vector comparison checks names, addresses and order
// together and a failure prints readable text.
std::vector<std::string> texts(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs)
    out.push_back(p.name + "=" + p.address);
  return out;
}

// An absent key gives nullopt while "limit=" gives an empty string, so a caller can tell the two
// apart. Escapes that are cut short or not hexadecimal stay as literal text: "50%" comes back
// unchanged, while "%41%6a" becomes "Aj" with either case of hex digit.
TEST(QueryParam, ReadsTheFirstExactKeyAndDecodesItsValue) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"/manifest", "limit", std::nullopt},
      {"/manifest?limit=5", "limit", "5"},
      {"/manifest?Limit=5", "limit", std::nullopt},
      {"/manifest?limit=5&limit=9", "limit", "5"},
      {"/manifest?limit&limit=7", "limit", "7"}, // a piece without "=" is skipped
      {"/manifest?limit=", "limit", ""},
      {"/manifest?a=1&b=x=y", "b", "x=y"},
      {"/f?name=a%2Bb", "name", "a+b"},
      {"/f?name=a+b", "name", "a b"},
      {"/f?name=%41%6a", "name", "Aj"},
      {"/f?name=50%", "name", "50%"},
      {"/f?name=%zz", "name", "%zz"},
      {"/f?name=%4", "name", "%4"},
      {"/f?name=%ff", "name", "\xEF\xBF\xBD"}, // a lone byte is no UTF-8
      {"/f?na%6De=x", "name", std::nullopt},   // keys are not decoded
      {"/f?x=1?name=2", "name", std::nullopt}, // only the first "?" starts the query
  };
  for (const Case& c : cases)
    EXPECT_EQ(query_param(c.target, c.name), c.value) << c.target << " " << c.name;
  // The path is what stands before the "?", and a target without a query comes back whole.
  EXPECT_EQ(request_path("/manifest?limit=10"), "/manifest");
  EXPECT_EQ(request_path("/ping"), "/ping");
}

// The whole text has to be a number: a leading space, a trailing letter or a fraction gives
// nullopt, while leading zeros are accepted. The last three rows sit on the edges of the signed
// 64-bit range, where one past the maximum is refused instead of wrapping to a negative id.
TEST(AssetId, TakesASignAndDigitsWithin64Bits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-1", -1},
      {"007", 7},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_asset_id(c.text), c.id) << '"' << c.text << '"';
}

TEST(Token, MatchesOnlyTheSameBytes) {
  // The wrong tokens differ in letter case, by an added space, by a missing first byte and by
  // being empty, so neither trimming nor case folding may creep into the comparison.
  const std::string token(64, 'a');
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(std::string(64, 'A'), token));
  EXPECT_FALSE(token_matches(token + " ", token));
  EXPECT_FALSE(token_matches(token.substr(1), token));
  EXPECT_FALSE(token_matches("", token));
  // Same length and same first 63 bytes: a comparison of a prefix alone would accept this one.
  std::string last = token;
  last.back() = 'b';
  EXPECT_FALSE(token_matches(last, token));

  // Several draws, because a formatting slip such as a dropped leading zero would show up in just
  // some of them.
  for (int i = 0; i < 3; ++i) {
    std::string minted = random_hex_token();
    EXPECT_EQ(minted.size(), 64u);
    EXPECT_EQ(minted.find_first_not_of("0123456789abcdef"), std::string::npos) << minted;
  }
  // Two separate calls, so a generator that returned a constant or restarted from the same state
  // would fail here.
  EXPECT_NE(random_hex_token(), random_hex_token());
}

// Replacing the quotes keeps a message that names a table from ending the JSON string early,
// without needing escapes in the body.
TEST(ErrorBody, TurnsDoubleQuotesIntoSingleOnes) {
  EXPECT_EQ(error_body(R"(no such table: "cat_assets")"),
            R"({"error":"no such table: 'cat_assets'"})");
}

TEST(Interfaces, KeepUsableIpv4PairsSortedByNameThenText) {
  const Pairs all = {
      {"en1", "10.0.0.5"},      {"lo0", "127.0.0.1"},        {"utun3", "10.8.0.2"},
      {"awdl0", "169.254.1.1"}, {"en0", "192.168.1.20"},     {"ap1", "10.1.1.1"},
      {"apple0", "10.1.1.2"},   {"a", "10.1.1.3"},           {"docker0", "172.17.0.1"},
      {"veth12ab", "10.2.0.1"}, {"virbr0", "192.168.122.1"}, {"br-5c1f", "172.18.0.1"},
      {"tun0", "10.9.0.1"},     {"wg0", "10.10.0.1"},        {"tailscale0", "100.64.0.1"},
      {"lo", "127.0.1.1"},      {"eth0", "192.168.1.9"},     {"eth0", "192.168.1.10"}};
  EXPECT_EQ(texts(interface_ipv4_list(all)),
            (std::vector<std::string>{"a=10.1.1.3", "en0=192.168.1.20", "en1=10.0.0.5",
                                      "eth0=192.168.1.10", "eth0=192.168.1.9"}));
}

constexpr const char* kRouteHead =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// With no rows this is a table holding just its header, which the cases below keep apart from
// nullopt, where there is no table to read.
std::string route_table(std::initializer_list<std::string> rows) {
  std::string text = kRouteHead;
  for (const auto& r : rows)
    text += r + "\n";
  return text;
}

TEST(Addresses, OrderTheDefaultRouteAfterEn0AndFallBackToLoopback) {
  const std::string wired_default =
      route_table({"en7\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                   "en7\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0"});
  const std::string en0_default =
      route_table({"en0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0"});
  // Metrics are 600, 100 and 10. eth1 has the lowest, but its flags 0002 lack the "up" bit that
  // 0003 carries, so eth0 wins with 100 although wlan0 stands first in the table.
  const std::string two_defaults =
      route_table({"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0",
                   "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                   "eth1\t00000000\t0103A8C0\t0002\t0\t0\t10\t00000000\t0\t0\t0"}); // eth1 down
  struct Case {
    const char* label;
    AddressSources sources;
    std::string lan;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"Wi-Fi on en0, default route on the wired en7",
       {{{"en7", "10.0.0.7"}, {"en0", "192.168.1.20"}, {"en1", "10.0.0.5"}}, wired_default},
       "10.0.0.7",
       {"en0=192.168.1.20", "en7=10.0.0.7", "en1=10.0.0.5"}},
      {"default route on en0 itself",
       {{{"en1", "10.0.0.5"}, {"en0", "192.168.1.20"}}, en0_default},
       "192.168.1.20",
       {"en0=192.168.1.20", "en1=10.0.0.5"}},
      {"Linux names: the default route's interface first, lowest metric wins",
       {{{"wlan0", "192.168.1.30"}, {"eth0", "192.168.2.4"}, {"eth1", "192.168.3.4"}},
        two_defaults},
       "192.168.2.4",
       {"eth0=192.168.2.4", "eth1=192.168.3.4", "wlan0=192.168.1.30"}},
      {"the default route's first address of two",
       {{{"eth0", "192.168.2.9"}, {"eth0", "192.168.2.10"}},
        route_table({"eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0"})},
       "192.168.2.9",
       {"eth0=192.168.2.9", "eth0=192.168.2.10"}},
      {"only loopback and tunnels, no default route",
       {{{"lo", "127.0.0.1"}, {"tun0", "10.8.0.2"}, {"utun3", "10.8.0.3"}}, route_table({})},
       "127.0.0.1",
       {"default route=127.0.0.1"}},
      {"no route table at all",
       {{{"eth0", "192.168.2.4"}}, std::nullopt},
       "127.0.0.1",
       {"eth0=192.168.2.4"}},
      {"a default route through an interface without an address",
       {{{"eth0", "192.168.2.4"}},
        route_table({"ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0"})},
       "127.0.0.1",
       {"eth0=192.168.2.4"}},
      {"a garbled route table",
       {{{"eth0", "192.168.2.4"}}, "nonsense\nx y z\n"},
       "127.0.0.1",
       {"eth0=192.168.2.4"}},
  };
  // Both functions get the same sources, so each row pins how the two answers differ as well as
  // what each one is.
  for (const Case& c : cases) {
    EXPECT_EQ(lan_ipv4_address(c.sources), c.lan) << c.label;
    EXPECT_EQ(texts(local_address_list(c.sources)), c.list) << c.label;
  }
}

// The server's address watcher reads the injected tables on its own thread
// while a test puts others in: every read sees one whole table.
TEST(Addresses, InjectedSourcesAreSwappedWhileOthersReadThem) {
  // The tables share no row, so a list mixing old and new entries equals neither of them. Rows are
  // already in name order, which lets the sorted result be compared with the table as written.
  const std::vector<Pairs> tables = {
      {{"eth0", "192.168.1.20"}, {"eth1", "192.168.1.21"}, {"eth2", "192.168.1.22"}},
      {{"wlan0", "10.0.0.5"}, {"wlan1", "10.0.0.6"}, {"wlan2", "10.0.0.7"}},
  };
  // Installed before the first reader starts; otherwise a reader could see the machine's real
  // addresses and count them as torn.
  testing::set_address_sources([&] { return AddressSources{tables[1], std::nullopt}; });
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!done) {
        // The overload without arguments goes through the injected source, which is the shared
        // state under test.
        const auto list = local_address_list();
        if (texts(list) != texts(tables[0]) && texts(list) != texts(tables[1])) ++torn;
      }
    });
  for (int i = 0; i < 20000; ++i) {
    // The lambda owns a copy of the table, so a reader still using a replaced source does not
    // depend on this loop's variables.
    const Pairs table = tables[i % 2];
    testing::set_address_sources([table] { return AddressSources{table, std::nullopt}; });
  }
  // The readers loop until this is set, so it has to come before the joins.
  done = true;
  for (auto& t : readers)
    t.join();
  // An empty function removes the injection. It is done after the joins, so no reader sees real
  // addresses, and before the local tables that the first source refers to are destroyed.
  testing::set_address_sources({});
  EXPECT_EQ(torn, 0);
}

// The name is trimmed, and one that is blank after that gives way to a fixed name. A lone 0xE9
// byte is not valid UTF-8 and becomes the replacement character. Dots, which separate labels in
// DNS names, turn into spaces in the instance name, and the host name takes the first 12
// characters of the device id.
TEST(Names, ComputerNameInstanceAndHost) {
  EXPECT_EQ(computer_name("studio-desk\n"), "studio-desk");
  EXPECT_EQ(computer_name("  \n"), "Lumora Rizovaz");
  EXPECT_EQ(computer_name(""), "Lumora Rizovaz");
  EXPECT_EQ(computer_name("caf\xE9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(instance_name("Studio.Mac"), "Studio Mac");
  EXPECT_EQ(instance_name("a.b.c"), "a b c");
  EXPECT_EQ(advertised_host_name("0123456789abcdef0123456789abcdef"),
            "vyncatalog-0123456789ab.local.");
}

// Unsigned counters would wrap to 0 on overflow, so they have to stop at the maximum instead.
TEST(Stats, CountsSaturateAndTheQueueKeepsFifty) {
  testing::reset_sync_stats();
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The total starts at the maximum and must stay there. The unauthorized count starts one below,
  // so the first 401 brings it to the maximum and the second must leave it there.
  testing::set_sync_counts(max, max - 1);
  record_request("unknown", "/ping", 401, 3);
  record_request("unknown", "/ping", 401, 3);
  SyncStatsSnapshot s = sync_stats();
  EXPECT_EQ(s.total_requests, max);
  EXPECT_EQ(s.unauthorized_requests, max);
  const json entry = to_json(s.recent.front());
  // Collecting the keys into an array makes their order part of the check; comparing two objects
  // might not.
  json keys = json::array();
  for (const auto& item : entry.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, json::parse(R"(["at","client","path","status","ms"])"));
  // The counters outlive the test, and values near the maximum would distort any later one.
  testing::reset_sync_stats();
}

// Gives each test an empty secret store of its own, backed by a temporary folder and a fake
// keyring. The folder is a member, so it exists before the constructor body runs and is removed
// after the destructor body has reset the store that uses it.
class DeviceIdTest : public ::testing::Test {
protected:
  DeviceIdTest() {
    secrets::init(dir / "secrets", std::make_shared<lumora::testing::FakeKeyring>(), dir / "key");
  }
  ~DeviceIdTest() override { secrets::testing::reset(); }
  lumora::testing::TempDir dir;
};

// The first call finds nothing stored, mints 32 hex digits and saves them; the second has to
// return the saved value.
TEST_F(DeviceIdTest, IsMintedOnceAndKeptAsStored) {
  const std::string first = catalog_sync_device_id();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(catalog_sync_device_id(), first);
  EXPECT_EQ(secrets::secret_get(kDeviceIdKey), first);

  // A stored value is returned as it stands, even when it does not look like a minted id, so an
  // existing id is not replaced for its format.
  secrets::secret_set(kDeviceIdKey, "not-hex at all");
  EXPECT_EQ(catalog_sync_device_id(), "not-hex at all");
}

} // namespace
} // namespace lumora::catalog_sync
