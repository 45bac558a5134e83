#pragma once
// Media types by file name and the byte ranges of HTTP requests: what the
// local-file scheme and the media route serve, and which part of a file.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumora {

// The MIME type served for a file name, by extension (case-insensitive);
// empty when the extension is not known.
std::string_view mime_type_for(const std::filesystem::path& path);

// mime_type_for when that is an image, video, audio or PDF type; empty for
// anything else (pages, scripts, fonts, text, unknown extensions).
std::string_view local_media_type(const std::filesystem::path& path);

// mime_type_for when that is a video or audio type; empty for anything else.
std::string_view playable_media_type(const std::filesystem::path& path);

// What a "Range" request header asks of a file of size bytes. One range
// "bytes=a-b", "bytes=a-" or "bytes=-n" is served; an absent, malformed or
// multi-range header is answered with the whole file, as HTTP allows.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0; // both inclusive, inside the file, for Partial
  std::uint64_t last = 0;
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

} // namespace lumora
