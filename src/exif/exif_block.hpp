#pragma once
// Finds the EXIF block of a photo in its container (JPEG APP1, TIFF-structured
// files and their RAW kin, PNG eXIf, WebP EXIF, HEIF through libheif, the
// CMT boxes of CR3 and the embedded JPEG of RAF) and parses its directories.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "exif/tiff_ifd.hpp"

namespace lumora::exif {

// None when the file cannot be opened, has no EXIF block or the block is unreadable.
std::optional<TiffDirectories> read_exif_directories(const std::filesystem::path& path);
// The same over a file already read whole.
std::optional<TiffDirectories> read_exif_directories(std::span<const std::uint8_t> bytes);

// The walk over the first bytes of a file: Incomplete when the EXIF segment, or
// the walk towards it, runs past the end of the bytes, so that reading more of
// the file could still find it; Absent when the container ends its metadata
// without one.
enum class ExifSearch { Found, Absent, Incomplete };
struct ExifScan {
  ExifSearch status = ExifSearch::Absent;
  std::optional<TiffDirectories> dirs; // set with Found
};
ExifScan scan_exif_directories(std::span<const std::uint8_t> head);

} // namespace lumora::exif
