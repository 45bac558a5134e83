#pragma once
// What the layers under the browse cache know of it: the names of its two
// folders under the cache root, and the stamp (modification time in whole
// milliseconds and size) by which a photo's cached files are keyed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::browse {

inline constexpr std::string_view kThumbsDir = "browse-thumbs";
inline constexpr std::string_view kPreviewsDir = "browse-previews";

// Milliseconds since the epoch, truncated; 0 before the epoch.
unsigned __int128 mtime_ms_of(std::int64_t seconds, std::int64_t nanoseconds);

// A photo's state taken by a metadata writer just before it writes.
struct FileStamp {
  std::string path;
  std::int64_t mtime_ms = 0;
  std::uint64_t file_size = 0;
};

// The stamp of a file now, with the key's millisecond rule; none when its
// metadata cannot be read (writers leave such files out).
std::optional<FileStamp> file_stamp(const std::string& path);

} // namespace lumora::browse
