/*
 * Commands that take things out of the catalog: each reads its required arguments before any
 * removal starts, then calls the removal and returns its answer as JSON.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "db/catalog_removals.hpp"
#include "lib/app_state.hpp"
#include "processing/catalog/removals.hpp"

namespace lumora::catalog_commands {
namespace {

namespace cat = processing::catalog;
using std::int64_t;

json catalog_remove_folder(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto volume_id = args.required<int64_t>("volumeId");
  const auto folder = args.required<std::string>("folder");
  return cat::to_json(cat::catalog_remove_folder(pool, volume_id, folder));
}

json catalog_remove_assets(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // The ids go on as sent: an empty list or a repeated id is not filtered here.
  const auto ids = args.required<std::vector<int64_t>>("assetIds");
  return cat::to_json(cat::catalog_remove_assets(pool, ids));
}

json catalog_forget_volume(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto volume_id = args.required<int64_t>("volumeId");
  return cat::to_json(cat::catalog_forget_volume(pool, volume_id));
}

json catalog_root_remove(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto volume_id = args.required<int64_t>("volumeId");
  const auto rel_path = args.required<std::string>("relPath");
  // Unlike the three commands above, which hand over the pool, this one takes the writer itself
  // and calls the database layer directly. The lambda borrows volume_id and rel_path by reference,
  // which holds because with_writer's result is returned before they go out of scope.
  return pool.with_writer(
      [&](db::Connection& c) { return db::cat_root_remove(c, volume_id, rel_path); });
}

} // namespace

void add_removal_commands(CommandTable& table) {
  table.add("catalog_remove_folder", catalog_remove_folder);
  table.add("catalog_remove_assets", catalog_remove_assets);
  table.add("catalog_forget_volume", catalog_forget_volume);
  table.add("catalog_root_remove", catalog_root_remove);
}

} // namespace lumora::catalog_commands
