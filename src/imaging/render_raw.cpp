// Camera raw through LibRaw: developed to 8-bit sRGB, half size when half
// still covers the wanted size, never rotated (the caller applies EXIF).
#include <cstring>
#include <memory>

#include <libraw/libraw.h>

#include "imaging/decode_gate.hpp"
#include "imaging/render.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging::detail {
namespace {

// An unsupported format or broken data is the file's own: refused for good.
[[noreturn]] void fail(int code) {
  const std::string text = std::string("libraw: ") + libraw_strerror(code);
  if (code == LIBRAW_FILE_UNSUPPORTED || code == LIBRAW_DATA_ERROR) throw RenderRefused(text);
  throw RenderError(text);
}

} // namespace

DecodedImage render_raw(const std::filesystem::path& source, std::uint32_t max_dim) {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  libraw_output_params_t& params = raw->imgdata.params;
  params.user_flip = 0;
  params.output_bps = 8;
  params.output_color = 1; // sRGB
  params.gamm[0] = 1 / 2.4;
  params.gamm[1] = 12.92;
  params.use_camera_wb = 1;
  params.max_raw_memory_mb = static_cast<unsigned>(kRenderMaxBytes >> 20);

  // LibRaw opens by name: it is handed the descriptor the shared open checked.
  const UniqueFd fd = open_source<RenderError>(source);
  if (int rc = raw->open_file(descriptor_path(fd.get()).c_str()); rc != LIBRAW_SUCCESS)
    fail(rc);
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (sizes.width == 0 || sizes.height == 0) throw RenderRefused("libraw: no image");
  if (sizes.raw_width > kRenderMaxSide || sizes.raw_height > kRenderMaxSide) {
    throw RenderError("libraw: image is over the render size limit");
  }
  // Half size skips demosaicing: four times less work, and plenty for previews.
  const unsigned long_side = std::max<unsigned>(sizes.width, sizes.height);
  params.half_size = long_side / 2 >= max_dim ? 1 : 0;
  // The raw samples, LibRaw's four-channel working image and the 8-bit result.
  const DecodeGate::Pass pass =
      enter_decode_gate(sizes.raw_width, sizes.raw_height, params.half_size ? 2 + 3 : 2 + 8 + 3);

  if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) fail(rc);
  if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS) fail(rc);
  int rc = LIBRAW_SUCCESS;
  std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> img(
      raw->dcraw_make_mem_image(&rc), LibRaw::dcraw_clear_mem);
  if (!img) fail(rc);
  if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 ||
      (img->colors != 3 && img->colors != 1)) {
    throw RenderError("libraw: unexpected output layout");
  }
  DecodedImage out;
  out.width = img->width;
  out.height = img->height;
  out.layout = img->colors == 3 ? PixelLayout::Rgb8 : PixelLayout::Grey8;
  out.samples8.assign(img->data, img->data + std::size_t(img->width) * img->height * img->colors);
  return out;
}

} // namespace lumora::imaging::detail
