// Opening photos in the application the user chose for editing.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "core/error.hpp"
#include "lib/app_state.hpp"
#include "platform/app_launch.hpp"

namespace lumora::file_ops {
namespace {

json files_open_in_app(AppState&, const Args& args) {
  auto app_path = args.required<std::string>("appPath");
  auto paths = args.required<std::vector<std::string>>("paths");
  if (paths.empty()) return nullptr;
  std::vector<std::filesystem::path> files(paths.begin(), paths.end());
  try {
    platform::launch_application_with(app_path, files);
  } catch (const std::runtime_error& e) {
    throw CommandError(fmt::format("Couldn't launch {}: {}", app_path, e.what()));
  }
  return nullptr;
}

} // namespace

void register_open_in_app(CommandTable& table) {
  table.add("files_open_in_app", files_open_in_app);
}

} // namespace lumora::file_ops
