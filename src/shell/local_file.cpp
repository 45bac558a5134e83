/*
 * Turns file URLs into local paths and paths back into URLs by plain string work, and decides
 * whether the page may load a path as media. url_to_local_path is where a URL is judged:
 * uri_list_paths and page_drag_file_uris reach it through file_url_to_path, the first skipping
 * what it refuses, the second giving up the whole list. local_path_url is its inverse for absolute
 * paths. reach_local_file leaves the scope check to reach_in_scope and narrows only an Inside
 * answer. No state is kept between calls.
 */
#include "shell/local_file.hpp"

#include <algorithm>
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
    // Both digits must lie inside text: in "a%4" the '%' is at 1 and 1 + 2 is not below 3, so it
    // is copied as it stands. Decoded bytes are not scanned again, so "%2541" gives "%41", not
    // "A".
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
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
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
  // Checked after decoding, since "%00" only then becomes a NUL, at which system calls would end
  // the path.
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
  // unsigned char keeps both table indexes in 0..15 for bytes above 127: 0xC3 becomes "%C3".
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
  // Judged by the resolved name, so a link called x.jpg counts as whatever it points to.
  if (answer.reach == Reach::Inside && local_media_type(answer.real).empty())
    answer.reach = Reach::NotMedia;
  return answer;
}

} // namespace lumora::shell
