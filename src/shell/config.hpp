#pragma once
// The window shell's fixed configuration: names, the one window, the URI
// schemes of the web view and its content-security policy. The product host
// names come from the build (CMake cache variables LUMORA_*_HOST).
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::shell {

inline constexpr std::string_view kAppName = "Lumora Rizovaz";
inline constexpr std::string_view kAppId = "com.lumora.local";
inline constexpr std::string_view kWindowTitle = "Lumora Rizovaz";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kMinWindowWidth = 1024;
inline constexpr int kMinWindowHeight = 640;

// The front end's own origin: lumora://app/index.html.
inline constexpr std::string_view kAppScheme = "lumora";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kStartPage = "index.html";
// Local files by path: lumora-file://localhost/<escaped absolute path>.
inline constexpr std::string_view kFileScheme = "lumora-file";

std::string start_url();

// Every directive spelled out; the web view applies it to each page of the
// app scheme through the response header.
std::string content_security_policy();

// The built front end: LUMORA_UI_DIR when set, else the installed tree's
// share/lumora-local/ui, else the source tree's ui/dist (platform/resources).
std::filesystem::path ui_dist_dir();

} // namespace lumora::shell
