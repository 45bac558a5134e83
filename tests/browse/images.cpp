/*
 * Makes synthetic photos as tightly packed 8-bit RGB buffers, three bytes a pixel, and writes JPEG
 * files from them. write_jpeg draws its picture with textured_rgb and passes pixels and EXIF to
 * the imaging fixtures' encoder.
 */
#include "images.hpp"

// The imaging tests' fixture writers, compiled into this test as well.
#include "../imaging/fixtures.cpp" // NOLINT(bugprone-suspicious-include)

namespace lumora::browse_test {

Bytes textured_rgb(std::uint32_t w, std::uint32_t h) {
  Bytes out(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 3];
      const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
      p[0] = dark ? 20 : 230;
      // Red carries the checker; green and blue carry the ramps. The division comes last, so with
      // w = 64 the last column is 63 * 255 / 64 = 251: the ramp stops short of 255.
      p[1] = static_cast<std::uint8_t>(x * 255 / (w ? w : 1));
      p[2] = static_cast<std::uint8_t>(y * 255 / (h ? h : 1));
    }
  return out;
}

Bytes flat_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes out(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < out.size(); i += 3) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
  }
  return out;
}

void write_jpeg(const std::filesystem::path& path, const JpegShape& shape) {
  // Stays empty unless the shape asks for an orientation or an interoperability index.
  Bytes exif;
  if (shape.orientation || shape.interop_index) {
    imaging::fixtures::ExifFields f;
    f.orientation = shape.orientation;
    f.interop_index = shape.interop_index;
    exif = imaging::fixtures::exif_block(f);
  }
  std::filesystem::create_directories(path.parent_path());
  imaging::fixtures::write(path,
                           imaging::fixtures::jpeg(shape.width, shape.height,
                                                   textured_rgb(shape.width, shape.height), exif));
}

} // namespace lumora::browse_test
