#pragma once
// The catalog's derivative store commands: where it is and moving it, preview
// regeneration and statistics, the storage estimate, and the exports.
#include <string>

namespace lumora {

class CommandTable;

void register_catalog_store(CommandTable& table);

// The groups register_catalog_store adds, each in its own file.
void register_catalog_previews(CommandTable& table);
void register_catalog_export(CommandTable& table);

// Refuses a store place the page names inside the application's own folders,
// but for the store's default place there.
void require_store_destination(const std::string& dest);

} // namespace lumora
