/*
 * Turns bytes of uncertain encoding into valid UTF-8 and offers the case, mark, trimming and word
 * operations built on it. The UTF-8 and white-space rules come from the vyn functions, while case
 * mapping, decomposition and character properties come from ICU. lossy_utf8 is the common first
 * step: JSON repair, path texts and the non-ASCII branches of lower-casing and decomposition run
 * on its output. Matching chains lower-casing and mark removal. The functions share no state, and
 * the trimming ones return views into the caller's text.
 */
#include "core/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vyn/text.hpp"

namespace lumora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ASCII text is its own decomposition and lower-cases letter by letter, so the
// Unicode paths can be skipped for it with the same result.
bool all_ascii(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 is negative there and would pass as
  // below 0x80.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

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
    // A length of 0 marks an invalid sequence, and bad then holds how many bytes it spans. Those
    // bytes together become one U+FFFD, and the loop relies on bad to move on.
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

namespace {

// The four hex digits at text[at..at+4) as a code unit.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    // "00e9" runs through 0, 0, 14 and ends at 14 * 16 + 9 = 233.
    v = v * 16 + d;
  }
  return v;
}

} // namespace

std::string well_formed_json_text(std::string_view input) {
  // Repairing the bytes first leaves the walk below with valid UTF-8, and the escapes it looks for
  // are pure ASCII, so the two repairs do not disturb each other.
  const std::string text = lossy_utf8(input);
  std::string out;
  out.reserve(text.size());
  // A backslash occurs only inside strings, and always starts an escape, so
  // walking escape by escape never mistakes "\\u" for a \u escape.
  for (std::size_t i = 0; i < text.size();) {
    // A backslash that is the very last byte has no partner to read, so it is copied like an
    // ordinary character.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
    if (!unit) { // another escape, or a broken one the reader will refuse
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' &&
        text[i + 7] == 'u') {
      const auto low = hex4(text, i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF)
      out += "\\ufffd";
    else
      out.append(text, i, 6);
    i += 6;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view trim_unicode_white_space(std::string_view text) {
  return vyn::trim_unicode_white_space(text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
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

std::string lower_case(std::string_view text) {
  if (all_ascii(text)) return ascii_lower(text);
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status),
                                                     &ucasemap_close);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  // Lower-casing can lengthen the text: "İ" is 2 bytes and becomes 3. The 16 spare bytes cover a
  // few such cases; beyond that ICU reports an overflow together with the length it needs, and the
  // second attempt uses exactly that size.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions do nothing when handed a status that already holds a failure, so the overflow
    // of the first attempt has to be cleared.
    status = U_ZERO_ERROR;
    const int32_t n =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                             static_cast<int32_t>(valid.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  throw std::runtime_error("lower_case: the text kept growing");
}

std::string decompose_without_marks(std::string_view text) {
  if (all_ascii(text)) return std::string(text);
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  icu::UnicodeString decomposed =
      nfkd->normalize(icu::UnicodeString::fromUTF8(
                          icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size()))),
                      status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    // The string is UTF-16, so a character outside the basic plane fills two units. Reading whole
    // code points and stepping by U16_LENGTH keeps its category lookup right.
    const UChar32 c = decomposed.char32At(i);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string fold_for_matching(std::string_view text) {
  // Lower-casing can itself produce a combining mark, as "İ" becomes "i" plus U+0307, so marks are
  // dropped second.
  return decompose_without_marks(lower_case(text));
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

char32_t next_code_point(std::string_view text, std::size_t& i) {
  std::size_t bad = 0;
  const std::size_t n = vyn::utf8_sequence_length(text, i, &bad);
  if (n == 0) {
    i += bad;
    return U'\uFFFD';
  }
  // The sequence was checked above, so the lead and continuation bits are masked off without
  // further tests. For "é", 0xC3 0xA9 gives 0x03 << 6 | 0x29 = 0xE9.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  char32_t c = 0;
  switch (n) {
  case 1: c = byte(0); break;
  case 2: c = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu); break;
  case 3: c = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu); break;
  default:
    c = (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
        (byte(3) & 0x3Fu);
  }
  i += n;
  return c;
}

std::vector<WordSpan> unicode_words(std::string_view text) {
  std::vector<WordSpan> words;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t begin = kNone;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = vyn::utf8_sequence_length(text, i, &bad);
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // ASCII is decided here without the library call; tab to carriage return also covers line
    // feed, vertical tab and form feed. An invalid sequence has n == 0 and so counts as part of a
    // word.
    const bool space = lead < 0x80 ? (lead == ' ' || (lead >= '\t' && lead <= '\r'))
                                   : n != 0 && vyn::is_unicode_white_space(text.substr(i, n));
    if (space) {
      // begin is kNone between words, so repeated spaces add no empty spans: "a  b" gives [0, 1)
      // and [3, 4).
      if (begin != kNone) words.push_back({begin, i});
      begin = kNone;
    } else if (begin == kNone) {
      begin = i;
    }
    i += n != 0 ? n : bad;
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (begin != kNone) words.push_back({begin, text.size()});
  return words;
}

} // namespace lumora
