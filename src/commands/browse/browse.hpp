#pragma once
// The browse commands: the photo listing of a folder, previews, thumbnails and
// video posters, and the cache's statistics and clean-up.

namespace lumora {

class CommandTable;

void register_browse_thumbs(CommandTable& table);
// The folder listing, an area of its own: it belongs to the scan, not the cache.
void register_browse_listing(CommandTable& table);

namespace browse_commands {
void register_previews(CommandTable& table);
void register_thumbnails(CommandTable& table);
void register_maintenance(CommandTable& table);
void register_listing(CommandTable& table);
void register_preserved_names(CommandTable& table);
} // namespace browse_commands

} // namespace lumora
