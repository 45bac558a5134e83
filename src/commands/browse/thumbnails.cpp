#include <cstdint>
#include <vector>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_thumbs.hpp"
#include "lib/page_files.hpp"

namespace lumora::browse_commands {
namespace {

json browse_thumbnail(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  return browse::browse_thumbnail(app, path);
}

json browse_thumb_store(AppState& app, const Args& args) {
  auto file_path = args.required<std::string>("filePath");
  auto bytes = args.required<std::vector<std::uint8_t>>("bytes");
  return browse::browse_thumb_store(app, file_path, bytes);
}

} // namespace

void register_thumbnails(CommandTable& table) {
  table.add("browse_thumbnail", browse_thumbnail);
  table.add("browse_thumb_store", browse_thumb_store);
}

} // namespace lumora::browse_commands
