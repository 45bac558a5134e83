#include <cstdint>
#include <string>

#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/catalog/ingest.hpp"
#include "processing/catalog/scan_dirs.hpp"

namespace lumora::catalog_commands {
namespace {

namespace cat = processing::catalog;

json catalog_scan_dirs(AppState&, const Args& args) {
  const auto root = args.required<std::string>("root");
  const auto max_depth = args.required<std::uint32_t>("maxDepth");
  // It lists what the page names: anywhere but our own folders.
  require_page_path(root, PageUse::Folder);
  json out = json::array();
  for (const cat::ScanDirEntry& e : cat::catalog_scan_dirs(root, max_depth))
    out.push_back(cat::to_json(e));
  return out;
}

json catalog_ingest(AppState& app, const Args& args) {
  args.state(app.db, "pool");
  const auto root = args.required<std::string>("root");
  // Cataloguing our own folders would catalogue the preview store itself.
  require_page_path(root, PageUse::Folder);
  return cat::to_json(cat::catalog_ingest_guarded(app, root));
}

// Reaches only a task that is running now: the next one clears the flag as it starts.
json catalog_ingest_cancel(AppState&, const Args&) {
  cat::catalog_cancel.store(true, std::memory_order_release);
  return nullptr;
}

} // namespace

void add_ingest_commands(CommandTable& table) {
  table.add("catalog_scan_dirs", catalog_scan_dirs);
  table.add("catalog_ingest", catalog_ingest);
  table.add("catalog_ingest_cancel", catalog_ingest_cancel);
}

} // namespace lumora::catalog_commands
