/*
 * Builds small input files for the preview tests as byte strings. The TIFF is written by libtiff
 * through a temporary file; the others are put together by hand, little-endian in the EPS header
 * and big-endian in the JPEG segments. The pieces fit together: the EPS wraps the PostScript text
 * and the TIFF, and the JPEG carries chunks of the made-up profiles.
 */
#include "preview_fixtures.hpp"

#include <cstring>
#include <fmt/format.h>
#include <stdexcept>

#include <tiffio.h>

#include "temp_home.hpp"

namespace lumora::imaging::preview_fixtures {

Bytes solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes out;
  for (std::uint32_t i = 0; i < w * h; ++i)
    out.insert(out.end(), {r, g, b});
  return out;
}

Bytes solid_tiff(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::size_t size) {
  lumora::testing::TempDir dir;
  const auto path = dir / "preview.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // All rows are alike, so one buffer serves for each scanline.
  const Bytes row = solid_rgb(w, 1, r, g, b);
  for (std::uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(row.data()), y, 0);
  // Closing writes out the TIFF directory, so the file must not be read before this.
  TIFFClose(t);
  Bytes bytes = fixtures::read(path);
  // Too large a file is an error and is never cut, because a test that asks for an exact size
  // depends on it. Zeros at the end do not disturb a TIFF, whose parts are found by offset.
  if (size != 0 && bytes.size() > size) throw std::runtime_error("preview TIFF too large");
  if (bytes.size() < size) bytes.resize(size, 0);
  return bytes;
}

Bytes dos_eps(const std::string& postscript, const Bytes& tiff) {
  auto le32 = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(std::uint8_t(v >> (8 * i)));
  };
  Bytes out = {0xC5, 0xD0, 0xD3, 0xC6};
  // The header is 4 bytes of signature, six 32-bit numbers and a 2-byte checksum: 4 + 24 + 2 = 30.
  const std::uint32_t ps_at = 30;
  le32(out, ps_at);
  le32(out, std::uint32_t(postscript.size()));
  le32(out, 0); // no WMF preview
  le32(out, 0);
  le32(out, tiff.empty() ? 0 : ps_at + std::uint32_t(postscript.size()));
  le32(out, std::uint32_t(tiff.size()));
  // 0xFFFF in the checksum field means that there is none.
  out.push_back(0xFF);
  out.push_back(0xFF);
  out.insert(out.end(), postscript.begin(), postscript.end());
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

std::string eps_rectangle(int width_pt, int height_pt, double r, double g, double b) {
  // fmt gives the percent sign no special meaning, so "%%" comes out as two signs, as the
  // PostScript comments need.
  return fmt::format("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 {0} {1}\n%%EndComments\n"
                     "{2} {3} {4} setrgbcolor 0 0 {0} {1} rectfill\nshowpage\n%%EOF\n",
                     width_pt, height_pt, r, g, b);
}

Bytes fake_profile(std::size_t size, const char* space) {
  Bytes p(size);
  // The pattern repeats every 256 bytes, which a full chunk of 65,519 is no multiple of, so
  // swapped or lost chunks show up in a comparison.
  for (std::size_t i = 0; i < size; ++i)
    p[i] = std::uint8_t(i * 7 + 3);
  // The colour space is at bytes 16 to 19 and the signature at 36 to 39. A shorter profile is the
  // bare pattern.
  if (size >= 40) {
    std::memcpy(p.data() + 16, space, 4);
    std::memcpy(p.data() + 36, "acsp", 4);
  }
  return p;
}

Bytes jpeg_with_icc_chunks(const Bytes& jpeg, const std::vector<std::pair<int, Bytes>>& chunks,
                           int count) {
  Bytes segments;
  for (const auto& [seq, data] : chunks) {
    // Length field, identifier, sequence and count take 16 bytes, so a chunk may hold at most
    // 65,519.
    const std::size_t len = 16 + data.size();
    segments.insert(segments.end(), {0xFF, 0xE2, std::uint8_t(len >> 8), std::uint8_t(len)});
    segments.insert(segments.end(), {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0});
    // Numbers are written as given, neither sorted nor checked, so that a test can put chunks out
    // of order.
    segments.push_back(std::uint8_t(seq));
    segments.push_back(std::uint8_t(count));
    segments.insert(segments.end(), data.begin(), data.end());
  }
  Bytes out = jpeg;
  out.insert(out.begin() + 2, segments.begin(), segments.end());
  return out;
}

} // namespace lumora::imaging::preview_fixtures
