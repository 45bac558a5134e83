#pragma once
// The window commands of the menu: menu_set_context (the front end reports
// what it shows, the menu enables its items) and app_restart.
#include "core/args.hpp"
#include "core/json.hpp"
#include "menu/menu.hpp"

namespace lumora {

struct AppState;
class CommandTable;

// The context the front end reports. The four first fields are required, the
// two others default to false. Throws ArgTypeError ("missing field `tabs`", a
// wrong type, a negative or too large count).
menu::MenuContext menu_context_from_arg(const json& value);

template <> struct ArgReader<menu::MenuContext> {
  static menu::MenuContext read(const json& v) { return menu_context_from_arg(v); }
};

json menu_set_context(AppState& app, const Args& args);
// Never returns normally when a window is there: the process restarts.
json app_restart(AppState& app, const Args& args);

void register_menu(CommandTable& table);

} // namespace lumora
