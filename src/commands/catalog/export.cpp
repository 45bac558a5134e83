/*
 * Exports catalogued photos at the page's request, either a set of assets into a folder or one
 * file to a named path. Both commands check the paths before they call the export code, so a check
 * that throws leaves nothing exported.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/catalog/store.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/catalog/export.hpp"

namespace lumora {
namespace {

namespace cat = processing::catalog;

json catalog_export_assets_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  cat::ExportRequest req;
  req.asset_ids = args.required<std::vector<std::int64_t>>("assetIds");
  req.dest_dir = args.required<std::string>("destDir");
  req.kind = args.required<std::string>("kind");
  req.prefer_volume_id = args.optional<std::int64_t>("preferVolumeId");
  req.prefer_folder = args.optional<std::string>("preferFolder");
  // The assets arrive as ids, so the destination is the one place the page names for writing.
  require_page_target(req.dest_dir, PageTarget::Folder);
  return cat::to_json(cat::catalog_export_assets(pool, req));
}

json catalog_export_file_command(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto src = args.required<std::string>("srcPath");
  const auto dest = args.required<std::string>("destPath");
  const auto asset_id = args.optional<std::int64_t>("assetId");
  // The page names both ends: never the application's own database, secrets or logs.
  require_page_path(src, PageUse::Photo);
  // A file target here, not a folder as above: destPath names the copy itself.
  require_page_target(dest, PageTarget::File);
  cat::catalog_export_file(pool, src, dest, asset_id);
  return nullptr;
}

} // namespace

void register_catalog_export(CommandTable& table) {
  table.add("catalog_export_assets", catalog_export_assets_command);
  table.add("catalog_export_file", catalog_export_file_command);
}

} // namespace lumora
