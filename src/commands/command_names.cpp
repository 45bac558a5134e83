/*
 * Fixes the list of served names at registration: the command body shares a vector built once, so
 * a command added to the table later is missing from the answer.
 */
#include "commands/command_names.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"

namespace lumora {

void register_command_names(CommandTable& table) {
  auto names = std::make_shared<std::vector<std::string_view>>(table.names());
  names->push_back("app_command_names");
  for (const CommandEntry& entry : all_commands())
    if (entry.mode == CommandMode::kExit) names->push_back(entry.name);
  std::sort(names->begin(), names->end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  names->erase(std::unique(names->begin(), names->end()), names->end());
  table.add("app_command_names", [names](AppState&, const Args&) {
    json out = json::array();
    for (std::string_view name : *names)
      out.push_back(name);
    return out;
  });
}

} // namespace lumora
