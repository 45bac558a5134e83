#include "commands/catalog/store.hpp"

#include <string>

#include "commands/command_table.hpp"
#include "db/derivative_store.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/catalog/store_move.hpp"

namespace lumora {
namespace {

json catalog_store_info_command(AppState& app, const Args& args) {
  return processing::catalog::to_json(
      processing::catalog::catalog_store_info(args.state(app.db, "pool")));
}

json catalog_move_derivatives_command(AppState& app, const Args& args) {
  args.state(app.db, "pool");
  const auto dest = args.required<std::string>("dest");
  require_store_destination(dest);
  return processing::catalog::to_json(processing::catalog::catalog_move_derivatives(app, dest));
}

} // namespace

void require_store_destination(const std::string& dest) {
  // The default place in the data folder is the application's own choice:
  // moving the store back there is not the page writing into its folders.
  const auto home = db::default_derivative_store_dir();
  if (!home || resolve_write_target(*home) != resolve_write_target(dest))
    require_page_target(dest, PageTarget::Folder);
}

void register_catalog_store(CommandTable& table) {
  table.add("catalog_store_info", catalog_store_info_command);
  table.add("catalog_move_derivatives", catalog_move_derivatives_command);
  register_catalog_previews(table);
  register_catalog_export(table);
}

} // namespace lumora
