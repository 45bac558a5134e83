#pragma once
// ExifTool's JSON answer ("-j") for a list of files, read on the shared
// persistent runner, and the person names one value of that answer holds.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::exif {

inline constexpr std::string_view kReadLogTarget = "lumora_local_lib::exif::read";

// Files per ExifTool command: the runner's time limit is per command, and the
// browse previews wait for the same runner between two commands.
inline constexpr std::size_t kJsonReadChunk = 250;

// A read that failed as a whole; what() is the text callers answer.
class JsonReadError : public std::runtime_error {
public:
  explicit JsonReadError(const std::string& text) : std::runtime_error(text) {}
};

// Runs "-j", the caller's arguments and the files (each as file_argument
// gives it) on exif::shared_exiftool(program), kJsonReadChunk files per
// command, and answers the elements of every answer in one array. Files that
// are not regular files, or whose names the runner cannot pass, are left out
// (logged), so they simply get no element. No files: no run, an empty array.
// Throws JsonReadError: "spawning exiftool", "exiftool failed ({status}):
// {stderr}" for output that is not JSON, "exiftool returned non-array JSON".
json exiftool_json_read(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& files);

// Every person name of one value: a text split at each comma, or each text
// element of an array; pieces trimmed, blank ones dropped, order kept.
// Anything else has no names.
std::vector<std::string> exif_value_names(const json& value);

// The first name of one value: a text trimmed, then cut at its first comma and
// trimmed again (which may leave ""); an array's first text that is not blank,
// trimmed, never split. None for a blank text and for anything else.
std::optional<std::string> exif_value_first_name(const json& value);

} // namespace lumora::exif
