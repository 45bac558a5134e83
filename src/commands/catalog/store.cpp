#include "commands/catalog/store.hpp"

#include <string>

#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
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
  return processing::catalog::to_json(processing::catalog::catalog_move_derivatives(app, dest));
}

} // namespace

void register_catalog_store(CommandTable& table) {
  table.add("catalog_store_info", catalog_store_info_command);
  table.add("catalog_move_derivatives", catalog_move_derivatives_command);
  register_catalog_previews(table);
  register_catalog_export(table);
}

} // namespace lumora
