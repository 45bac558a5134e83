#include "shell/config.hpp"

#include <cstdlib>

#include <fmt/format.h>

#ifndef LUMORA_UI_DIST_DIR
#define LUMORA_UI_DIST_DIR "ui/dist"
#endif
#ifndef LUMORA_API_HOST
#define LUMORA_API_HOST "api.lumora.example"
#endif
#ifndef LUMORA_DESKTOP_HOST
#define LUMORA_DESKTOP_HOST "desktop.lumora.example"
#endif
#ifndef LUMORA_PHOTO_HOSTS
#define LUMORA_PHOTO_HOSTS "photos.lumora.example images.lumora.example"
#endif
#ifndef LUMORA_ASSET_HOST
#define LUMORA_ASSET_HOST "assets.lumora.example"
#endif

namespace lumora::shell {
namespace {

// "a b" -> "https://a https://b"
std::string https_sources(std::string_view hosts) {
  std::string out;
  while (!hosts.empty()) {
    const auto end = hosts.find(' ');
    const std::string_view host = hosts.substr(0, end);
    if (!host.empty()) out += fmt::format(" https://{}", host);
    if (end == std::string_view::npos) break;
    hosts.remove_prefix(end + 1);
  }
  return out;
}

} // namespace

std::string start_url() { return fmt::format("{}://{}/{}", kAppScheme, kAppHost, kStartPage); }

std::string content_security_policy() {
  return fmt::format("default-src 'self'; "
                     "img-src 'self' {0}: data: blob:{1}; "
                     "media-src 'self' {0}: blob:{2}; "
                     "style-src 'self' 'unsafe-inline'; "
                     "script-src 'self'; "
                     "connect-src 'self' {0}:{3}",
                     kFileScheme, https_sources(LUMORA_PHOTO_HOSTS),
                     https_sources(LUMORA_ASSET_HOST),
                     https_sources(LUMORA_API_HOST " " LUMORA_DESKTOP_HOST));
}

std::filesystem::path ui_dist_dir() {
  if (const char* dir = std::getenv("LUMORA_UI_DIR"); dir != nullptr && *dir != '\0')
    return std::filesystem::path(dir);
  return std::filesystem::path(LUMORA_UI_DIST_DIR);
}

} // namespace lumora::shell
