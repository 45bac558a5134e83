/*
 * Finds the XMP packet of a JPEG and takes the rating, colour label and tagged flag from it by
 * searching the text. find_jpeg_xmp walks the segment headers; parse_xmp_rating_label looks up
 * each property by its literal prefixed name and hands the raw strings to rating_label_of_values,
 * which applies the ranges and the order of preference. A value that makes no sense becomes rating
 * 0 or no label, not an error.
 */
#include "exif/xmp_rating.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "exif/xmp_sidecar.hpp"

namespace lumora::exif {
namespace {

// The XMP namespace identifier with its zero byte, as it opens the APP1 payload.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t kXmpSignatureBytes = sizeof kXmpSignature; // 29, with the zero
constexpr std::size_t kSpaceLookahead = 512;

// The position is the code: index 0 is code 1, so moving a name changes the codes of both
// functions below.
constexpr std::array<std::string_view, 8> kLabelNames = {"green",  "red",  "orange", "yellow",
                                                         "purple", "cyan", "blue",   "trash"};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }


// White space alone counts as no value, which lets the search go on to the next occurrence of the
// name.
std::optional<std::string> non_empty(std::string_view v) {
  v = trim_unicode_white_space(v);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::uint32_t rating_of(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be one finite number, so "4 stars" gives 0.
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return 0;
  const double r = std::round(v); // half away from zero
  // Both limits are applied before the cast, since a double outside the integer's range has no
  // defined conversion. 3.5 gives 4, -1 gives 0 and 7 gives 5.
  if (r <= 0) return 0;
  if (r >= 5) return 5;
  return static_cast<std::uint32_t>(r);
}

} // namespace

std::optional<std::uint8_t> label_code_of_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::size_t i = 0; i < kLabelNames.size(); ++i) {
    if (kLabelNames[i] == lower) return static_cast<std::uint8_t>(i + 1);
  }
  return std::nullopt;
}

std::string_view label_name_of_code(std::uint8_t code) {
  if (code < 1 || code > 8) return {};
  return kLabelNames[code - 1];
}

std::optional<std::string> xmp_property_value(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after >= text.size()) break;
    const char c = text[after];
    std::string_view rest = text.substr(after);
    std::size_t eq = 0;
    while (eq < rest.size() && ascii_space(rest[eq]))
      ++eq;
    if (eq < rest.size() && rest[eq] == '=') {
      if (auto v = xmp_attr_value(rest)) {
        if (auto kept = non_empty(*v)) return kept;
      }
      continue;
    }
    std::size_t open = std::string_view::npos;
    if (c == '>') {
      open = after;
    } else if (ascii_space(c)) {
      std::size_t gt = text.find('>', after);
      // The tag of an element with attributes must end within 512 bytes of the name, else this
      // occurrence is passed over.
      if (gt != std::string_view::npos && gt - after <= kSpaceLookahead) open = gt;
    }
    // A longer name such as xmp:RatingPercent ends up here: what follows the searched name is
    // neither white space, "=" nor ">".
    if (open == std::string_view::npos) continue;
    std::size_t close = text.find('<', open + 1);
    if (close == std::string_view::npos) continue;
    if (auto kept = non_empty(text.substr(open + 1, close - open - 1))) return kept;
  }
  return std::nullopt;
}

RatingLabel rating_label_of_values(const std::optional<std::string>& rating,
                                   const std::optional<std::string>& color_class,
                                   const std::optional<std::string>& label) {
  RatingLabel out;
  if (rating) out.rating = rating_of(trim_unicode_white_space(*rating));
  if (color_class) {
    const std::string_view cls = trim_unicode_white_space(*color_class);
    unsigned n = 0;
    std::size_t i = 0;
    // Stops as soon as n is above 8, so a long row of digits cannot overflow. "12" ends with 12
    // and gives no code, while "3 x" gives 3.
    for (; i < cls.size() && cls[i] >= '0' && cls[i] <= '9' && n <= 8; ++i)
      n = n * 10 + static_cast<unsigned>(cls[i] - '0');
    if (i > 0 && n >= 1 && n <= 8) out.label = static_cast<std::uint8_t>(n);
  }
  if (!out.label && label) out.label = label_code_of_name(trim_unicode_white_space(*label));
  return out;
}

RatingLabel parse_xmp_rating_label(std::string_view packet) {
  const std::string text = lossy_utf8(packet);
  RatingLabel out;
  auto tagged = xmp_property_value(text, "photomechanic:Tagged");
  out.tagged = tagged && ascii_lower(*tagged) == "true";
  auto rating = xmp_property_value(text, "xmp:Rating");
  if (!rating) rating = xmp_property_value(text, "xap:Rating");
  auto cls = xmp_property_value(text, "photomechanic:ColorClass");
  auto name = xmp_property_value(text, "xmp:Label");
  if (!name) name = xmp_property_value(text, "xap:Label");
  const RatingLabel values = rating_label_of_values(rating, cls, name);
  // Copied one by one, as values.tagged is none and taking the whole struct would wipe the flag
  // set above.
  out.rating = values.rating;
  out.label = values.label;
  return out;
}

JpegXmp find_jpeg_xmp(const ByteSource& src, bool whole_file) {
  const JpegXmp off_end{whole_file ? XmpSearch::Absent : XmpSearch::Incomplete, {}};
  std::uint64_t pos = 2;
  std::array<std::uint8_t, 2> two{};
  for (;;) {
    if (!src.read_at(pos, two)) return off_end;
    if (two[0] != 0xFF) return {};
    const std::uint8_t marker = two[1];
    if (marker == 0xFF) {
      pos += 1;
      continue;
    }
    // End of image or start of scan: what follows is no longer a row of segments with lengths.
    if (marker == 0xD9 || marker == 0xDA) return {};
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (!src.read_at(pos + 2, two)) return off_end;
    const std::uint32_t len = std::uint32_t(two[0]) << 8 | two[1];
    if (len < 2) return {};
    // 32 is the two length bytes, the 29 of the signature and at least one byte of packet, so the
    // subtraction below cannot go under 1.
    if (marker == 0xE1 && len >= 32) {
      std::array<std::uint8_t, kXmpSignatureBytes> sig{};
      if (!src.read_at(pos + 4, sig)) return off_end;
      if (std::memcmp(sig.data(), kXmpSignature, kXmpSignatureBytes) == 0) {
        std::string packet(len - 2 - kXmpSignatureBytes, '\0');
        if (!src.read_at(pos + 4 + kXmpSignatureBytes,
                         std::span(reinterpret_cast<std::uint8_t*>(packet.data()), packet.size())))
          return off_end;
        return {XmpSearch::Found, std::move(packet)};
      }
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 puts
    // the next marker at 20.
    pos += 2 + len;
  }
}

} // namespace lumora::exif
