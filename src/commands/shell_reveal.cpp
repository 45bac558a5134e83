#include "commands/shell_reveal.hpp"

#include <filesystem>
#include <stdexcept>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "platform/file_manager.hpp"

namespace lumora {

json shell_reveal_in_finder(AppState&, const Args& args) {
  auto path = args.required<std::filesystem::path>("path");
  try {
    platform::reveal_in_file_manager(path);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

void register_shell_reveal(CommandTable& table) {
  table.add("shell_reveal_in_finder", shell_reveal_in_finder);
}

} // namespace lumora
