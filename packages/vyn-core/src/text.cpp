/*
 * Checks UTF-8 and trims Unicode white space without decoding code points. utf8_sequence_length
 * judges one character, utf8_valid_prefix_length steps through the text with it, and is_valid_utf8
 * asks whether that prefix covers everything.
 */
#include "vyn/text.hpp"

#include <array>
#include <cstdint>

namespace vyn {
namespace {

// UTF-8 forms of the 25 characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

} // namespace

// Returns the character's length, 1 to 4, or 0 if ill-formed. Only then is *bad set, to the count
// of bytes to treat as one error: E2 82 41 gives 2. The index i must lie inside the text.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t* bad) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  std::uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // The narrowed ranges refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
  // (F4).
  std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF)
    need = 1;
  else if (b0 == 0xE0)
    need = 2, lo = 0xA0;
  else if (b0 >= 0xE1 && b0 <= 0xEC)
    need = 2;
  else if (b0 == 0xED)
    need = 2, hi = 0x9F;
  else if (b0 >= 0xEE && b0 <= 0xEF)
    need = 2;
  else if (b0 == 0xF0)
    need = 3, lo = 0x90;
  else if (b0 >= 0xF1 && b0 <= 0xF3)
    need = 3;
  else if (b0 == 0xF4)
    need = 3, hi = 0x8F;
  else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    std::size_t j = i + k;
    // The bounds test comes first, so a character cut off at the end fails without reading past
    // it.
    bool ok = j < bytes.size() &&
              (k == 1 ? (at(j) >= lo && at(j) <= hi) : (at(j) >= 0x80 && at(j) <= 0xBF));
    if (!ok) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  return utf8_valid_prefix_length(bytes) == bytes.size();
}

std::size_t utf8_valid_prefix_length(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence_length(bytes, i, &bad);
    if (n == 0) return i;
    i += n;
  }
  return bytes.size();
}

// Each cut restarts the table scan, so mixed runs go too. Entries are compared as whole encoded
// characters, so valid UTF-8 is never cut inside a character.
std::string_view trim_unicode_white_space(std::string_view text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (std::string_view ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        cut = true;
        break;
      }
    }
  }
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (std::string_view ws : kWhiteSpace) {
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        cut = true;
        break;
      }
    }
  }
  return text;
}

// Empty text counts as white space.
bool is_unicode_white_space(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

} // namespace vyn
