// TGA (no signature; reached by extension): colour-mapped, true-colour and
// grey images, raw or run-length coded.
#include <cstring>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

[[noreturn]] void fail(const std::string& why) { throw DecodeError("tga: " + why); }

// One stored pixel of depth bits into RGBA (grey fills R = G = B).
void expand(const std::uint8_t* s, unsigned depth, bool grey, std::uint8_t* rgba) {
  // A 16-bit grey pixel is one grey byte followed by one alpha byte.
  if (grey) {
    rgba[0] = rgba[1] = rgba[2] = s[0];
    rgba[3] = depth == 16 ? s[1] : 255;
    return;
  }
  switch (depth) {
  case 15:
  case 16: {
    // Little-endian word with five bits each for red, green and blue from bit 14 down. A field of
    // 31 becomes 255 and one of 16 becomes 16 * 255 / 31 = 131.
    unsigned v = s[0] | s[1] << 8;
    rgba[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
    rgba[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
    rgba[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
    // The top bit is alpha in 16-bit pixels only. When the descriptor declares no alpha bits the
    // output layout is RGB, and this value is dropped.
    rgba[3] = depth == 16 && !(v & 0x8000) ? 0 : 255;
    break;
  }
  // Colours are stored blue first.
  case 24: rgba[0] = s[2], rgba[1] = s[1], rgba[2] = s[0], rgba[3] = 255; break;
  default: rgba[0] = s[2], rgba[1] = s[1], rgba[2] = s[0], rgba[3] = s[3]; break;
  }
}

} // namespace

// Works in two stages: each stored pixel is first expanded to RGBA in file order, then a second
// pass puts rows and columns in top-left order and keeps just the channels of the chosen layout.
// The header checks come first because later sizes and branches depend on them.
DecodedImage decode_tga(Bytes data, DecodeBudget& budget) {
  if (data.size() < 18) fail("truncated file");
  const unsigned id_len = data[0], map_type = data[1], type = data[2];
  const unsigned map_first = data[3] | data[4] << 8, map_len = data[5] | data[6] << 8;
  const unsigned map_depth = data[7];
  const std::uint64_t w = data[12] | data[13] << 8, h = data[14] | data[15] << 8;
  const unsigned depth = data[16], descriptor = data[17];
  // Run-length types are the raw types plus 8, so type 10 is base 2, true colour. Types 0 and 8
  // give a base outside 1 to 3 and are refused.
  const bool rle = type >= 9;
  const unsigned base = rle ? type - 8 : type;
  if (base != 1 && base != 2 && base != 3)
    fail("image type " + std::to_string(type) + " is not supported");
  if (w == 0 || h == 0) fail("empty image");
  const bool mapped = base == 1, grey = base == 3;
  if (mapped && (map_type != 1 || (depth != 8 && depth != 16))) fail("invalid colour map");
  if (grey && depth != 8 && depth != 16) fail("unsupported grey depth");
  if (base == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    fail("unsupported pixel depth");
  // Depth of the actual colours: that of the map entries for mapped images, where depth is the
  // size of an index.
  const unsigned pixel_depth = mapped ? map_depth : depth;
  if (mapped && pixel_depth != 15 && pixel_depth != 16 && pixel_depth != 24 && pixel_depth != 32) {
    fail("unsupported colour map depth");
  }
  // The low four descriptor bits count alpha bits. A 32-bit image that declares none is output as
  // RGB.
  const unsigned alpha_bits = descriptor & 15;
  const bool alpha = (grey && depth == 16) || (pixel_depth == 32 && alpha_bits > 0) ||
                     (pixel_depth == 16 && alpha_bits > 0);

  std::size_t pos = 18 + id_len;
  std::vector<std::uint8_t> map;
  const unsigned entry = (pixel_depth + 7) / 8;
  // An image that is not colour-mapped may still carry a map; its bytes must be stepped over to
  // reach the pixels.
  if (map_type == 1) {
    std::size_t bytes = std::size_t(map_len) * ((map_depth + 7) / 8);
    if (data.size() < pos + bytes) fail("truncated colour map");
    if (mapped) map.assign(data.begin() + pos, data.begin() + pos + bytes);
    pos += bytes;
  }
  const unsigned stored = (depth + 7) / 8;
  // The min keeps the subtraction from wrapping when a long ID field puts pos beyond the data.
  // Run-length data is checked packet by packet instead.
  if (!rle && data.size() - std::min(pos, data.size()) < w * h * stored)
    fail("truncated image data");
  // Two buffers are held at once: the RGBA scratch at 4 bytes per pixel and the final image.
  budget.reserve_pixels(w, h, 4);
  budget.reserve_pixels(w, h, alpha ? (grey ? 2 : 4) : (grey ? 1 : 3));
  const DecodeGate::Pass pass =
      enter_decode_gate(w, h, 4 + (alpha ? (grey ? 2 : 4) : (grey ? 1 : 3)));

  std::vector<std::uint8_t> rgba(w * h * 4);
  auto emit = [&](const std::uint8_t* s, std::uint64_t p) {
    std::uint8_t* d = rgba.data() + p * 4;
    if (!mapped) return expand(s, depth, grey, d);
    unsigned idx = depth == 8 ? s[0] : unsigned(s[0] | s[1] << 8);
    // Indices outside the stored part of the map give opaque black instead of an error. With
    // map_first 16 and 3-byte entries, index 18 uses bytes 6 to 8 and needs a map of at least 9
    // bytes.
    if (idx < map_first || std::size_t(idx - map_first + 1) * entry > map.size()) {
      d[0] = d[1] = d[2] = 0, d[3] = 255;
      return;
    }
    expand(map.data() + std::size_t(idx - map_first) * entry, pixel_depth, false, d);
  };
  const std::uint64_t total = w * h;
  if (!rle) {
    for (std::uint64_t p = 0; p < total; ++p)
      emit(data.data() + pos + p * stored, p);
  } else {
    std::uint64_t p = 0;
    while (p < total) {
      if (pos >= data.size()) fail("truncated RLE data");
      unsigned head = data[pos++];
      // The low seven bits hold the count less one. 0x83 repeats the next pixel 4 times, while
      // 0x02 is followed by 3 separate pixels.
      std::uint64_t n = (head & 127) + 1;
      if (head & 128) {
        if (data.size() - pos < stored) fail("truncated RLE data");
        // p counts through the whole picture, so a packet may cross row ends; pixels beyond the
        // last one are ignored.
        for (std::uint64_t k = 0; k < n && p < total; ++k)
          emit(data.data() + pos, p++);
        pos += stored;
      } else {
        if (data.size() - pos < n * stored) fail("truncated RLE data");
        for (std::uint64_t k = 0; k < n && p < total; ++k)
          emit(data.data() + pos + k * stored, p++);
        pos += n * stored;
      }
    }
  }

  const PixelLayout layout = grey ? (alpha ? PixelLayout::GreyAlpha8 : PixelLayout::Grey8)
                                  : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  DecodedImage img =
      make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout);
  const int c = channels_of(layout);
  const bool bottom_up = !(descriptor & 0x20), right_left = descriptor & 0x10;
  for (std::uint64_t y = 0; y < h; ++y) {
    // Without the 0x20 bit the bottom row is stored first: in a 10-row image, output row 0 comes
    // from stored row 9.
    const std::uint64_t sy = bottom_up ? h - 1 - y : y;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t sx = right_left ? w - 1 - x : x;
      const std::uint8_t* s = rgba.data() + (sy * w + sx) * 4;
      std::uint8_t* d = img.samples8.data() + (y * w + x) * c;
      if (grey) {
        d[0] = s[0];
        if (alpha) d[1] = s[3];
      } else {
        std::memcpy(d, s, static_cast<std::size_t>(c));
      }
    }
  }
  return img;
}

} // namespace lumora::imaging::detail
