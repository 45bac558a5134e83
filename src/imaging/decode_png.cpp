/*
 * Decodes PNG bytes held in memory into a DecodedImage through libpng. decode_png owns whatever
 * needs cleaning up, while read_png makes the libpng calls that can jump. An error is stored as
 * text in PngState, lands back at read_png's setjmp and comes out as a false result, which
 * decode_png turns into a DecodeError. The header is read first, then budget and gate are asked,
 * and only then is pixel memory taken.
 */
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

struct PngState {
  Bytes data;
  std::size_t pos = 0;
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  // pos grows only after this check, so it cannot pass the size and the subtraction cannot wrap.
  // With 100 bytes, pos 96 and n 8, 4 < 8 ends the decode, as png_error does not return.
  if (st->data.size() - st->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, st->data.data() + st->pos, n);
  st->pos += n;
}

// libpng reports errors by longjmp: nothing in this frame may need a destructor,
// so the image and row table live in the caller.
bool read_png(png_structp png, png_infop info, DecodeBudget& budget, DecodedImage& out,
              std::vector<png_bytep>& rows, DecodeGate::Pass& pass) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The error pointer is the caller's PngState, so on_read works on the same object as on_error.
  png_set_read_fn(png, png_get_error_ptr(png), on_read);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  // Palettes become RGB, greys under 8 bits become 8 and a tRNS chunk becomes alpha, so samples
  // end up 8 or 16 bits wide.
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // Must precede the queries below, which then describe the transformed rows: a palette image with
  // tRNS counts as 4 channels.
  png_read_update_info(png, info);
  int channels = png_get_channels(png, info);
  bool wide = png_get_bit_depth(png, info) == 16;
  static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8,
                                       PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16,
                                        PixelLayout::Rgb16, PixelLayout::Rgba16};
  if (channels < 1 || channels > 4) png_error(png, "unsupported channel count");
  budget.reserve_pixels(width, height, std::uint64_t(channels) * (wide ? 2 : 1));
  budget.reserve(std::uint64_t(height) * sizeof(png_bytep));
  // 16-bit pixels are copied to 8-bit for every rendition while they are still held.
  pass = enter_decode_gate(width, height, std::uint64_t(channels) * (wide ? 2 + 1 : 1));
  out = make_image(width, height, wide ? k16[channels - 1] : k8[channels - 1]);
  rows.resize(height);
  const std::size_t stride = std::size_t(width) * channels * (wide ? 2 : 1);
  auto* base = wide ? reinterpret_cast<std::uint8_t*>(out.samples16.data()) : out.samples8.data();
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = base + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

} // namespace

DecodedImage decode_png(Bytes data, DecodeBudget& budget) {
  PngState st{data};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
  if (png == nullptr) throw DecodeError("png: cannot start the decoder");
  png_infop info = png_create_info_struct(png);
  DecodedImage out;
  std::vector<png_bytep> rows;
  DecodeGate::Pass pass; // here, since read_png's frame is left by longjmp
  bool ok = false;
  // C++ exceptions from the budget, the gate or an allocation arrive here, and libpng's structures
  // have to be freed before they travel on.
  try {
    ok = info != nullptr && read_png(png, info, budget, out, rows, pass);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) throw DecodeError(std::string("png: ") + st.message);
  return out;
}

} // namespace lumora::imaging::detail
