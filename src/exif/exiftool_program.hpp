#pragma once
// Where the ExifTool program is, the configuration file that teaches it the
// two XMP namespaces it lacks (ours among them), and its version probe.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::exif {

inline constexpr std::string_view kExifToolMissing =
    "exiftool binary not found. Install it with: sudo apt install libimage-exiftool-perl";

// The program Debian's libimage-exiftool-perl installs, else the first
// absolute PATH entry that holds an executable "exiftool". Never a folder
// relative to the working folder, which would run whatever lies there.
// LUMORA_EXIFTOOL (tests) names the only candidate; empty means none.
std::optional<std::filesystem::path> exiftool_path();

// The configuration file, in the private temporary folder; written when it is
// missing (a cleaner may have removed it since the last ExifTool start). None
// when it cannot be written: ExifTool then lacks the two extra namespaces.
std::optional<std::filesystem::path> exiftool_config_path();

// The configuration's text (Perl that ExifTool runs at start).
const std::string& exiftool_config_text();

// The leading arguments of every ExifTool command that writes or reads our
// namespaces: "-config" and the file, which ExifTool only reads first on its
// command line; empty when the file cannot be written.
std::vector<std::string> exiftool_config_args();

// "-ver" of the program, trimmed. Throws std::runtime_error with the texts
// "running {program}" and "exiftool -ver failed".
std::string exiftool_version(const std::filesystem::path& program);

} // namespace lumora::exif
