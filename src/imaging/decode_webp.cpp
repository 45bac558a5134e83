/*
 * Decodes a still WebP image with libwebp: the feature probe supplies size and alpha, these set
 * the budget charge, the gate cost and the layout, and the pixels are then written straight into
 * the new image.
 */
#include <webp/decode.h>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {

DecodedImage decode_webp(Bytes data, DecodeBudget& budget) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) {
    throw DecodeError(status == VP8_STATUS_NOT_ENOUGH_DATA ? "webp: truncated file"
                                                           : "webp: invalid or corrupt file");
  }
  if (features.has_animation) throw DecodeError("webp: animated images are not supported");
  const bool alpha = features.has_alpha != 0;
  const int channels = alpha ? 4 : 3;
  budget.reserve_pixels(features.width, features.height, channels);
  // libwebp's working rows and, for lossless files, its ARGB copy of the picture.
  budget.reserve_pixels(features.width, features.height, 4);
  // Counts both charges above: an RGB picture weighs 3 + 4 = 7 bytes per pixel.
  const DecodeGate::Pass pass = enter_decode_gate(features.width, features.height, channels + 4);
  DecodedImage img =
      make_image(features.width, features.height, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  // Rows are packed without padding, so 100 RGB pixels take 300 bytes.
  const int stride = features.width * channels;
  std::uint8_t* ok = alpha ? WebPDecodeRGBAInto(data.data(), data.size(), img.samples8.data(),
                                                img.samples8.size(), stride)
                           : WebPDecodeRGBInto(data.data(), data.size(), img.samples8.data(),
                                               img.samples8.size(), stride);
  // The probe looks at the headers only, so damage in the pixel data first shows here as a null
  // result.
  if (ok == nullptr) throw DecodeError("webp: invalid or corrupt image data");
  return img;
}

} // namespace lumora::imaging::detail
