#pragma once
// Moves files to the desktop's trash (the freedesktop trash through GIO), one
// item at a time. Nothing is ever deleted for good: a file the trash refuses
// stays where it is and the call fails.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::platform {

// Trashes each path in order (a relative one against the current folder, its
// folder part resolved). A path already gone counts as trashed. Returns none
// on success, else the trash's error for the first path it refused; the
// others are still tried, and those moved stay moved.
std::optional<std::string> trash_paths(const std::vector<std::filesystem::path>& paths);

} // namespace lumora::platform
