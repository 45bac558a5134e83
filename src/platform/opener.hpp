#pragma once
// Opening URLs and files with the user's default applications.
#include <filesystem>
#include <string>

namespace lumora::platform {

// Each throws std::runtime_error with the system's message on failure.
void open_uri(const std::string& uri);
// Opens only a folder or an image, video, audio or PDF file (by its name);
// anything else is refused with a message naming the path.
void open_path(const std::filesystem::path& path);

} // namespace lumora::platform
