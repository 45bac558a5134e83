#pragma once
// The photo index commands: filling, inspecting and pruning the index, the
// search over it, and the live search of folders on disk.
namespace lumora {

class CommandTable;

void register_indexer(CommandTable& table);

namespace indexer_commands {
void register_index(CommandTable& table);
void register_search(CommandTable& table);
} // namespace indexer_commands

} // namespace lumora
