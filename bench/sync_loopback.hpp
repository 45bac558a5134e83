#pragma once
// The phone server started for a benchmark: on 127.0.0.1, any free port, not
// advertised on the network. Answers the port it took.
#include "commands/catalog_sync/server.hpp"
#include "lib/app_state.hpp"

namespace lumora::bench {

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
