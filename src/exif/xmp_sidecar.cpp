#include "exif/xmp_sidecar.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/user_file.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
// Far above any sidecar, even one carrying a preview.
constexpr std::uint64_t kMaxSidecarBytes = 64ull << 20;

std::string_view drop_leading_space(std::string_view s) {
  std::string_view t = trim_unicode_white_space(s);
  return t.empty() ? std::string_view() : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool prefix_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::optional<std::uint32_t> orientation_value(std::string_view value) {
  std::string_view v = trim_unicode_white_space(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (n < 1 || n > 8) return std::nullopt;
  return n;
}

std::vector<std::string> tiff_prefixes(std::string_view text) {
  std::vector<std::string> prefixes;
  constexpr std::string_view kXmlns = "xmlns:";
  for (std::size_t at = text.find(kXmlns); at != std::string_view::npos;
       at = text.find(kXmlns, at + 1)) {
    std::size_t start = at + kXmlns.size(), end = start;
    while (end < text.size() && prefix_char(text[end]))
      ++end;
    if (end == start) continue;
    auto value = xmp_attr_value(text.substr(end));
    if (!value || *value != kTiffNamespace) continue;
    std::string prefix(text.substr(start, end - start));
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
      prefixes.push_back(std::move(prefix));
    }
  }
  if (prefixes.empty()) prefixes.push_back("tiff");
  return prefixes;
}

std::optional<std::uint32_t> read_with_prefix(std::string_view text, const std::string& prefix) {
  const std::string name = prefix + ":Orientation";
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after < text.size()) {
      char c = text[after];
      if (!ascii_space(c) && c != '/' && c != '=' && c != '>') continue;
    }
    if (at == 0) continue;
    const char before = text[at - 1];
    std::optional<std::uint32_t> value;
    if (before == '<') {
      std::size_t close = text.find('>', after);
      if (close == std::string_view::npos) continue;
      if (text[close - 1] == '/') continue;
      std::size_t next = text.find('<', close + 1);
      if (next == std::string_view::npos) continue;
      value = orientation_value(text.substr(close + 1, next - close - 1));
    } else if (ascii_space(before)) {
      if (auto v = xmp_attr_value(text.substr(after))) value = orientation_value(*v);
    }
    if (value) return value;
  }
  return std::nullopt;
}

} // namespace

std::vector<std::filesystem::path> sidecar_candidates(const std::filesystem::path& photo) {
  std::vector<std::filesystem::path> out;
  if (!photo.has_filename() || !photo.has_parent_path()) return out;
  if (photo.filename() == "." || photo.filename() == "..") return out; // a folder
  const std::filesystem::path folder = photo.parent_path();
  for (const std::string& name :
       {photo.stem().native() + ".xmp", photo.filename().native() + ".xmp"}) {
    if (is_valid_utf8(name)) out.push_back(folder / name);
  }
  return out;
}

std::optional<std::filesystem::path> xmp_sidecar_find(const std::filesystem::path& photo) {
  for (const std::filesystem::path& candidate : sidecar_candidates(photo)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string_view> xmp_attr_value(std::string_view s) {
  s = drop_leading_space(s);
  if (s.empty() || s.front() != '=') return std::nullopt;
  s = drop_leading_space(s.substr(1));
  if (s.empty() || (s.front() != '"' && s.front() != '\'')) return std::nullopt;
  const char quote = s.front();
  std::size_t close = s.find(quote, 1);
  if (close == std::string_view::npos) return std::nullopt;
  return s.substr(1, close - 1);
}

std::optional<std::uint32_t> xmp_sidecar_orientation_read(const std::filesystem::path& photo) {
  try {
    auto sidecar = xmp_sidecar_find(photo);
    if (!sidecar) return std::nullopt;
    const std::string text = lossy_utf8(read_user_file(*sidecar, kMaxSidecarBytes));
    for (const std::string& prefix : tiff_prefixes(text)) {
      if (auto v = read_with_prefix(text, prefix)) return v;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

} // namespace lumora::exif
