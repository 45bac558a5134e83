// BMP and ICO: a reader of device-independent bitmaps of our own (palette,
// 16/24/32-bit with or without bit fields, RLE4 and RLE8), with ICO's PNG
// entries handed to the PNG codec.
#include <bit>
#include <cstring>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

// Decodes BMP and ICO data into Rgb8 or Rgba8 images. decode_bmp and decode_ico find where a
// bitmap starts and leave the rest to decode_dib, except that a PNG entry in an icon goes to
// decode_png. Headers, masks and palettes are read through Cursor, which throws on the first byte
// past the end, while uncompressed rows are read through raw pointers and depend on the size check
// made beforehand. Dimensions are checked, the budget reserved and the decode gate entered before
// the pixel storage is made.
struct Cursor {
  Bytes data;
  const char* name;
  std::uint8_t u8(std::size_t at) const {
    if (at >= data.size()) truncated();
    return data[at];
  }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(u8(at) | u8(at + 1) << 8);
  }
  std::uint32_t u32(std::size_t at) const { return u16(at) | std::uint32_t(u16(at + 2)) << 16; }
  [[noreturn]] void truncated() const { throw DecodeError(std::string(name) + ": truncated file"); }
};

// One colour channel inside a packed pixel: the mask selects its bits, shift moves them down to
// bit 0, and max is the largest value they can hold.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  // Scales to 0..255 with rounding: for mask 0x7C00 max is 31, and a stored 16 gives (16 * 255 +
  // 15) / 31 = 132. The empty mask must return first because its max of 0 would be the divisor.
  // The product is 64-bit since a wide mask would overflow 32 bits.
  std::uint8_t get(std::uint32_t px, std::uint8_t if_empty) const {
    if (mask == 0) return if_empty;
    return static_cast<std::uint8_t>((std::uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
  }
};

Field field_of(std::uint32_t mask) {
  Field f;
  f.mask = mask;
  if (mask != 0) {
    f.shift = std::countr_zero(mask);
    f.max = mask >> f.shift;
  }
  return f;
}

// A DIB at dib: a BITMAPINFOHEADER-family header, optional masks, palette and
// pixels (at pixel_at when given, else right after the palette). ICO entries
// are twice as high, the lower half being the transparency (AND) mask.
DecodedImage decode_dib(Bytes data, std::size_t dib, std::size_t pixel_at, bool icon,
                        DecodeBudget& budget) {
  const char* name = icon ? "ico" : "bmp";
  auto fail = [&](const std::string& why) { return DecodeError(std::string(name) + ": " + why); };
  Cursor in{data, name};
  const std::uint32_t header = in.u32(dib);
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0, colours = 0;
  std::size_t palette_entry = 4;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool have_masks = false;
  // The 12-byte header has unsigned 16-bit dimensions, so it cannot be top-down, and its palette
  // entries are three bytes instead of four.
  if (header == 12) {
    width = in.u16(dib + 4);
    height = in.u16(dib + 6);
    bpp = in.u16(dib + 10);
    palette_entry = 3;
  } else if (header >= 40 && header <= 124) {
    width = static_cast<std::int32_t>(in.u32(dib + 4));
    height = static_cast<std::int32_t>(in.u32(dib + 8));
    bpp = in.u16(dib + 14);
    compression = in.u32(dib + 16);
    colours = in.u32(dib + 32);
    if (compression == 3 || compression == 6) {
      have_masks = true;
      // The masks start at offset 40 whether they follow a 40-byte header or lie inside a longer
      // one. The fourth, for alpha, is read only with compression 6 or a header of at least 56
      // bytes.
      const int n = compression == 6 || header >= 56 ? 4 : 3;
      for (int i = 0; i < n; ++i)
        masks[i] = in.u32(dib + 40 + 4 * i);
    }
  } else {
    throw fail("unsupported header size " + std::to_string(header));
  }
  // A negative height marks rows stored top first. Negating is done in 64 bits, so even the lowest
  // 32-bit value has a positive counterpart.
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (icon) height /= 2;
  // Tested after the icon halving, so an icon with a stored height of 1 is refused too.
  if (width <= 0 || height <= 0) throw fail("empty image");
  if (compression != 0 && compression != 1 && compression != 2 && compression != 3 &&
      compression != 6) {
    throw fail("compression " + std::to_string(compression) + " is not supported");
  }
  if ((compression == 1 && bpp != 8) || (compression == 2 && bpp != 4) ||
      (have_masks && bpp != 16 && bpp != 32) ||
      (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
    throw fail("unsupported bit depth " + std::to_string(bpp));
  }
  budget.check_dimensions(width, height);

  // Only a 40-byte header has its masks outside itself. In a BMP with three masks the palette
  // position is 14 + 40 + 12 = 66.
  std::size_t palette_at =
      dib + header + (have_masks && header == 40 ? (compression == 6 ? 16 : 12) : 0);
  std::vector<std::uint8_t> palette; // RGB triples
  if (bpp <= 8) {
    // Zero colours means the full palette for the depth, and a larger count is cut to it, so n
    // never exceeds 256.
    std::uint32_t n = colours == 0 || colours > (1u << bpp) ? (1u << bpp) : colours;
    palette.resize(std::size_t(n) * 3);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t at = palette_at + i * palette_entry;
      // Entries are stored blue, green, red and are turned round here.
      palette[i * 3] = in.u8(at + 2), palette[i * 3 + 1] = in.u8(at + 1),
                  palette[i * 3 + 2] = in.u8(at);
    }
    // Zero stands for "right after the palette"; decode_ico passes it, and decode_bmp refuses a
    // zero offset.
    if (pixel_at == 0) pixel_at = palette_at + std::size_t(n) * palette_entry;
  } else if (pixel_at == 0) {
    pixel_at = palette_at;
  }

  if (!have_masks) {
    if (bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (bpp == 32 || bpp == 24) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  // Icons keep their alpha in the fourth byte even without masks.
  if (icon && bpp == 32 && masks[3] == 0) masks[3] = 0xFF000000;
  const Field fr = field_of(masks[0]), fg = field_of(masks[1]), fb = field_of(masks[2]),
              fa = field_of(bpp == 16 || bpp == 32 ? masks[3] : 0);
  // Icons need an alpha channel at any depth, because the AND mask is written into it.
  const bool alpha = icon || fa.mask != 0;

  const std::uint64_t w = width, h = height;
  // Rows are padded to four bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
  const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
  if (pixel_at > data.size()) throw fail("truncated file");
  const Bytes pixels = data.subspan(pixel_at);
  // The uncompressed loop reads rows without further checks and relies on this. RLE length is
  // unknown in advance, so there byte() checks each read.
  if (compression != 1 && compression != 2 && pixels.size() < stride * h) {
    throw fail("truncated image data");
  }
  budget.reserve_pixels(w, h, alpha ? 4 : 3);
  const DecodeGate::Pass pass = enter_decode_gate(w, h, alpha ? 4 : 3);
  DecodedImage img = make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const int c = alpha ? 4 : 3;
  auto put_index = [&](std::uint64_t x, std::uint64_t row, unsigned idx) {
    std::uint64_t y = top_down ? row : h - 1 - row;
    std::uint8_t* d = img.samples8.data() + (y * w + x) * c;
    // An index beyond the palette leaves the colour as make_image set it.
    if (idx * 3 + 2 < palette.size()) std::memcpy(d, &palette[idx * 3], 3);
    if (alpha) d[3] = 255;
  };

  if (compression == 1 || compression == 2) {
    std::size_t i = 0;
    std::uint64_t x = 0, row = 0;
    auto byte = [&]() -> std::uint8_t {
      if (i >= pixels.size()) throw fail("truncated RLE data");
      return pixels[i++];
    };
    while (row < h) {
      unsigned count = byte(), value = byte();
      if (count > 0) {
        for (unsigned k = 0; k < count && x < w; ++k, ++x) {
          // RLE4 alternates the two halves of the byte: count 5 with value 0x12 gives 1, 2, 1, 2,
          // 1.
          put_index(x, row, compression == 1 ? value : (k % 2 == 0 ? value >> 4 : value & 15));
        }
      } else if (value == 0) {
        // Only this escape or a delta moves to another row; a run that reaches the right edge is
        // clipped, not wrapped.
        x = 0, ++row;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        x += byte();
        row += byte();
      } else {
        unsigned b = 0;
        for (unsigned k = 0; k < value; ++k) {
          unsigned idx;
          if (compression == 1) {
            idx = byte();
          } else {
            if (k % 2 == 0) b = byte();
            idx = k % 2 == 0 ? b >> 4 : b & 15;
          }
          // Pixels past the right edge are dropped, but their bytes are still consumed so the next
          // code is read from the right place.
          if (x < w) put_index(x++, row, idx);
        }
        // Literal runs are padded to an even byte count: 5 indices in RLE4 use 3 bytes, so one
        // more is skipped.
        std::size_t used = compression == 1 ? value : (value + 1) / 2;
        if (used % 2 == 1) byte();
      }
    }
  } else {
    for (std::uint64_t row = 0; row < h; ++row) {
      const std::uint8_t* s = pixels.data() + row * stride;
      for (std::uint64_t x = 0; x < w; ++x) {
        if (bpp <= 8) {
          std::uint64_t bit = x * bpp;
          // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit 12, the
          // low half of byte 1.
          unsigned idx = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          put_index(x, row, idx);
          continue;
        }
        std::uint32_t px = 0;
        for (std::uint32_t k = 0; k < bpp / 8; ++k)
          px |= std::uint32_t(s[x * (bpp / 8) + k]) << (8 * k);
        std::uint64_t y = top_down ? row : h - 1 - row;
        std::uint8_t* d = img.samples8.data() + (y * w + x) * c;
        d[0] = fr.get(px, 0), d[1] = fg.get(px, 0), d[2] = fb.get(px, 0);
        if (alpha) d[3] = fa.get(px, 255);
      }
    }
  }

  if (icon && bpp < 32) {
    // The AND mask: one bit per pixel, set where the icon is transparent.
    const std::uint64_t mask_stride = (w + 31) / 32 * 4;
    const std::uint64_t mask_at = stride * h;
    // The mask follows the colour rows. When it is not there in full, the alpha already written
    // stays.
    if (compression == 0 && pixels.size() >= mask_at + mask_stride * h) {
      for (std::uint64_t row = 0; row < h; ++row) {
        const std::uint8_t* s = pixels.data() + mask_at + row * mask_stride;
        std::uint64_t y = top_down ? row : h - 1 - row;
        for (std::uint64_t x = 0; x < w; ++x) {
          if ((s[x / 8] >> (7 - x % 8)) & 1) img.samples8[(y * w + x) * 4 + 3] = 0;
        }
      }
    }
  }
  return img;
}

} // namespace

DecodedImage decode_bmp(Bytes data, DecodeBudget& budget) {
  Cursor in{data, "bmp"};
  std::uint32_t offset = in.u32(10);
  if (offset == 0) throw DecodeError("bmp: invalid pixel data offset");
  return decode_dib(data, 14, offset, false, budget);
}

DecodedImage decode_ico(Bytes data, DecodeBudget& budget) {
  Cursor in{data, "ico"};
  const unsigned count = in.u16(4);
  if (count == 0) throw DecodeError("ico: no images in the file");
  unsigned best = 0;
  std::uint64_t best_score = 0;
  for (unsigned i = 0; i < count; ++i) {
    std::size_t e = 6 + std::size_t(i) * 16;
    // A stored size of 0 means 256, which does not fit in the byte.
    std::uint64_t w = in.u8(e) == 0 ? 256 : in.u8(e), h = in.u8(e + 1) == 0 ? 256 : in.u8(e + 1);
    // Area decides first and bit depth breaks ties; the cap at 255 keeps depth out of the area
    // bits. 48×48 at 8 bits scores 589832, ahead of 32×32 at 32 bits with 262176.
    std::uint64_t score = (w * h) << 8 | std::min<unsigned>(in.u16(e + 6), 255);
    if (score > best_score) best = i, best_score = score;
  }
  std::size_t e = 6 + std::size_t(best) * 16;
  std::uint64_t size = in.u32(e + 8), offset = in.u32(e + 12);
  // Testing offset first keeps the subtraction from wrapping below zero.
  if (offset > data.size() || size > data.size() - offset) throw DecodeError("ico: truncated file");
  Bytes entry = data.subspan(offset, size);
  if (entry.size() >= 8 && std::memcmp(entry.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    return decode_png(entry, budget);
  }
  return decode_dib(entry, 0, 0, true, budget);
}

} // namespace lumora::imaging::detail
