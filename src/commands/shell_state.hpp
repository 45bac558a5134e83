#pragma once
// The inline commands over the shell's shared state (lib/shell_state.hpp).
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json get_pending_open(AppState& app, const Args& args);
json set_tagwise_active(AppState& app, const Args& args);

void register_shell_state(CommandTable& table);

} // namespace lumora
