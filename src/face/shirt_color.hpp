#pragma once
// The colour of a shirt in a patch of a photo: the most frequent colour among
// the pixels that do not look like skin.
#include <cstdint>
#include <optional>

#include "face/color_rules.hpp"
#include "imaging/decode.hpp"

namespace lumora::face {

// Packed 0xRRGGBB, the centre of the winning 16-level bin (each channel
// level × 16 + 8); none for an empty image or one that is all skin.
std::optional<std::uint32_t> dominant_shirt_color(const imaging::Rgb8Image& image);

// The square around a tapped point (fractions of the width and height,
// clamped to 0..1), cut at the image's edges: 2 × max(short side / 40, 8)
// pixels on a side. Ends are exclusive.
struct PatchBounds {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
PatchBounds kit_sample_patch(std::uint32_t width, std::uint32_t height, double x_frac,
                             double y_frac);

// The shirt colour of the patch around a point of a non-empty image.
std::optional<std::uint32_t> kit_color_at(const imaging::Rgb8Image& image, double x_frac,
                                          double y_frac);

} // namespace lumora::face
