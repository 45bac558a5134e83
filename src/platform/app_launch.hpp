#pragma once
// Opening files in an application the user chose, without waiting for it: an
// editor may stay open for hours.
#include <filesystem>
#include <vector>

namespace lumora::platform {

// A ".desktop" file is launched the way its Exec line passes files; any other
// path is started as a program with the files as its arguments (no shell).
// The started program is reaped by the system, never by us. Throws
// std::runtime_error with the system's text when it cannot be started.
void launch_application_with(const std::filesystem::path& app,
                             const std::vector<std::filesystem::path>& files);

} // namespace lumora::platform
