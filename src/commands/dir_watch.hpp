#pragma once
// The folder-watch commands over the shared watcher (lib/dir_watch.hpp).
#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

json dir_watch_subscribe(AppState& app, const Args& args);
json dir_watch_unsubscribe(AppState& app, const Args& args);

void register_dir_watch(CommandTable& table);

} // namespace lumora
