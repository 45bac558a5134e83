#include "core/file_name.hpp"

#include "core/text.hpp"

namespace lumora {
namespace {

bool is_dash_or_dot(char c) { return c == '-' || c == '.'; }

} // namespace

std::string sanitize_file_name(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string mapped;
  mapped.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '/' || c == ':' || c == '\\') {
      mapped += '-';
    } else if (c < 0x20 || c == 0x7F) {
      mapped += ' ';
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      mapped += ' '; // U+0080 to U+009F
      ++i;
    } else {
      mapped += static_cast<char>(c);
    }
  }

  std::string runs;
  runs.reserve(mapped.size());
  for (std::size_t i = 0; i < mapped.size();) {
    if (!is_dash_or_dot(mapped[i])) {
      runs += mapped[i++];
      continue;
    }
    std::size_t end = i;
    while (end < mapped.size() && is_dash_or_dot(mapped[end]))
      ++end;
    runs += end - i == 1 ? mapped[i] : '-';
    i = end;
  }

  std::string_view out = trim_unicode_white_space(runs);
  while (!out.empty() && is_dash_or_dot(out.front()))
    out.remove_prefix(1);
  while (!out.empty() && is_dash_or_dot(out.back()))
    out.remove_suffix(1);
  return std::string(trim_unicode_white_space(out));
}

} // namespace lumora
