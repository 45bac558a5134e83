#include "core/text.hpp"

#include "vyn/text.hpp"

namespace lumora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

// One copy of the UTF-8 and white-space rules: the metadata package's.
bool is_valid_utf8(std::string_view bytes) { return vyn::is_valid_utf8(bytes); }

std::size_t utf8_valid_prefix_length(std::string_view bytes) {
  return vyn::utf8_valid_prefix_length(bytes);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = vyn::utf8_sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view trim_unicode_white_space(std::string_view text) {
  return vyn::trim_unicode_white_space(text);
}

std::string_view trim_ascii_white_space(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && ws(s.back()))
    s.remove_suffix(1);
  return s;
}

} // namespace lumora
