#pragma once
// Finds the EXIF block of a photo in its container (JPEG APP1, TIFF-structured
// files, PNG eXIf, WebP EXIF, HEIF through libheif) and parses its directories.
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

} // namespace lumora::exif
