#pragma once
// The window commands of the menu: menu_set_context (the front end reports
// what it shows, the menu enables its items) and app_restart.
#include "commands/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json menu_set_context(AppState& app, const Args& args);
// Never returns normally when a window is there: the process restarts.
json app_restart(AppState& app, const Args& args);

void register_menu(CommandTable& table);

} // namespace lumora
