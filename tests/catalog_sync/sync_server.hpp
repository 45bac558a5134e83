#pragma once
// A phone server of the test's own: the sync commands over a migrated
// database, a secrets store holding a known token, and the server bound to a
// free loopback port without discovery.
#include <chrono>
#include <memory>
#include <string>

#include <httplib.h>

#include "command_test.hpp"
#include "commands/catalog_sync/catalog_sync.hpp"
#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/stats.hpp"
#include "commands/catalog_sync/token.hpp"
#include "fake_keyring.hpp"
#include "secrets/secrets.hpp"

namespace lumora::testing {

inline const std::string kToken(64, 'c');

class SyncServerTest : public CommandDbTest {
protected:
  // more: further command areas a test calls beside the sync commands.
  explicit SyncServerTest(const std::function<void(CommandTable&)>& more = {})
      : CommandDbTest([&more](CommandTable& table) {
          register_catalog_sync(table);
          if (more) more(table);
        }) {
    secrets::init(dir / "secrets", std::make_shared<FakeKeyring>(), dir / "key");
    secrets::secret_set(catalog_sync::kTokenKey, kToken);
    catalog_sync::testing::ServerOptions o;
    o.bind_address = "127.0.0.1";
    o.port = 0;
    o.advertise = false;
    o.watch_interval = std::chrono::milliseconds(50);
    catalog_sync::testing::set_server_options(std::move(o));
    catalog_sync::testing::reset_sync_stats();
  }
  ~SyncServerTest() override {
    catalog_sync::catalog_sync_shutdown();
    catalog_sync::testing::set_server_options({});
    secrets::testing::reset();
  }

  catalog_sync::testing::ServerOptions& options() {
    return catalog_sync::testing::server_options();
  }

  void start() {
    ok("catalog_sync_start");
    port = catalog_sync::testing::bound_port();
    ASSERT_GT(port, 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    c.set_url_encode(false); // targets go out exactly as written
    return c;
  }
  httplib::Headers with_token(const std::string& token = kToken) {
    return {{"x-catalog-token", token}};
  }
  httplib::Result get(const std::string& target, const httplib::Headers& headers) {
    return client().Get(target.c_str(), headers);
  }
  httplib::Result get(const std::string& target) { return get(target, with_token()); }

  int port = 0;
};

// Waits up to limit for pred; true when it held.
template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A socket connected to 127.0.0.1:port, or -1.
int connect_loopback(int port);

// The text a raw connection receives after sending request, until the server
// closes it or limit passes.
// hang_up ends the sending side once the request is sent (the server sees the
// end of the stream).
std::string raw_exchange(int port, const std::string& request, std::chrono::milliseconds limit,
                         bool hang_up = false);

} // namespace lumora::testing
