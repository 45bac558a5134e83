/*
 * Answers catalog_refresh_metadata: reads the required force flag, passes it with the application
 * state to the processing layer and returns the result as JSON.
 */
#include "processing/catalog/metadata_refresh.hpp"
#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora::catalog_commands {
namespace {

json catalog_refresh_metadata(AppState& app, const Args& args) {
  args.state(app.db, "pool");
  const bool force = args.required<bool>("force");
  return processing::catalog::to_json(processing::catalog::catalog_refresh_metadata(app, force));
}

} // namespace

void add_metadata_refresh_commands(CommandTable& table) {
  table.add("catalog_refresh_metadata", catalog_refresh_metadata);
}

} // namespace lumora::catalog_commands
