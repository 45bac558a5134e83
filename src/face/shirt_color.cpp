/*
 * Finds the shirt colour of a whole image or of a small square around a point; the point version
 * copies its square into an image of its own and then takes the whole-image path.
 */
#include "face/shirt_color.hpp"

#include <algorithm>
#include <cmath>

namespace lumora::face {

std::optional<std::uint32_t> dominant_shirt_color(const imaging::Rgb8Image& image) {
  return dominant_kit_color(image.pixels.data(), image.width, image.height,
                            static_cast<std::size_t>(image.width) * 3);
}

PatchBounds kit_sample_patch(std::uint32_t width, std::uint32_t height, double x_frac,
                             double y_frac) {
  const std::int64_t w = width, h = height;
  // For 4000 × 3000 this is 3000 / 40 = 75, a 150-pixel square; for 200 × 100 the quotient 2 is
  // raised to 8.
  const std::int64_t half = std::max<std::int64_t>(std::min(w, h) / 40, 8);
  // NaN compares false everywhere: it lands on 0 like a click before the edge.
  const auto clamp01 = [](double v) { return v > 0 ? std::min(v, 1.0) : 0.0; };
  // A fraction of 1 gives cx = w, one past the last column; the patch still holds the last half
  // columns, because only its exclusive end is cut.
  const auto cx = static_cast<std::int64_t>(std::trunc(clamp01(x_frac) * static_cast<double>(w)));
  const auto cy = static_cast<std::int64_t>(std::trunc(clamp01(y_frac) * static_cast<double>(h)));
  PatchBounds b;
  b.x0 = static_cast<std::uint32_t>(std::max<std::int64_t>(cx - half, 0));
  b.x1 = static_cast<std::uint32_t>(std::min(cx + half, w));
  b.y0 = static_cast<std::uint32_t>(std::max<std::int64_t>(cy - half, 0));
  b.y1 = static_cast<std::uint32_t>(std::min(cy + half, h));
  return b;
}

std::optional<std::uint32_t> kit_color_at(const imaging::Rgb8Image& image, double x_frac,
                                          double y_frac) {
  PatchBounds b = kit_sample_patch(image.width, image.height, x_frac, y_frac);
  imaging::Rgb8Image patch;
  patch.width = b.x1 - b.x0;
  patch.height = b.y1 - b.y0;
  patch.pixels.reserve(static_cast<std::size_t>(patch.width) * patch.height * 3);
  for (std::uint32_t y = b.y0; y < b.y1; ++y) {
    // Rows are tightly packed, three bytes per pixel, so the row stride is the image width × 3.
    const auto* row = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + b.x0) * 3;
    patch.pixels.insert(patch.pixels.end(), row, row + static_cast<std::size_t>(patch.width) * 3);
  }
  return dominant_shirt_color(patch);
}

} // namespace lumora::face
