/*
 * Fills the command table with the whole catalog area by calling each group's add function and
 * then the store's register function, so a new group needs its call here.
 */
#include "commands/catalog/catalog.hpp"
#include "commands/catalog/store.hpp"

namespace lumora {

void register_catalog(CommandTable& table) {
  catalog_commands::add_query_commands(table);
  catalog_commands::add_overview_commands(table);
  catalog_commands::add_prune_commands(table);
  catalog_commands::add_ingest_commands(table);
  catalog_commands::add_removal_commands(table);
  catalog_commands::add_edit_commands(table);
  catalog_commands::add_writeback_commands(table);
  catalog_commands::add_metadata_refresh_commands(table);
  register_catalog_store(table);
}

} // namespace lumora
