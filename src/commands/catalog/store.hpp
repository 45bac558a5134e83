#pragma once
// The catalog's derivative store commands: where it is and moving it, preview
// regeneration and statistics, the storage estimate, and the exports.
namespace lumora {

class CommandTable;

void register_catalog_store(CommandTable& table);

// The groups register_catalog_store adds, each in its own file.
void register_catalog_previews(CommandTable& table);
void register_catalog_export(CommandTable& table);

} // namespace lumora
