/*
 * Four-step adapters for the preview commands: each one reads its arguments, passes them to the
 * processing layer and turns the answer into JSON, and register_catalog_previews enters them in
 * the command table by name.
 */
#include <string>

#include "commands/catalog/store.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/catalog/estimate.hpp"
#include "processing/catalog/regenerate.hpp"

namespace lumora {
namespace {

namespace cat = processing::catalog;

json catalog_preview_stats_command(AppState& app, const Args& args) {
  return cat::to_json(cat::catalog_preview_stats(args.state(app.db, "pool")));
}

json catalog_regenerate_previews_command(AppState& app, const Args& args) {
  // The pool is fetched but not kept, since the regeneration is handed app as a whole.
  args.state(app.db, "pool");
  const bool force = args.required<bool>("force");
  return cat::to_json(cat::catalog_regenerate_previews(app, force));
}

json catalog_estimate_previews_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // The root is checked before the estimate gets it, so a refused folder is never sampled.
  const auto root = args.required<std::string>("root");
  // It decodes what it samples: the page may name any folder but our own.
  require_page_path(root, PageUse::Folder);
  return cat::to_json(cat::catalog_estimate_previews(pool, root));
}

} // namespace

void register_catalog_previews(CommandTable& table) {
  table.add("catalog_preview_stats", catalog_preview_stats_command);
  table.add("catalog_regenerate_previews", catalog_regenerate_previews_command);
  table.add("catalog_estimate_previews", catalog_estimate_previews_command);
}

} // namespace lumora
