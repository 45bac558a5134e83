/*
 * Turns the front end's JSON report into a MenuContext and passes it to the menu host, or asks
 * that host to restart the application. ArgReader<menu::MenuContext> leads to
 * menu_context_from_arg, so the report is checked before a command looks for the host.
 */
#include "commands/menu.hpp"

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "menu/menu_host.hpp"

namespace lumora {
namespace {

// The flag only decides what absence means: an optional field that is left out reads as false,
// while one that is present goes through ArgReader in both cases.
bool read_bool(const json& object, const char* field, bool required) {
  auto it = object.find(field);
  if (it == object.end()) {
    if (required) throw ArgTypeError(fmt::format("missing field `{}`", field));
    return false;
  }
  return ArgReader<bool>::read(*it);
}

std::uint32_t read_count(const json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end()) throw ArgTypeError(fmt::format("missing field `{}`", field));
  return ArgReader<std::uint32_t>::read(*it);
}

} // namespace

menu::MenuContext menu_context_from_arg(const json& value) {
  if (!value.is_object()) throw_invalid_type(value, "struct MenuContext");
  menu::MenuContext ctx;
  ctx.browse = read_bool(value, "browse", true);
  ctx.folder_open = read_bool(value, "folder_open", true);
  ctx.selection = read_count(value, "selection");
  ctx.tabs = read_count(value, "tabs");
  ctx.surface_open = read_bool(value, "surface_open", false);
  ctx.edit_rail_open = read_bool(value, "edit_rail_open", false);
  return ctx;
}

json menu_set_context(AppState&, const Args& args) {
  const auto ctx = args.required<menu::MenuContext>("ctx");
  const auto seq = args.optional<std::uint64_t>("seq");
  // Without a window there is no menu to change.
  if (auto host = menu::menu_host()) {
    try {
      host->post_in_order(ctx, seq);
    } catch (const std::exception& e) {
      // The prefix tells the caller which step failed, whatever the host threw.
      throw CommandError(fmt::format("menu context: {}", e.what()));
    }
  }
  return nullptr;
}

json app_restart(AppState&, const Args&) {
  auto host = menu::menu_host();
  // Unlike a context report, which is dropped without a window, a restart that cannot happen is an
  // error.
  if (!host) throw CommandError("restart: the application has no window");
  host->restart();
  return nullptr;
}

void register_menu(CommandTable& table) {
  table.add("menu_set_context", menu_set_context);
  table.add("app_restart", app_restart);
}

} // namespace lumora
