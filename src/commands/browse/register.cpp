/*
 * Gathers the browse registrations into two groups, cache and previews in one, folders, names,
 * drives and viewers in the other, so either can be added alone.
 */
#include "commands/browse/browse.hpp"

namespace lumora {

void register_browse_thumbs(CommandTable& table) {
  browse_commands::register_previews(table);
  browse_commands::register_thumbnails(table);
  browse_commands::register_maintenance(table);
}

void register_browse_listing(CommandTable& table) {
  browse_commands::register_listing(table);
  browse_commands::register_directories(table);
  browse_commands::register_preserved_names(table);
  browse_commands::register_volumes(table);
  browse_commands::register_viewers(table);
}

} // namespace lumora
