/*
 * Looks up the orientation tag in the primary EXIF directory of a file or buffer, returning 1, the
 * upright orientation, when directories, tag or number are absent.
 */
#include "exif/exif_block.hpp"
#include "imaging/decode.hpp"

namespace lumora::imaging {

namespace {

std::uint32_t orientation_of(const std::optional<exif::TiffDirectories>& dirs) {
  if (!dirs) return 1;
  const exif::TiffField* field = dirs->find(exif::Ifd::Primary, exif::kTagOrientation);
  if (field == nullptr) return 1;
  // The number is returned as stored, with no limit to 1 to 8.
  return field->first_unsigned().value_or(1);
}

} // namespace

std::uint32_t read_exif_orientation(const std::filesystem::path& path) {
  return orientation_of(exif::read_exif_directories(path));
}

std::uint32_t read_exif_orientation(std::span<const std::uint8_t> bytes) {
  return orientation_of(exif::read_exif_directories(bytes));
}

} // namespace lumora::imaging
