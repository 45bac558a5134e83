#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_previews.hpp"

namespace lumora::browse_commands {
namespace {

json optional_path(const std::optional<std::string>& path) {
  return path ? json(*path) : json(nullptr);
}

json browse_preview(AppState& app, const Args& args) {
  return browse::browse_preview(app, args.required<std::string>("filePath"));
}

json browse_managed_preview(AppState& app, const Args& args) {
  return optional_path(browse::browse_managed_preview(app, args.required<std::string>("filePath")));
}

json browse_fit_preview(AppState& app, const Args& args) {
  return optional_path(browse::browse_fit_preview(app, args.required<std::string>("filePath")));
}

} // namespace

void register_previews(CommandTable& table) {
  table.add("browse_preview", browse_preview);
  table.add("browse_managed_preview", browse_managed_preview);
  table.add("browse_fit_preview", browse_fit_preview);
}

} // namespace lumora::browse_commands
