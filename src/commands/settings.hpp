#pragma once
// The front end's generic settings commands: settings_get, settings_set and
// settings_list over the settings table. The backend API key is the one
// exception: settings_set of "vps_api_key" stores it in the secrets store and
// writes no row, so the key is never kept in clear; settings_get of it
// answers only whether one is stored (true or false), and settings_list never
// lists it, so the key never goes back to the page.
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json settings_get(AppState& app, const Args& args);
json settings_set(AppState& app, const Args& args);
json settings_list(AppState& app, const Args& args);

void register_settings(CommandTable& table);

} // namespace lumora
