/*
 * Puts the phone companion's actions into the command table, each as a thin JSON wrapper over the
 * server, pairing, self-test and diagnostics code. Start and stop act on the server first and then
 * store the on/off setting, and both answer with the status object that the status command also
 * builds. The autostart goes straight to the server and neither reads nor writes that setting.
 */
#include "commands/catalog_sync/addresses.hpp"
#include "commands/catalog_sync/catalog_sync.hpp"
#include "commands/catalog_sync/pairing_qr.hpp"
#include "commands/catalog_sync/selftest.hpp"
#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/sync_diagnostics.hpp"
#include "commands/command_table.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"

namespace lumora {
namespace {

using namespace catalog_sync;

constexpr std::string_view kEnabledKey = "catalog_sync_enabled";

// running, port, host_ip, device_name; the addresses and the name are read
// outside the server's lock.
json sync_status() {
  const bool running = catalog_sync_running();
  auto list = local_address_list();
  return json{{"running", running},
              {"port", kSyncPort},
              {"host_ip", list.empty() ? std::string("127.0.0.1") : list.front().address},
              {"device_name", computer_name()}};
}

json catalog_sync_start_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  start_catalog_sync(app);
  // Only after a successful start; a failed write leaves the server running.
  db::settings_set_value(pool, kEnabledKey, std::string("true"));
  return sync_status();
}

json catalog_sync_stop_command(AppState& app, const Args& args) {
  // Fetched before the server is touched, so a throw here changes nothing. If the later write
  // fails, the server is down but the stored setting keeps its old value.
  auto& pool = args.state(app.db, "pool");
  stop_catalog_sync();
  db::settings_set_value(pool, kEnabledKey, std::string("false"));
  return sync_status();
}

json catalog_sync_status_command(AppState&, const Args&) { return sync_status(); }

json catalog_sync_qr_command(AppState&, const Args&) { return to_json(render_sync_qr_svg()); }

json catalog_sync_regenerate_command(AppState& app, const Args& args) {
  args.state(app.db, "pool"); // the restarted server serves this database
  return to_json(regenerate_pairing_token(app));
}

json catalog_sync_selftest_command(AppState&, const Args&) {
  json out = json::array();
  for (const SelftestResult& r : run_selftest())
    out.push_back(to_json(r));
  return out;
}

json catalog_sync_diagnostics_command(AppState& app, const Args& args) {
  return sync_diagnostics(args.state(app.db, "pool"));
}

} // namespace

void register_catalog_sync(CommandTable& table) {
  table.add("catalog_sync_diagnostics", catalog_sync_diagnostics_command);
  table.add("catalog_sync_qr", catalog_sync_qr_command);
  table.add("catalog_sync_regenerate", catalog_sync_regenerate_command);
  table.add("catalog_sync_selftest", catalog_sync_selftest_command);
  table.add("catalog_sync_start", catalog_sync_start_command);
  table.add("catalog_sync_stop", catalog_sync_stop_command);
  table.add("catalog_sync_status", catalog_sync_status_command);
}

void autostart_catalog_sync(AppState& app) { start_catalog_sync(app); }

} // namespace lumora
