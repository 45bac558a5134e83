/*
 * Holds the log target that this module's log lines share.
 */
#pragma once
#include <string_view>

namespace lumora::catalog_sync {

inline constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog_sync";

} // namespace lumora::catalog_sync
