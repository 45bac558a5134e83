#include <cstdint>
#include <stdexcept>
#include <vector>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/browse_thumbs.hpp"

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

// Where the page plays video and audio: the media server's origin and this
// run's token, handed over once; the server starts on the first ask.
json browse_media_route(AppState& app, const Args&) {
  MediaRoute route;
  try {
    route = app.media.route();
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  return json{{"origin", route.origin}, {"token", route.token}};
}

} // namespace

void register_thumbnails(CommandTable& table) {
  table.add("browse_media_route", browse_media_route);
  table.add("browse_thumbnail", browse_thumbnail);
  table.add("browse_thumb_store", browse_thumb_store);
}

} // namespace lumora::browse_commands
