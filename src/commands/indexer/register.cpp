/*
 * Adds the index commands and the search commands to one table.
 */
#include "commands/indexer/indexer.hpp"

namespace lumora {

void register_indexer(CommandTable& table) {
  indexer_commands::register_index(table);
  indexer_commands::register_search(table);
}

} // namespace lumora
