#pragma once
// app_command_names: the names of the commands this build serves, so that
// the page starts no automatic work on a command that is not built.
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

class CommandTable;

// Adds app_command_names, answering the names registered in table so far,
// its own name and force_quit, sorted. Call it after every other area.
void register_command_names(CommandTable& table);

} // namespace lumora
