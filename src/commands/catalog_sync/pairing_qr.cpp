#include "commands/catalog_sync/pairing_qr.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/catalog_sync/log_target.hpp"
#include "commands/catalog_sync/qr_svg.hpp"
#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/token.hpp"
#include "core/error.hpp"
#include "logging/log.hpp"
#include "secrets/secrets.hpp"

namespace lumora::catalog_sync {
namespace {

using namespace std::chrono_literals;

constexpr int kRestartAttempts = 10;
constexpr auto kRestartPause = 200ms;
// The stop closes the listening socket at once; its accept loop ends within
// one poll, so this bound is rarely reached.
constexpr auto kListenerEndLimit = 2s;

std::atomic<bool> g_regenerated{false};

} // namespace

json to_json(const PairingQr& qr) { return json{{"svg", qr.svg}, {"payload", qr.payload}}; }

std::string pairing_payload(const std::vector<InterfaceAddress>& addresses,
                            const std::string& device_id, const std::string& name,
                            const std::string& token) {
  nlohmann::json hosts = nlohmann::json::array();
  for (const auto& a : addresses)
    hosts.push_back(a.address);
  // Plain nlohmann::json sorts its keys, which is the order phones are promised.
  nlohmann::json payload = {
      {"v", 1},
      {"host", addresses.empty() ? std::string("127.0.0.1") : addresses.front().address},
      {"hosts", std::move(hosts)},
      {"port", kSyncPort},
      {"token", token},
      {"name", name},
      {"id", device_id},
  };
  return payload.dump();
}

PairingQr render_sync_qr_svg() {
  const std::string token = ensure_pairing_token();
  const std::string payload =
      pairing_payload(local_address_list(), catalog_sync_device_id(), computer_name(), token);
  return {qr_svg(payload), payload};
}

PairingQr regenerate_pairing_token(AppState& app) {
  const std::string token = random_hex_token();
  secrets::secret_set(kTokenKey, token);
  g_regenerated = true;
  // A request the stopped server is still reading must not pass on the old
  // token once this answers.
  refuse_running_token();

  if (catalog_sync_running()) {
    stop_catalog_sync();
    // The new start binds the port the stopped server held: wait for its end
    // first, then retry a start that still finds it busy.
    wait_for_stopped_listeners(kListenerEndLimit);
    std::string last_error;
    bool started = false;
    for (int attempt = 1; attempt <= kRestartAttempts && !started; ++attempt) {
      if (attempt > 1) std::this_thread::sleep_for(kRestartPause);
      try {
        start_catalog_sync(app);
        started = true;
      } catch (const std::exception& e) {
        last_error = e.what();
      }
    }
    if (!started)
      log::warn(kLogTarget,
                "catalog sync: the server did not start again after the new pairing token ({} "
                "tries): {}; it stays off",
                kRestartAttempts, last_error);
  }
  return render_sync_qr_svg();
}

bool token_regenerated_this_launch() { return g_regenerated; }

} // namespace lumora::catalog_sync
