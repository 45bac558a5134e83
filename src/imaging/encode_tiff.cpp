/*
 * Encodes a DecodedImage as a deflate-compressed TIFF in memory. encode_tiff sets the tags, writes
 * the rows one by one and then the directory, while libtiff reaches the TiffOutput buffer through
 * the read, write and seek callbacks. Messages from libtiff are collected in the same object and
 * end up in the ImageEncodeError.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "imaging/image_encode.hpp"

namespace lumora::imaging {
namespace {

// Acts as a growable file: data is its content and pos the place of the next read or write.
struct TiffOutput {
  std::vector<std::uint8_t> data;
  toff_t pos = 0;
  std::string error;
};

tmsize_t on_read(thandle_t h, void* out, tmsize_t n) {
  auto* o = static_cast<TiffOutput*>(h);
  if (n <= 0 || o->pos >= o->data.size()) return 0;
  const std::size_t take = std::min<std::size_t>(std::size_t(n), o->data.size() - o->pos);
  std::memcpy(out, o->data.data() + o->pos, take);
  o->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t on_write(thandle_t h, void* in, tmsize_t n) {
  auto* o = static_cast<TiffOutput*>(h);
  if (n <= 0) return 0;
  const std::size_t end = o->pos + std::size_t(n);
  // Writes inside the existing data overwrite it, which libtiff needs for filling in offsets
  // later. A write past the end zero-fills the gap: with 4 bytes held, pos 10 and n 2, the size
  // becomes 12 and bytes 4 to 9 are zero.
  if (end > o->data.size()) o->data.resize(end);
  std::memcpy(o->data.data() + o->pos, in, std::size_t(n));
  o->pos = end;
  return n;
}
toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* o = static_cast<TiffOutput*>(h);
  const toff_t base = whence == SEEK_CUR ? o->pos : whence == SEEK_END ? o->data.size() : 0;
  // Moving past the end does not enlarge the data; only a write does.
  o->pos = base + off;
  return o->pos;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffOutput*>(h)->data.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* o = static_cast<TiffOutput*>(user);
  // Later messages are dropped, so the exception names the first failure.
  if (o->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    o->error = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

std::vector<std::uint8_t> encode_tiff(const DecodedImage& image) {
  const int channels = channels_of(image.layout);
  const bool wide = is_16_bit(image.layout);
  const std::size_t row_samples = std::size_t(image.width) * channels;
  const std::size_t have = wide ? image.samples16.size() : image.samples8.size();
  // Each row is addressed by its offset into the samples, so the count must match exactly; an
  // 8-bit image whose samples8 is empty is refused here too.
  if (image.width == 0 || image.height == 0 || have != row_samples * image.height)
    throw ImageEncodeError("tiff: image has no pixels");
  TiffOutput output;
  output.data.reserve(std::size_t(4) << 20);
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(),
                                                                        TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &output);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &output);
  auto fail = [&](const char* fallback) {
    return ImageEncodeError("tiff: " +
                            (output.error.empty() ? std::string(fallback) : output.error));
  };
  {
    // The handle lives in its own block so that TIFFClose has run, with any last writes and
    // errors, before the result is examined and moved out.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(
        TIFFClientOpenExt("image", "w", &output, on_read, on_write, on_seek, on_close, on_size,
                          on_map, on_unmap, opts.get()),
        TIFFClose);
    if (!tif) throw fail("cannot start libtiff");
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One or two channels are grey with 0 as black; three or four are RGB.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the compression codec, so the compression has to be set first.
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (has_alpha(image.layout)) {
      // Declares the last channel as alpha that has not been multiplied into the colours.
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // The default strip size is worked out from the width, sample count and depth, so those tags
    // must be set by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    for (std::uint32_t y = 0; y < image.height; ++y) {
      void* row = wide ? static_cast<void*>(
                             const_cast<std::uint16_t*>(image.samples16.data() + y * row_samples))
                       : static_cast<void*>(
                             const_cast<std::uint8_t*>(image.samples8.data() + y * row_samples));
      if (TIFFWriteScanline(t, row, y, 0) < 0) throw fail("cannot write a row");
    }
    if (!TIFFWriteDirectory(t)) throw fail("cannot write the directory");
  }
  // Catches errors that no call above returned, including those from closing. The fallback text is
  // empty because a message is known to exist here.
  if (!output.error.empty()) throw fail("");
  return std::move(output.data);
}

} // namespace lumora::imaging
