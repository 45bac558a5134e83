#pragma once
// The window shell's fixed configuration: names, the one window, the URI
// schemes of the web view and its content-security policy. The product host
// names come from the build (CMake cache variables LUMORA_*_HOST).
#include <filesystem>
#include <optional>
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
// app scheme through the response header. Local files are images and media
// only: no script may read their bytes. extra_origin (the automation mode's
// loopback origin for fake hosts, or empty) joins the image, media and
// connect sources. media_origin (the media server's, or empty) joins the
// media sources only: the page plays video and audio from it, nothing else.
std::string content_security_policy(std::string_view extra_origin = {},
                                    std::string_view media_origin = {});

// The automation mode's option naming one loopback origin for fake hosts.
inline constexpr std::string_view kExtraOriginOption = "automation-origin";

// text when it is exactly "http://127.0.0.1:PORT" or "http://localhost:PORT"
// (PORT 1 to 65535, no leading zero, nothing after it); nothing otherwise.
std::optional<std::string> loopback_origin(std::string_view text);

// The built front end: LUMORA_UI_DIR when set, else the installed tree's
// share/lumora-local/ui, else the source tree's ui/dist (platform/resources).
std::filesystem::path ui_dist_dir();

} // namespace lumora::shell
