#pragma once
// The capture time of a photo from its EXIF: the camera's clock read as UTC
// seconds (no time-zone shift), with the sub-second tag kept apart in
// milliseconds. Errors of every kind collapse to "no capture time".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "exif/tiff_ifd.hpp"

namespace lumora::exif {

struct CaptureTime {
  std::int64_t seconds = 0;
  std::optional<std::uint32_t> subsec_ms; // 0..999

  bool operator==(const CaptureTime&) const = default;
};

// Which date tag is asked first; the other one stands in when the first is
// missing or does not parse. Each date brings its own sub-second tag.
enum class DateOrder { OriginalFirst, DigitizedFirst };

// "YYYY:MM:DD HH:MM:SS" (the whole text) as seconds since 1970, or none.
std::optional<std::int64_t> parse_exif_date(std::string_view text);

// Only the digits count; the first three, padded on the right ("5" is 500,
// "123456" is 123); none when no digit is left.
std::optional<std::uint32_t> subsec_millis(std::string_view text);

// From parsed directories: the date tags of the Exif directory, each usable
// only as ASCII of 1 to 256 bytes ending at its first zero byte.
std::optional<CaptureTime> capture_time_of(const TiffDirectories& dirs,
                                           DateOrder order = DateOrder::OriginalFirst);

// A TIFF-structured file read by a few seeks: header, IFD0, Exif directory.
std::optional<CaptureTime> tiff_capture_time(const std::filesystem::path& path,
                                             DateOrder order = DateOrder::OriginalFirst);

// The direct TIFF read first, then the container walker of exif_block.
std::optional<CaptureTime> capture_time_of_file(const std::filesystem::path& path,
                                                DateOrder order = DateOrder::OriginalFirst);

} // namespace lumora::exif
