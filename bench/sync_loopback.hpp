#pragma once
// The phone server started for a benchmark: on 127.0.0.1, any free port, not
// advertised on the network, with a pairing token in a secrets store of the
// benchmark's own home.
#include <filesystem>
#include <memory>
#include <string>

#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/token.hpp"
#include "fake_keyring.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"

namespace lumora::bench {

// Opens the secrets store under home and pairs it: answers the token a phone sends.
inline std::string pair_for_bench(const std::filesystem::path& home) {
  secrets::testing::reset();
  secrets::init(home / "secrets", std::make_shared<testing::FakeKeyring>(), home / "key");
  const std::string token(64, 'b');
  secrets::secret_set(catalog_sync::kTokenKey, token);
  return token;
}

// Answers the port it took.
inline int serve_sync_on_loopback(AppState& app) {
  catalog_sync::testing::ServerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  options.advertise = false;
  catalog_sync::testing::set_server_options(options);
  catalog_sync::start_catalog_sync(app);
  return catalog_sync::testing::bound_port();
}

} // namespace lumora::bench
