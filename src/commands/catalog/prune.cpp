/*
 * Puts one command in the table that reads an optional volume and an apply flag and hands both to
 * the processing layer's prune of missing files.
 */
#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "processing/catalog/prune_missing.hpp"

namespace lumora::catalog_commands {
namespace {

json catalog_prune_missing(AppState& app, const Args& args) {
  args.state(app.db, "pool");
  const auto volume_id = args.optional<std::int64_t>("volumeId");
  // A call without "apply" counts as false, so applying has to be asked for; a missing "volumeId"
  // is passed on as no value.
  const bool apply = args.optional<bool>("apply").value_or(false);
  return processing::catalog::to_json(
      processing::catalog::catalog_prune_missing(app, volume_id, apply));
}

} // namespace

void add_prune_commands(CommandTable& table) {
  table.add("catalog_prune_missing", catalog_prune_missing);
}

} // namespace lumora::catalog_commands
