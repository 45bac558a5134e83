/*
 * Serves three kinds of preview for a photo. Each command passes the path through
 * require_page_path before the preview code sees it, so a refused path causes no preview work.
 */
#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_previews.hpp"
#include "lib/page_files.hpp"

namespace lumora::browse_commands {
namespace {

// Turns a missing preview into JSON null, so the page gets an answer rather than an error.
// browse_preview does not need it and returns its result directly.
json optional_path(const std::optional<std::string>& path) {
  return path ? json(*path) : json(nullptr);
}

json browse_preview(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  return browse::browse_preview(app, path);
}

json browse_managed_preview(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  return optional_path(browse::browse_managed_preview(app, path));
}

json browse_fit_preview(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  return optional_path(browse::browse_fit_preview(app, path));
}

} // namespace

void register_previews(CommandTable& table) {
  table.add("browse_preview", browse_preview);
  table.add("browse_managed_preview", browse_managed_preview);
  table.add("browse_fit_preview", browse_fit_preview);
}

} // namespace lumora::browse_commands
