#include "exif/exif_block.hpp"
#include "imaging/decode.hpp"

namespace lumora::imaging {

std::uint32_t read_exif_orientation(const std::filesystem::path& path) {
  auto dirs = exif::read_exif_directories(path);
  if (!dirs) return 1;
  const exif::TiffField* field = dirs->find(exif::Ifd::Primary, exif::kTagOrientation);
  if (field == nullptr) return 1;
  return field->first_unsigned().value_or(1);
}

} // namespace lumora::imaging
