// TIFF through libtiff's RGBA interface, pixels in stored order (the
// Orientation tag is applied by the caller, like any EXIF orientation).
#include <cstdarg>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

// The in-memory file that libtiff reads through the callbacks, and also the place where on_error
// leaves its text. It must outlive the TIFF handle.
struct TiffInput {
  Bytes data;
  toff_t pos = 0;
  std::string error;
};

tmsize_t on_read(thandle_t h, void* out, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  // A seek may leave pos beyond the end, and this test keeps the subtraction below from wrapping.
  // Near the end fewer than n bytes are returned.
  if (n <= 0 || in->pos >= in->data.size()) return 0;
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->data.size() - in->pos);
  std::memcpy(out, in->data.data() + in->pos, take);
  in->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  toff_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->data.size() : 0;
  // Refuses a sum that would not fit in 64 bits. A position past the end is accepted.
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  in->pos = base + off;
  return in->pos;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffInput*>(h)->data.size(); }
// Zero means the data cannot be mapped, so libtiff fetches it through on_read.
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* in = static_cast<TiffInput*>(user);
  // Keeps the first message only, so that follow-up errors do not hide the cause.
  if (in->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    in->error = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  // Nonzero tells libtiff that the message is handled and its global handler is not to be called.
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

// Opens the bytes through the callbacks, lets libtiff convert the picture to a 32-bit RGBA raster,
// then narrows that to grey or RGB, with or without alpha. Declaration order matters: guard is
// destroyed before tif, and tif before input.
DecodedImage decode_tiff(Bytes data, DecodeBudget& budget) {
  TiffInput input{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(),
                                                                        TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &input);
  // Caps any single allocation by libtiff at 268435456 bytes, since its internal buffers are not
  // charged to the budget here.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), 256 << 20);
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(
      TIFFClientOpenExt("image", "rm", &input, on_read, on_write, on_seek, on_close, on_size,
                        on_map, on_unmap, opts.get()),
      TIFFClose);
  auto error = [&](const char* fallback) {
    return DecodeError("tiff: " + (input.error.empty() ? std::string(fallback) : input.error));
  };
  if (!tif) throw error("cannot read the file");
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), emsg)) throw DecodeError(std::string("tiff: ") + emsg);
  TIFFRGBAImage img{};
  // The 0 asks libtiff to carry on after read errors where it can.
  if (!TIFFRGBAImageBegin(&img, tif.get(), 0, emsg))
    throw DecodeError(std::string("tiff: ") + emsg);
  std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> guard(&img, TIFFRGBAImageEnd);
  // With requested and actual orientation equal, libtiff flips nothing, and the raster starts with
  // the first stored row.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  const std::uint32_t w = img.width, h = img.height;
  if (w == 0 || h == 0) throw DecodeError("tiff: empty image");
  const bool alpha = img.alpha != 0;
  // At most two samples means grey plus an optional extra one; anything else goes out as colour.
  const bool grey =
      (img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE) &&
      img.samplesperpixel <= 2;
  const PixelLayout layout = grey ? (alpha ? PixelLayout::GreyAlpha8 : PixelLayout::Grey8)
                                  : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  budget.reserve_pixels(w, h, 4);
  budget.reserve_pixels(w, h, channels_of(layout));
  const DecodeGate::Pass pass = enter_decode_gate(w, h, 4 + channels_of(layout));
  std::vector<std::uint32_t> raster(std::size_t(w) * h);
  if (!TIFFRGBAImageGet(&img, raster.data(), w, h)) throw error("corrupt image data");

  DecodedImage out = make_image(w, h, layout);
  const int c = channels_of(layout);
  for (std::size_t p = 0; p < raster.size(); ++p) {
    std::uint32_t v = raster[p];
    unsigned rgba[4] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v)};
    // The RGBA interface hands back premultiplied colour.
    if (alpha && rgba[3] != 0 && rgba[3] != 255) {
      for (int k = 0; k < 3; ++k)
        rgba[k] = std::min(255u, (rgba[k] * 255 + rgba[3] / 2) / rgba[3]);
    }
    std::uint8_t* d = out.samples8.data() + p * c;
    if (grey) {
      d[0] = static_cast<std::uint8_t>(rgba[0]);
      if (alpha) d[1] = static_cast<std::uint8_t>(rgba[3]);
    } else {
      for (int k = 0; k < c; ++k)
        d[k] = static_cast<std::uint8_t>(rgba[k]);
    }
  }
  return out;
}

} // namespace lumora::imaging::detail
