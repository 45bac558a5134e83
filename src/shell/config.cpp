/*
 * Supplies the page's start address and content security policy, checks loopback origins and
 * locates the front end's folder. The host names are macros that a build may define beforehand;
 * https_sources turns them into policy sources.
 */
#include "shell/config.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/resources.hpp"

#ifndef LUMORA_API_HOST
#define LUMORA_API_HOST "api.lumora.example"
#endif
#ifndef LUMORA_DESKTOP_HOST
#define LUMORA_DESKTOP_HOST "desktop.lumora.example"
#endif
#ifndef LUMORA_PHOTO_HOSTS
// A list separated by spaces, which https_sources splits.
#define LUMORA_PHOTO_HOSTS "photos.lumora.example images.lumora.example"
#endif
#ifndef LUMORA_ASSET_HOST
#define LUMORA_ASSET_HOST "assets.lumora.example"
#endif

namespace lumora::shell {
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

// "a b" -> "https://a https://b"
std::string https_sources(std::string_view hosts) {
  // Each source carries a leading space, so the result can directly follow another source in the
  // policy and an empty list adds nothing.
  std::string out;
  while (!hosts.empty()) {
    const auto end = hosts.find(' ');
    const std::string_view host = hosts.substr(0, end);
    if (!host.empty()) out += fmt::format(" https://{}", host);
    // The last host has no space after it; without this stop, end + 1 would wrap to 0 and the loop
    // would never finish.
    if (end == std::string_view::npos) break;
    hosts.remove_prefix(end + 1);
  }
  return out;
}

} // namespace

std::string start_url() { return fmt::format("{}://{}/{}", kAppScheme, kAppHost, kStartPage); }

std::string content_security_policy(std::string_view extra_origin, std::string_view media_origin) {
  // The leading space belongs to the optional origin, so an empty one leaves no gap. The extra
  // origin is allowed for images, media and connections, the media origin for media alone.
  const std::string extra = extra_origin.empty() ? "" : fmt::format(" {}", extra_origin);
  const std::string media = media_origin.empty() ? "" : fmt::format(" {}", media_origin);
  return fmt::format("default-src 'self'; "
                     "img-src 'self' {0}: data: blob:{1}{4}; "
                     "media-src 'self' {0}: blob:{2}{4}{5}; "
                     "style-src 'self' 'unsafe-inline'; "
                     "script-src 'self'; "
                     "connect-src 'self'{3}{4}; "
                     "object-src 'none'; "
                     "base-uri 'none'; "
                     "form-action 'none'",
                     kFileScheme, https_sources(LUMORA_PHOTO_HOSTS),
                     https_sources(LUMORA_ASSET_HOST),
                     https_sources(LUMORA_API_HOST " " LUMORA_DESKTOP_HOST), extra, media);
}

std::optional<std::string> loopback_origin(std::string_view text) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view port = text.substr(prefix.size());
    // Five digits at most keep the sum below 100000, so it cannot overflow; 70000 is then refused
    // by the range check. Barring a leading zero also rules out port 0.
    if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

std::filesystem::path ui_dist_dir() {
  // Looked up once, not on every request of the page, and named in the log: which tree the
  // window shows is the first question when it shows the wrong one.
  static const std::filesystem::path dir = [] {
    std::filesystem::path found = platform::find_resource(platform::Resource::Ui);
    log::info(kShellTarget, "front end from {}", found.string());
    return found;
  }();
  return dir;
}

} // namespace lumora::shell
