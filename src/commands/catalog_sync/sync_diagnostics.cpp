#include "commands/catalog_sync/sync_diagnostics.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/catalog_sync/log_target.hpp"
#include "commands/catalog_sync/pairing_qr.hpp"
#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/stats.hpp"
#include "commands/catalog_sync/token.hpp"
#include "commands/diagnostics.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "secrets/secrets.hpp"

namespace lumora::catalog_sync {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOsRelease = "/etc/os-release";

// A file that cannot be opened gives nothing, while an empty one gives an empty text.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ufw sits in the administrator's folders, which a desktop user's PATH may leave out.
fs::path ufw_program() {
  for (const char* path : {"/usr/sbin/ufw", "/sbin/ufw"})
    if (::access(path, X_OK) == 0) return path;
  // With neither path executable, the bare name is handed on; if starting it throws
  // std::system_error, run_probe turns that into no answer.
  return "ufw";
}

// A failed count also answers 0, so a 0 in the report means an empty catalog only when no warning
// was logged.
std::int64_t asset_count(db::DbPool& pool) {
  try {
    return pool.with_reader([](db::Connection& c) {
      return db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM cat_assets");
    });
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog sync diagnostics: counting the catalog failed: {}", e.what());
    return 0;
  }
}

} // namespace

std::optional<std::string> run_probe(const fs::path& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  platform::ChildResult run;
  try {
    platform::ChildOptions options;
    options.timeout = limit;
    // 1 << 20 is 1,048,576 bytes. Output past this cap is dropped as a whole below, not shown cut
    // short.
    options.max_output = 1 << 20;
    run = platform::run_child(program, args, options);
  } catch (const std::system_error&) {
    return std::nullopt; // not installed, or not ours to run
  }
  if (run.timed_out) {
    log::warn(kLogTarget,
              "catalog sync diagnostics: {} gave no answer within {} ms and was stopped",
              program.string(), limit.count());
    return std::nullopt;
  }
  if (run.exit_status != 0 || run.output_overflow) return std::nullopt;
  // text is a view into decoded, so decoded needs a name that outlives it, and the result is
  // copied out before both go.
  const std::string decoded = lossy_utf8(run.out);
  const std::string_view text = trim_ascii_white_space(decoded);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string os_version_text(std::optional<std::string_view> os_release) {
  if (!os_release) return "linux";
  // "(unknown)" is the answer system_version_text gives here for a text without a usable name; it
  // is turned into the same "linux" as a missing file.
  const std::string name = system_version_text(*os_release, "");
  return name == "(unknown)" ? std::string("linux") : name;
}

std::optional<std::string> vpn_route(const AddressSources& sources) {
  const std::string route = lan_ipv4_address(sources);
  // A loopback answer counts as having no route to report.
  if (route == "127.0.0.1") return std::nullopt;
  const auto usable = interface_ipv4_list(sources.interfaces);
  if (std::any_of(usable.begin(), usable.end(), [&](const auto& p) { return p.address == route; }))
    return std::nullopt;
  return route;
}

json sync_diagnostics(db::DbPool& pool) {
  const bool running = catalog_sync_running();
  // Read once and used for both the address list and vpn_route, so the two describe the same state
  // of the network.
  const AddressSources sources = system_address_sources();
  const auto addresses = local_address_list(sources);
  json address_list = json::array();
  // The list's order carries meaning: the entry at index 0 is the one marked primary.
  for (std::size_t i = 0; i < addresses.size(); ++i)
    address_list.push_back(
        json{{"interface", addresses[i].name}, {"ip", addresses[i].address}, {"primary", i == 0}});

  const std::int64_t assets = asset_count(pool);

  const SyncStatsSnapshot stats = sync_stats();
  json requests = json::array();
  // The snapshot runs oldest first; walking it backwards puts the newest request at the top of the
  // report.
  for (auto it = stats.recent.rbegin(); it != stats.recent.rend(); ++it)
    requests.push_back(to_json(*it));

  json fingerprint = nullptr;
  // An empty stored token counts as none and leaves null, as ensure_pairing_token also treats it.
  // Only the first 8 characters go into the report, out of 64 for a token minted by
  // random_hex_token.
  if (auto stored = secrets::secret_get(kTokenKey); stored && !stored->empty())
    fingerprint = lossy_utf8(std::string_view(*stored).substr(0, 8));

  // Linux firewalls keep no per-application verdict or block-all switch to read.
  const std::string firewall = run_probe(ufw_program(), {"status"}).value_or("unknown");
  const auto route = vpn_route(sources);

  return json{{"app_version", LUMORA_VERSION},
              {"device_name", computer_name()},
              {"os_version", os_version_text(read_text(kOsRelease))},
              {"running", running},
              {"port", kSyncPort},
              {"bind", fmt::format("0.0.0.0:{}", kSyncPort)},
              {"addresses", std::move(address_list)},
              {"token_fingerprint", std::move(fingerprint)},
              {"token_minted_this_launch", token_minted_this_launch()},
              {"token_regenerated_this_launch", token_regenerated_this_launch()},
              {"firewall", firewall},
              {"firewall_app", "unknown"},
              {"firewall_block_all", "unknown"},
              {"vpn_route", route ? json(*route) : json(nullptr)},
              {"asset_count", assets},
              {"total_requests", stats.total_requests},
              {"unauthorized_requests", stats.unauthorized_requests},
              {"requests", std::move(requests)}};
}

} // namespace lumora::catalog_sync
