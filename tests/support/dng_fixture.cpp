/*
 * Writes a small uncompressed 16-bit RGB image with the DNG tags through libtiff: the tags first,
 * then the rows one by one, then the close that completes the file.
 */
#include "dng_fixture.hpp"

#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace lumora::testing {

void write_dng(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
               std::uint16_t orientation) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) throw std::runtime_error("cannot write " + path.string());
  static const std::uint8_t kVersion[4] = {1, 4, 0, 0};
  static const float kMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  static const float kNeutral[3] = {1, 1, 1};
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 34892); // LinearRaw
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_MAKE, "Lumora");
  TIFFSetField(t, TIFFTAG_MODEL, "Test Camera");
  TIFFSetField(t, TIFFTAG_DNGVERSION, kVersion);
  TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, kVersion);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Lumora Test Camera");
  // The matrix and the neutral take a count before the pointer, while the version tags have a
  // fixed length of four bytes and take the pointer alone.
  TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, kMatrix);
  TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
  std::vector<std::uint16_t> row(std::size_t(w) * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Integer division gives the middle column of an odd width to the right half: with w = 5,
      // columns 0 and 1 are red and 2 to 4 blue.
      const bool left = x < w / 2;
      row[x * 3] = left ? 60000 : 2000;
      row[x * 3 + 1] = 2000;
      row[x * 3 + 2] = left ? 2000 : 60000;
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

} // namespace lumora::testing
