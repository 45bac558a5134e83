/*
 * Treats file names at three strengths, working on UTF-8 bytes. One function rewrites any text
 * into a plain name, one changes a received name as little as it can or refuses it, and one
 * changes nothing and returns the message for the first rule a name breaks. The helpers above them
 * recognise reserved device names and invisible direction marks.
 */
#include "core/file_name.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace lumora {
namespace {

bool is_dash_or_dot(char c) { return c == '-' || c == '.'; }

bool is_device_name(std::string_view name) {
  // Only the part before the first dot counts, so "con.txt" and "CON .tar.gz" are both device
  // names.
  std::string_view head = name.substr(0, name.find('.'));
  std::string_view trimmed = trim_unicode_white_space(head);
  if (trimmed.empty()) return false;
  // Only trailing white space goes: " CON" is an ordinary name.
  head = head.substr(0, static_cast<std::size_t>(trimmed.data() - head.data()) + trimmed.size());
  const std::string upper = ascii_upper(head);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // Exactly one digit from 1 to 9 may follow: "LPT1" is reserved, "COM0" and "COM10" are not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The marks and embeddings that reorder how a name is shown without being
// seen themselves: U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
std::size_t bidi_control_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) {
    // Reading past the end gives 0, which matches no pattern, so a sequence cut short at the end
    // of the text is left alone.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
  if (at(0) != 0xE2) return 0;
  // For example, E2 80 AE is U+202E and E2 80 8E is U+200E; the next test covers E2 81 A6 to E2 81
  // A9.
  if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
    return 3;
  if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;
  return 0;
}

std::string without_bidi_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = bidi_control_length(s, i)) {
      i += n;
      continue;
    }
    out += s[i++];
  }
  return out;
}

} // namespace

// Works in three passes: replace forbidden characters, collapse runs of dashes and dots, then
// strip the ends. "A/B..jpg" becomes "A-B..jpg" and then "A-B-jpg". Text made only of such marks,
// like "...", ends up empty, so callers must expect an empty name.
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
      // Both bytes of the character are consumed; leaving the second would put a stray
      // continuation byte in the name.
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
    // A single mark stays what it was, so the dot of "IMG.jpg" survives; a longer run becomes one
    // dash.
    runs += end - i == 1 ? mapped[i] : '-';
    i = end;
  }

  std::string_view out = trim_unicode_white_space(runs);
  while (!out.empty() && is_dash_or_dot(out.front()))
    out.remove_prefix(1);
  while (!out.empty() && is_dash_or_dot(out.back()))
    out.remove_suffix(1);
  // Stripping the marks can expose white space, hence the second trim: "- name -" becomes " name "
  // and then "name".
  return std::string(trim_unicode_white_space(out));
}

std::optional<std::string> sanitize_received_name(std::string_view name) {
  // First, so that what is left is judged as it will be shown: "\u202E.." is "..".
  const std::string shown = without_bidi_controls(name);
  std::string out(trim_unicode_white_space(shown));
  // The system ends a path at a NUL: "..\0" would name the parent.
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
  // Separators are replaced before the dot names are tested, so "../x" becomes the ordinary name
  // "..-x" while a bare ".." is refused below. Runs of dots inside a name are kept.
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '-';
  if (out == "." || out == "..") return std::nullopt;
  return out;
}

// Besides control characters this catches the Unicode line and paragraph separators, which would
// also break a name across lines.
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) return true;
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    // U+2028 and U+2029 are 0xE2 0x80 0xA8 and 0xE2 0x80 0xA9.
    if (b == 0xE2 && next == 0x80 && i + 2 < name.size()) {
      const auto last = static_cast<unsigned char>(name[i + 2]);
      if (last == 0xA8 || last == 0xA9) return true;
    }
  }
  return false;
}

std::optional<std::string> name_problem(std::string_view name, NameRules rules) {
  // Names under this rule skip the portability tests below: a colon, a leading dot or a device
  // name passes here.
  if (rules == NameRules::InPlace) {
    if (name.empty() || name == ".") return fmt::format("empty target name: {}", name);
    if (name == ".." || name.find('/') != std::string_view::npos)
      return fmt::format("unsafe path in target name: {}", name);
    if (has_control_character(name)) return "Can't use that character";
    return std::nullopt;
  }
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  // The stem is tested first, so ".jpg" is told to have a name typed rather than that it starts
  // with a period.
  if (trim_unicode_white_space(stem).empty()) return "Type a name";
  if (std::size_t bad = name.find_first_of("\"*/:<>?\\|"); bad != std::string_view::npos)
    return fmt::format("Can't use {} in a name", name[bad]);
  if (has_control_character(name)) return "Can't use that character";
  if (name.starts_with('.')) return "Can't start with a period";
  if (name.ends_with(' ') || name.ends_with('.')) return "Can't end with a period or space";
  if (is_device_name(name)) return "Windows reserves that name";
  // The limit counts bytes, not characters: an accented letter stored as two bytes uses up two of
  // the 255.
  if (name.size() > 255) return "That name is too long";
  return std::nullopt;
}

} // namespace lumora
