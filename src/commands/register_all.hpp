#pragma once

namespace lumora {

class CommandTable;

// Adds the body of every command built so far; each area adds its line here.
void register_all_commands(CommandTable& table);

} // namespace lumora
