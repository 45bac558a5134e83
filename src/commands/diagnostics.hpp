#pragma once
// diagnostics_report: the facts of this machine that support asks for when
// thumbnails, the recognition engine or ExifTool misbehave. Every call
// measures afresh and writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

inline constexpr std::size_t kNativeLogTailLines = 150;

// The lines of desktop.log worth reading, oldest first: the detectors' per-face
// lines dropped (their targets end the line's target field), colour codes
// taken out, the last kNativeLogTailLines kept. A missing, unreadable or
// non-UTF-8 file gives none.
std::vector<std::string> native_log_tail(const std::optional<std::filesystem::path>& log);

struct ThumbCacheListing {
  bool exists = false; // the folder could be listed
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::optional<std::filesystem::path> sample; // first regular file listed
};

// Regular files directly inside folder; subfolders and links are skipped.
ThumbCacheListing list_thumb_cache(const std::filesystem::path& folder);

// "OK — v12.57", "NOT FOUND: …", "COULD NOT EXECUTE (missing or not
// executable?): …" or "EXEC FAILED (status exit status: 1): …".
std::string exiftool_exec_text(const std::optional<std::filesystem::path>& program);

// PRETTY_NAME of os-release text with the kernel release in parentheses;
// "(unknown)" without a name.
std::string system_version_text(std::string_view os_release, std::string_view kernel_release);

json diagnostics_report(AppState& app, const Args& args);

void register_diagnostics(CommandTable& table);

} // namespace lumora
