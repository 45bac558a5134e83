#include "shell/local_file.hpp"

#include <algorithm>
#include <charconv>
#include <utility>


namespace lumora::shell {
namespace fs = std::filesystem;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

} // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<fs::path> url_to_local_path(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || !iequals(url.substr(0, scheme.size()), scheme) ||
      url[scheme.size()] != ':')
    return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 1);
  if (auto end = rest.find_first_of("?#"); end != std::string_view::npos)
    rest = rest.substr(0, end);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path = percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(std::move(path));
}

std::vector<fs::path> uri_list_paths(std::string_view uri_list) {
  std::vector<fs::path> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find_first_of("\r\n");
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = file_url_to_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::vector<std::string> page_drag_file_uris(std::string_view data) {
  static constexpr std::string_view kStart = "file://";
  std::vector<std::string> uris;
  while (!data.empty()) {
    const auto end = data.find_first_of("\r\n");
    std::string_view line = data.substr(0, end);
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with(kStart)) return {};
    while (!line.empty()) {
      const auto next = line.find(kStart, kStart.size());
      std::string_view uri = line.substr(0, next);
      // a bare ':' is no path of the page's, so the split would not be sure
      if (uri.find(':', kStart.size()) != std::string_view::npos || !file_url_to_path(uri))
        return {};
      uris.emplace_back(uri);
      line = next == std::string_view::npos ? std::string_view() : line.substr(next);
    }
  }
  return uris;
}

std::string local_path_url(const fs::path& path, std::string_view scheme) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(scheme);
  out += "://localhost";
  for (unsigned char c : path.native()) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

ScopeAnswer reach_local_file(const fs::path& path, const LocalFileScope& scope) {
  ScopeAnswer answer = reach_in_scope(path, scope);
  if (answer.reach == Reach::Inside && local_media_type(answer.real).empty())
    answer.reach = Reach::NotMedia;
  return answer;
}

std::string_view mime_type_for(const fs::path& path) {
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
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return {};
}

std::string_view local_media_type(const fs::path& path) {
  const std::string_view type = mime_type_for(path);
  const bool media = type.starts_with("image/") || type.starts_with("video/") ||
                     type.starts_with("audio/") || type == "application/pdf";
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
    return {Kind::Partial, *n >= size ? 0 : size - *n, size - 1};
  }
  const auto first = decimal(from);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = decimal(to);
    if (!last || *last < *first) return {};
  }
  if (*first >= size) return {Kind::Unsatisfiable};
  return {Kind::Partial, *first, last ? std::min(*last, size - 1) : size - 1};
}

} // namespace lumora::shell
