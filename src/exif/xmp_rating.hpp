#pragma once
// Star rating, colour label and the protected ("tagged") flag of a photo's XMP
// packet, read as text without an XML parser: packets come from many writers,
// in attribute or element form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exif/byte_source.hpp"

namespace lumora::exif {

// Colour label codes: green 1, red 2, orange 3, yellow 4, purple 5, cyan 6,
// blue 7, trash 8.
std::optional<std::uint8_t> label_code_of_name(std::string_view name);
std::string_view label_name_of_code(std::uint8_t code);

struct RatingLabel {
  std::uint32_t rating = 0;          // 0..5
  std::optional<std::uint8_t> label; // 1..8
  std::optional<bool> tagged;        // none when no XMP was looked for

  bool operator==(const RatingLabel&) const = default;
};

// The value of a property in attribute form (name="v") or element form
// (<name>v</name>, also with attributes on the element), trimmed; none when
// absent, empty or unterminated.
std::optional<std::string> xmp_property_value(std::string_view text, std::string_view name);

// The reading rules, whatever read the values: rating trimmed, rounded half
// away from zero and clamped to 0..5 (0 when missing or no number); the
// leading digits of the colour class when 1..8, else the label's name; tagged
// stays none.
RatingLabel rating_label_of_values(const std::optional<std::string>& rating,
                                   const std::optional<std::string>& color_class,
                                   const std::optional<std::string>& label);

// Rating rounded half away from zero and clamped to 0..5, label from
// photomechanic:ColorClass or else the xmp:Label name; tagged is set.
RatingLabel parse_xmp_rating_label(std::string_view packet);

// The XMP packet of a JPEG's APP1 segment, walking the markers of source from
// offset 2. Incomplete when a segment or the walk runs past the end of source
// and source is not the whole file (whole_file false).
enum class XmpSearch { Found, Absent, Incomplete };
struct JpegXmp {
  XmpSearch status = XmpSearch::Absent;
  std::string packet;
};
JpegXmp find_jpeg_xmp(const ByteSource& source, bool whole_file);

} // namespace lumora::exif
