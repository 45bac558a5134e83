#pragma once
// The application's per-user defaults: a small key file (defaults.ini) in the
// config folder, for preferences the platform keeps nowhere else.
#include <optional>
#include <string>

namespace lumora::platform {

// Nothing when the key, the file or the config folder is missing.
std::optional<bool> user_default_bool(const std::string& key);
// Throws std::runtime_error when the file cannot be written.
void set_user_default_bool(const std::string& key, bool value);

} // namespace lumora::platform
