/*
 * Maps file names to MIME types through one extension table and turns an HTTP Range header into
 * byte offsets. The two narrower lookups filter the general one's answer by its type, so a new
 * table row reaches them according to its MIME type. Range parsing works on views into the header
 * and returns the default ByteRange, the whole file, for a header it does not accept.
 */
#include "core/media_types.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace lumora {
namespace fs = std::filesystem;
namespace {

// Independent of the locale; the bytes of non-ASCII UTF-8 characters pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

} // namespace

std::string_view mime_type_for(const fs::path& path) {
  // Extensions must be listed in lower case with their dot, as they are compared with the lowered
  // extension. The types are string literals, so the returned view outlives the path.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      // Media: what the local-file scheme serves.
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".heic", "image/heic"},
      {".heif", "image/heif"},
      {".jxl", "image/jxl"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".mov", "video/quicktime"},
      {".webm", "video/webm"},
      {".ogv", "video/ogg"},
      {".mkv", "video/x-matroska"},
      {".avi", "video/x-msvideo"},
      {".mpg", "video/mpeg"},
      {".mpeg", "video/mpeg"},
      {".mts", "video/mp2t"},
      {".m2ts", "video/mp2t"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".wave", "audio/wav"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".flac", "audio/flac"},
      {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"},
      {".pdf", "application/pdf"},
  };
  // Only the last extension counts: "a.tar.PNG" gives ".png", while a file named just ".png" has
  // no extension and gets no type.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return {};
}

std::string_view local_media_type(const fs::path& path) {
  const std::string_view type = mime_type_for(path);
  // PDF is compared in full because the "application/" prefix would also let JSON and WebAssembly
  // through.
  const bool media = type.starts_with("image/") || type.starts_with("video/") ||
                     type.starts_with("audio/") || type == "application/pdf";
  return media ? type : std::string_view();
}

std::string_view playable_media_type(const fs::path& path) {
  const std::string_view type = mime_type_for(path);
  const bool media = type.starts_with("video/") || type.starts_with("audio/");
  return media ? type : std::string_view();
}

namespace {

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// A whole run of decimal digits, without sign or overflow.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first non-digit, so "12x" is caught by the end check. A sign
  // or a value beyond 64 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

} // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  using Kind = ByteRange::Kind;
  header = trim_spaces(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !iequals(header.substr(0, kUnit.size()), kUnit)) return {};
  const std::string_view ranges = trim_spaces(header.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return {};
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = trim_spaces(ranges.substr(0, dash));
  const std::string_view to = trim_spaces(ranges.substr(dash + 1));
  if (from.empty()) {
    // The last n bytes.
    const auto n = decimal(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {Kind::Unsatisfiable};
    // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" starts at 0. The zero check
    // above keeps size - 1 from wrapping.
    return {Kind::Partial, *n >= size ? 0 : size - *n, size - 1};
  }
  const auto first = decimal(from);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = decimal(to);
    // An end before the start makes the header malformed, so the whole file is served, unlike a
    // start past the file's end.
    if (!last || *last < *first) return {};
  }
  // "bytes=1000-" on a file of 1000 bytes ends here. So does every start on an empty file, before
  // size - 1 is computed.
  if (*first >= size) return {Kind::Unsatisfiable};
  // An end past the file is cut back: "bytes=900-5000" of 1000 bytes gives 900 to 999.
  return {Kind::Partial, *first, last ? std::min(*last, size - 1) : size - 1};
}

} // namespace lumora
