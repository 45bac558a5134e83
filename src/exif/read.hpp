#pragma once
// ExifTool's JSON answer ("-j") for a list of files, read on the shared
// persistent runner, the person names one value of that answer holds, and the
// descriptive fields the catalog keeps of each photo.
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

// The descriptive fields the catalog keeps of a photo. Texts are trimmed and
// never empty; lists hold trimmed, non-empty texts.
struct CatalogFields {
  std::string path; // exactly as the caller gave it
  bool reported = false;            // ExifTool answered a record for the file
  std::optional<std::string> error; // its "ExifTool:Error" ("File is empty", ...)
  std::vector<std::string> people;
  std::vector<std::string> keywords;
  std::optional<std::string> caption;
  std::optional<std::string> headline;
  std::optional<std::string> title;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> location;
  std::optional<std::string> creator;
  std::optional<std::string> event;
  std::optional<std::string> category;
  std::vector<std::string> supp_categories;
  std::vector<std::string> personality;
};

// The tags read for CatalogFields, in the order they are asked for.
const std::vector<std::string>& catalog_field_tags();

// One record per path, in order (a path given twice gets two). Read in chunks
// on the pool of persistent ExifTool processes (run_chunks_parallel), so no
// command line has to hold every path; each answer is matched to its file by
// that reader's rule, and a file without a sure match, a missing file or one
// ExifTool skipped gets the empty record with reported false. XMP is taken before IPTC-IIM;
// keywords are the IPTC-IIM keywords followed by the XMP subjects not yet
// among them. No paths: no process. Blocks; throws JsonReadError:
// "spawning exiftool", "exiftool failed ({JSON reader's description}):
// {standard error}", "exiftool returned non-array JSON".
std::vector<CatalogFields> exif_read_catalog_fields(const std::filesystem::path& program,
                                                    const std::vector<std::string>& paths);

} // namespace lumora::exif
