#pragma once
// Opening URLs and files with the user's default applications.
#include <filesystem>
#include <string>

namespace lumora::platform {

// Each throws std::runtime_error with the system's message on failure.
void open_uri(const std::string& uri);
void open_path(const std::filesystem::path& path);

} // namespace lumora::platform
