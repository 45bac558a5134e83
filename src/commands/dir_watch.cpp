#include "commands/dir_watch.hpp"

#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora {

json dir_watch_subscribe(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  args.state(app.dir_watch, "state").subscribe(path);
  return nullptr;
}

json dir_watch_unsubscribe(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  args.state(app.dir_watch, "state").unsubscribe(path);
  return nullptr;
}

void register_dir_watch(CommandTable& table) {
  table.add("dir_watch_subscribe", dir_watch_subscribe);
  table.add("dir_watch_unsubscribe", dir_watch_unsubscribe);
}

} // namespace lumora
