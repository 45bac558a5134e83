/*
 * Encodes a DecodedImage as a non-interlaced PNG in memory. encode_png checks the sample count and
 * builds the row table, then write_png drives libpng, whose output callback appends to PngSink. A
 * libpng failure leaves its text in the sink and jumps back into write_png, which frees libpng's
 * structures and returns false for encode_png to throw.
 */
#include <cstring>

#include <png.h>

#include "imaging/image_encode.hpp"

namespace lumora::imaging {
namespace {

// Owned by encode_png, outside the frame that libpng jumps into, so the bytes and the message
// survive a failure.
struct PngSink {
  std::vector<std::uint8_t> out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out.insert(sink->out.end(), data, data + n);
}
void on_flush(png_structp) {}
[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->error.empty()) sink->error = text ? text : "libpng failed";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

int colour_type(PixelLayout layout) {
  switch (channels_of(layout)) {
  case 1: return PNG_COLOR_TYPE_GRAY;
  case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
  case 3: return PNG_COLOR_TYPE_RGB;
  default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

// libpng longjmps out of failures: nothing here may own memory on the stack.
bool write_png(PngSink& sink, const DecodedImage& image, std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Set once both structures exist, so this one branch can free them for any later failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  const bool wide = is_16_bit(image.layout);
  png_set_IHDR(png, info, image.width, image.height, wide ? 16 : 8, colour_type(image.layout),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  // Has to follow png_write_info and precede the rows; PNG stores 16-bit samples high byte first.
  if (wide) png_set_swap(png); // our samples are native (little-endian) words
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

std::vector<std::uint8_t> encode_png(const DecodedImage& image) {
  const std::size_t row_samples = std::size_t(image.width) * channels_of(image.layout);
  const bool wide = is_16_bit(image.layout);
  const std::size_t have = wide ? image.samples16.size() : image.samples8.size();
  // The row pointers rely on this exact count: 100 x 50 RGB needs 15000 samples.
  if (image.width == 0 || image.height == 0 || have != row_samples * image.height)
    throw ImageEncodeError("png: image has no pixels");
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = wide ? reinterpret_cast<png_bytep>(
                         const_cast<std::uint16_t*>(image.samples16.data() + y * row_samples))
                   : const_cast<png_bytep>(image.samples8.data() + y * row_samples);
  PngSink sink;
  sink.out.reserve(std::size_t(4) << 20);
  if (!write_png(sink, image, rows))
    throw ImageEncodeError("png: " + (sink.error.empty() ? "cannot start libpng" : sink.error));
  // The move is spelled out because returning a member of a local would otherwise copy it.
  return std::move(sink.out);
}

} // namespace lumora::imaging
