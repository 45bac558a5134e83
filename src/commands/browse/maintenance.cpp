/*
 * Offers the cache's statistics, reclaim and clean-up of untracked files as commands, each run as
 * a blocking step whose result is turned into JSON.
 */
#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_cache.hpp"
#include "processing/browse_maintenance.hpp"

namespace lumora::browse_commands {
namespace {

json browse_cache_stats(AppState& app, const Args&) {
  return blocking_step("cache stats task join",
                       [&] { return to_json(browse::read_browse_cache_stats(app)); });
}

json browse_cache_reclaim(AppState& app, const Args&) {
  return blocking_step("cache reclaim task join", [&] {
    // The reclaim is handed the application's shutdown token, so a stop request can reach it while
    // it runs; the other two commands take no token.
    return to_json(browse::reclaim_browse_cache(app, app.shutdown.get_token()));
  });
}

json browse_cache_clear_untracked(AppState& app, const Args&) {
  return blocking_step("cache clear task join",
                       [&] { return json(browse::clear_untracked_files(app)); });
}

} // namespace

void register_maintenance(CommandTable& table) {
  table.add("browse_cache_stats", browse_cache_stats);
  table.add("browse_cache_reclaim", browse_cache_reclaim);
  table.add("browse_cache_clear_untracked", browse_cache_clear_untracked);
}

} // namespace lumora::browse_commands
