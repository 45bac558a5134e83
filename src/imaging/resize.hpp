#pragma once
// Shrinking by separable convolution: Lanczos3 (support 3) for thumbnail
// sizes, bilinear (support 1) for large previews.
#include <cstdint>
#include <optional>

#include "imaging/decode.hpp"

namespace lumora::imaging {

enum class ResizeFilter { Lanczos3, Bilinear };

// The size that fits max_dim: f = min(max/w, max/h) in float, each side
// truncate(f × side) and at least 1. The image's own size when it already fits.
struct FitSize {
  std::uint32_t width;
  std::uint32_t height;
};
FitSize fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dim);

// A copy when max_dim is at least the longer side.
Rgb8Image resize_rgb8(const Rgb8Image& image, std::uint32_t max_dim, ResizeFilter filter);

// Resamples the whole image onto exactly width × height.
Rgb8Image resample_rgb8(const Rgb8Image& image, std::uint32_t width, std::uint32_t height,
                        ResizeFilter filter);

// Resamples any layout onto exactly width × height, keeping the layout (depth
// and alpha). Colour is filtered premultiplied by alpha, so fully transparent
// pixels lend no colour to their neighbours.
DecodedImage resample_image(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                            ResizeFilter filter);

// None when the image already fits; otherwise the plainly converted image
// (alpha dropped, not composited) shrunk with Lanczos3 up to 1024 and
// bilinear above.
std::optional<Rgb8Image> fit_to_max_dim(const DecodedImage& image, std::uint32_t max_dim);

} // namespace lumora::imaging
