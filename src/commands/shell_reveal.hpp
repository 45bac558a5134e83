#pragma once
// shell_reveal_in_finder: shows one file or folder in the file manager.
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json shell_reveal_in_finder(AppState& app, const Args& args);

void register_shell_reveal(CommandTable& table);

} // namespace lumora
