/*
 * Answers the cloud addresses and the sign-in key from the settings behind the pool, with the
 * build's values standing in for what is not configured. The three bases go through one helper
 * that normalises, falls back and then checks. Nothing is kept between calls, so each call reads
 * its setting again.
 */
#include "cloud/config.hpp"

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/team_sync.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"

// LUMORA_API_HOST, LUMORA_DESKTOP_HOST, LUMORA_PHOTO_HOSTS and the publishable
// key come from the build (src/CMakeLists.txt), as the page policy's hosts do.

namespace lumora::cloud {
namespace {

// The check comes after the fallback is chosen, so a built-in address has to pass it as well. An
// absent setting and one that normalises to nothing both end in the fallback.
std::string base_from(db::DbPool& pool, std::string_view setting, const std::string& fallback) {
  const auto configured = db::settings_value_pooled(pool, setting);
  std::string base = api::normalise_base_url(configured ? *configured : std::string());
  if (base.empty()) base = fallback;
  if (!api::base_url_allowed(base))
    throw CommandError(fmt::format(
        "The Lumora Cloud address must use https:// (got '{}'). It comes from the {} setting, "
        "which Settings does not show: set it to an https:// address, or remove it to use the "
        "built-in address.",
        base, setting));
  return base;
}

} // namespace

std::string default_web_base() { return fmt::format("https://{}", LUMORA_DESKTOP_HOST); }
std::string default_api_base() { return fmt::format("https://{}", LUMORA_API_HOST); }
std::string default_photo_host() {
  const std::string_view hosts = LUMORA_PHOTO_HOSTS;
  return fmt::format("https://{}", hosts.substr(0, hosts.find(' ')));
}

std::string web_base_url(db::DbPool& pool) {
  return base_from(pool, kWebBaseSetting, default_web_base());
}
std::string api_base_url(db::DbPool& pool) {
  return base_from(pool, kApiBaseSetting, default_api_base());
}
std::string photo_host_url(db::DbPool& pool) {
  return base_from(pool, kPhotoHostSetting, default_photo_host());
}
std::string auth_base_url(db::DbPool& pool) { return api::hosted_base_url(pool); }

std::string publishable_key(db::DbPool& pool) {
  const auto configured = db::settings_value_pooled(pool, kPublishableKeySetting);
  // A key of nothing but white space counts as not configured and gives way to the build's key.
  if (configured && !trim_ascii_white_space(*configured).empty())
    return std::string(trim_ascii_white_space(*configured));
  return std::string(trim_ascii_white_space(LUMORA_CLOUD_PUBLISHABLE_KEY));
}

} // namespace lumora::cloud
