#pragma once
// Finds the EXIF block of a photo in its container (JPEG APP1, TIFF-structured
// files, PNG eXIf, WebP EXIF, HEIF through libheif) and parses its directories.
#include <filesystem>
#include <optional>

#include "exif/tiff_ifd.hpp"

namespace lumora::exif {

// None when the file cannot be opened, has no EXIF block or the block is unreadable.
std::optional<TiffDirectories> read_exif_directories(const std::filesystem::path& path);

} // namespace lumora::exif
