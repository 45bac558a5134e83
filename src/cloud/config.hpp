#pragma once
// Where the cloud service lives: the web base, the API base and the photo host
// are settings read with a default (the product hosts the page policy is built
// from), the sign-in service is team sharing's hosted base, and the sign-in
// service's publishable key is a setting too: it is public by design.
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace lumora::cloud {

inline constexpr std::string_view kWebBaseSetting = "cloud_web_base_url";
inline constexpr std::string_view kApiBaseSetting = "cloud_api_base_url";
inline constexpr std::string_view kPhotoHostSetting = "cloud_photo_host_url";
inline constexpr std::string_view kPublishableKeySetting = "cloud_publishable_key";

// The defaults, from the build's product hosts.
std::string default_web_base();
std::string default_api_base();
std::string default_photo_host();

// Each normalised (no trailing "/"); throws CommandError when the address is
// neither https nor http to this machine, since the session goes with it.
std::string web_base_url(db::DbPool& pool);
std::string api_base_url(db::DbPool& pool);
std::string photo_host_url(db::DbPool& pool);
std::string auth_base_url(db::DbPool& pool);
// Trimmed; empty when none is configured (the header is then left out).
std::string publishable_key(db::DbPool& pool);

} // namespace lumora::cloud
