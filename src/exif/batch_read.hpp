#pragma once
// A handful of tags from many photo files at once: the paths are cut into
// chunks of 100, each chunk read by one persistent ExifTool process of a small
// pool, and the answers matched back to the requested paths, one record per
// path in request order.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::exif {

inline constexpr std::size_t kReadChunkPaths = 100;
inline constexpr std::size_t kMaxReadWorkers = 8;
inline constexpr std::string_view kListSeparator = ", ";

// A read that failed as a whole; the text is meant for the log and for callers'
// own messages ("spawning exiftool read", "parsing exiftool JSON", ...).
class ReadError : public std::runtime_error {
public:
  explicit ReadError(const std::string& text) : std::runtime_error(text) {}
};

// ExifTool's standard output was not JSON (empty included). what() is the
// ReadError text; the JSON reader's description and standard error are kept
// for callers that word the failure themselves.
class ReadOutputError : public ReadError {
public:
  ReadOutputError(const std::string& text, std::string parse_error, std::string error_output)
      : ReadError(text), parse_error_(std::move(parse_error)),
        error_output_(std::move(error_output)) {}
  const std::string& parse_error() const { return parse_error_; }
  const std::string& error_output() const { return error_output_; }

private:
  std::string parse_error_;
  std::string error_output_;
};

struct TagRecord {
  std::string path; // exactly as requested
  // Keys as ExifTool prints them with family-1 groups ("XMP-dc:Title"); lists
  // joined with the separator. Empty when ExifTool answered nothing for it.
  std::map<std::string, std::string> fields;
  bool reported = false;            // ExifTool answered an element for the file
  std::optional<std::string> error; // its "ExifTool:Error" ("File is empty", ...)
};

struct ReadOptions {
  // A RAW photo with an XMP sidecar is read through the sidecar (the record
  // still carries the photo's path).
  bool use_sidecar = false;
  // Try "-fast2" first where the tags and the files allow it.
  bool fast = false;
  // The caller's own ExifTool options ("-n", "-struct", ...), sent before the tags.
  std::vector<std::string> extra_args;
  // 0: the online processors (2 when unknown), at most 8. Tests set it.
  std::size_t workers = 0;
  // Tests: told the path count of each ExifTool read as it starts.
  std::function<void(std::size_t)> on_run;
};

// One record per path, in the order of paths. Throws ReadError with the first
// failing chunk's error (in chunk order) once every chunk has ended.
std::vector<TagRecord> run_chunks_parallel(const std::filesystem::path& program,
                                           const std::vector<std::string>& paths,
                                           const std::vector<std::string>& tags,
                                           const ReadOptions& options = {});

// All paths in one read (a fast one first when allowed). Throws ReadError.
std::vector<TagRecord> exiftool_read_tags(const std::filesystem::path& program,
                                          const std::vector<std::string>& paths,
                                          const std::vector<std::string>& tags,
                                          std::string_view separator, const ReadOptions& options);

// The arguments of one read after the configuration's (which the persistent
// process got at its start): options, the caller's extra options, tags,
// "-ExifTool:Error", then the files to read as they are passed (absolute).
std::vector<std::string> exiftool_read_args(const std::vector<std::string>& files,
                                            const std::vector<std::string>& tags,
                                            std::string_view separator, bool fast,
                                            const std::vector<std::string>& extra_args = {});

// The file a requested path is read from: with use_sidecar a RAW photo's
// existing sidecar, else the path; absolute.
std::string metadata_source_path(const std::string& path, bool use_sidecar);

// How ExifTool prints a file name it was given: each byte that is not part of
// valid UTF-8 becomes "?".
std::string exiftool_printed_name(std::string_view name);

// Whether a fast read suits these tags (each group:name of the fast-safe groups).
bool tags_allow_fast_read(const std::vector<std::string>& tags);

// The worker count for a number of chunks (requested 0: from the processors).
std::size_t read_worker_count(std::size_t chunks, std::size_t requested);

} // namespace lumora::exif
