#include "commands/shell_state.hpp"

#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora {

json get_pending_open(AppState& app, const Args&) {
  return opened_path_list(app.pending_open.take());
}

json set_tagwise_active(AppState& app, const Args& args) {
  app.tagwise_active.store(args.required<bool>("active"));
  return nullptr;
}

void register_shell_state(CommandTable& table) {
  table.add("get_pending_open", get_pending_open);
  table.add("set_tagwise_active", set_tagwise_active);
}

} // namespace lumora
