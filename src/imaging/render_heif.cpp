// HEIF for the renderer: pixels as coded, without the file's rotation and
// mirror, because the caller applies the EXIF orientation itself.
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "exif/heif_fd_reader.hpp"
#include "imaging/decode_gate.hpp"
#include "imaging/render.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging::detail {

// The wanted size is not used: the picture is decoded in full, and system_render_preview shrinks
// it afterwards.
DecodedImage render_heif_stored(const std::filesystem::path& source, std::uint32_t) {
  // Copies the message into the exception, since libheif keeps ownership of the text; a null
  // message gets a stand-by wording.
  auto fail = [](const heif_error& err) {
    return RenderError(std::string("libheif: ") + (err.message ? err.message : "unknown error"));
  };
  struct stat info {};
  const UniqueFd fd = open_source<RenderError>(source, &info);
  // The descriptor, the reader and the context are declared in this order so that they are
  // destroyed in reverse: libheif can still fetch data through the reader while it decodes.
  exif::HeifFdReader reader(fd.get(), static_cast<std::uint64_t>(info.st_size));
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(),
                                                                  heif_context_free);
  if (!ctx) throw RenderError("libheif: out of memory");
  heif_error err = reader.read_into(ctx.get());
  if (err.code != heif_error_Ok) throw fail(err);
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok) throw fail(err);
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
      raw_handle, heif_image_handle_release);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int channels = alpha ? 4 : 3;
  // A negative size would turn into a huge unsigned number, so it is raised to 0 first.
  const std::uint64_t w = std::max(0, heif_image_handle_get_width(handle.get()));
  const std::uint64_t h = std::max(0, heif_image_handle_get_height(handle.get()));
  // The factor 2 stands for libheif's decoded image and our copy, which exist at the same time. An
  // RGB picture of 8000x6000 counts as 288000000 bytes and passes; RGBA at 12000x12000 counts as
  // 1152000000 and is refused.
  if (w > kRenderMaxSide || h > kRenderMaxSide || w * h * channels * 2 > kRenderMaxBytes) {
    throw RenderError("libheif: image is over the render limits");
  }
  const DecodeGate::Pass pass = enter_decode_gate(w, h, 2 * channels);
  std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
      heif_decoding_options_alloc(), heif_decoding_options_free);
  // Leaves out the file's own rotation and mirroring; otherwise the caller's EXIF orientation
  // would turn the picture a second time.
  options->ignore_transformations = 1;
  heif_image* raw_image = nullptr;
  err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
  if (err.code != heif_error_Ok) throw fail(err);
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // Measured on the decoded image and not taken from the handle, whose size has the
  // transformations applied: after a quarter turn the two have their sides swapped.
  const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || iw <= 0 || ih <= 0 || stride < iw * channels) {
    throw RenderError("libheif: no interleaved RGB plane");
  }
  DecodedImage out{
      std::uint32_t(iw), std::uint32_t(ih), alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, {}, {}};
  const std::size_t row = std::size_t(iw) * channels;
  out.samples8.resize(row * ih);
  // Copied row by row because libheif may pad its rows. With 100 RGB pixels a row holds 300 bytes,
  // and a stride of 320 would shear the picture if the plane were copied in one piece.
  for (int y = 0; y < ih; ++y)
    std::memcpy(out.samples8.data() + y * row, plane + std::size_t(y) * stride, row);
  return out;
}

} // namespace lumora::imaging::detail
