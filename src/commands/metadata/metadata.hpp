#pragma once
// The metadata-editing commands.
namespace lumora {
class CommandTable;

void register_metadata_ratings(CommandTable& table);
void register_metadata_tags(CommandTable& table);

} // namespace lumora
