#pragma once
// The phone companion server's lifecycle. Twelve workers of our own serve the
// HTTP server's connections, one request each; a listener thread runs the
// accept loop, a door thread holds each new connection until its request's
// head is in, and an address watcher re-advertises when the addresses change.
// Stopping never waits for them: they are joined in the background, and all
// of it at the application's shut-down, before its state goes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "commands/catalog_sync/router.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::catalog_sync {

inline constexpr std::uint16_t kSyncPort = 48151;
inline constexpr int kWorkerCount = 12;
// A peer has this long from its connection to send its request's head.
inline constexpr std::chrono::milliseconds kHeadDeadline{10'000};
// No upload is too large: only a paired phone reaches one, and the disk bounds
// it. The JSON routes cap their bodies themselves.
inline constexpr std::size_t kUploadMax = std::numeric_limits<std::size_t>::max();

// Succeeds at once when running. Throws CommandError with the text to show:
// the token's error, "bind port 48151: {cause}", or a thread's failure.
void start_catalog_sync(AppState& app);
// Takes the running server out at once; its threads end by themselves.
void stop_catalog_sync();
bool catalog_sync_running();
// The running server refuses its token from now on (a new one is stored);
// the restart that follows brings the new one in.
void refuse_running_token();

// Waits up to limit for the accept loops of stopped servers to end, so that a
// new start finds the port free; true when none is left.
bool wait_for_stopped_listeners(std::chrono::milliseconds limit);

// Stops and joins everything (shut-down, tests).
void catalog_sync_shutdown();

namespace testing {
struct ServerOptions {
  std::string bind_address = "0.0.0.0";
  int port = kSyncPort; // 0: any free port (see bound_port)
  std::chrono::milliseconds watch_interval{5000};
  std::chrono::milliseconds head_deadline = kHeadDeadline;
  bool advertise = true;
  FieldRoutes field;
  std::function<void(int worker)> before_worker_start; // may throw to fail that worker
  std::function<std::vector<std::string>()> addresses; // the watcher's source
  std::function<void()> before_retire; // in a stop, once the server is out of its slot
};
void set_server_options(ServerOptions options);
ServerOptions& server_options();
int bound_port();
// Server threads alive, started or retiring (workers, listener, watcher).
int live_threads();
// End-to-end tests keep the window's server on loopback: with LUMORA_HOME set,
// a first line of $LUMORA_HOME/phone-server/bind naming a 127.x address is
// listened on in place of every interface, and a port after it ("127.0.0.1:40123")
// in place of the phone port. Anything else is ignored.
std::optional<std::string> test_home_bind_address();
std::optional<int> test_home_bind_port();
} // namespace testing

} // namespace lumora::catalog_sync
