#include "commands/menu.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "menu/menu_host.hpp"
#include "shell/command_table.hpp"

namespace lumora {

json menu_set_context(AppState&, const Args& args) {
  const auto ctx = args.required<menu::MenuContext>("ctx");
  // Without a window there is no menu to change.
  if (auto host = menu::menu_host()) {
    try {
      host->post_menu_context(ctx);
    } catch (const std::exception& e) {
      throw CommandError(fmt::format("menu context: {}", e.what()));
    }
  }
  return nullptr;
}

json app_restart(AppState&, const Args&) {
  auto host = menu::menu_host();
  if (!host) throw CommandError("restart: the application has no window");
  host->restart();
  return nullptr;
}

void register_menu(CommandTable& table) {
  table.add("menu_set_context", menu_set_context);
  table.add("app_restart", app_restart);
}

} // namespace lumora
