#pragma once
// shell_notify: one notification in the desktop's notification centre.
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json shell_notify(AppState& app, const Args& args);

void register_shell_notify(CommandTable& table);

} // namespace lumora
