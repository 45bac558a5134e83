#pragma once
// Where headshots downloaded from the cloud are kept, inside the cache folder;
// named here so the page's file scope can show them as the cloud code stores them.
#include <string_view>

namespace lumora::cloud {

inline constexpr std::string_view kHeadshotFolder = "cloud-roster-import";

} // namespace lumora::cloud
