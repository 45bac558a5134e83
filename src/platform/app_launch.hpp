#pragma once
// Opening files in an installed application, without waiting for it: an
// editor may stay open for hours. Only applications the system lists (desktop
// entries) are ever started, never a program named by path.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::platform {

// The desktop id ("org.example.Editor.desktop") of the installed application
// that takes files which app names: a desktop id, the path of an installed
// desktop entry, or the path of a program an installed entry runs (what the
// settings held before they kept desktop ids). None for anything else.
std::optional<std::string> find_installed_app(const std::string& app);

// Whether the system lists the application among those for the file's type,
// as told by the file's name.
bool app_opens_type_of(const std::string& desktop_id, const std::filesystem::path& file);

// Starts the installed application on the files, passed as its Exec line takes
// them (paths or file URIs), through GIO: no shell, no command line built
// here. The started program is reaped by the system, never by us. Throws
// std::runtime_error with the system's text when it cannot be started.
void launch_installed_app(const std::string& desktop_id,
                          const std::vector<std::filesystem::path>& files);

} // namespace lumora::platform
