#include "commands/catalog/catalog.hpp"

namespace lumora {

void register_catalog(CommandTable& table) {
  catalog_commands::add_query_commands(table);
  catalog_commands::add_overview_commands(table);
  catalog_commands::add_prune_commands(table);
}

} // namespace lumora
