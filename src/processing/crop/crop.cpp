// Straightening about the centre, then the cut.
#include "processing/crop/crop.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumora::processing::crop {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;

// A value that is not a number counts as the full frame's.
double finite_or(float v, double neutral) { return std::isfinite(v) ? double(v) : neutral; }

// Pixel rectangle inside the source image. cut_of keeps x0 + width within the image width and y0 +
// height within its height; width or height is 0 only when x0 or y0 sits exactly on the far
// border.
struct Cut {
  std::size_t x0, y0, width, height;
};

// A 1000 pixel wide photo with crop_x 0.75 and crop_w 0.5 starts at 750 and wants 500 columns, but
// only 250 remain, so the width becomes 250. An overhanging crop is shortened, not shifted.
Cut cut_of(std::uint32_t w, std::uint32_t h, const CropInput& crop) {
  // Positions are cut down to a whole pixel while extents round half up: on a side of 101, the
  // fraction 0.5 gives position 50 but extent 51.
  auto edge = [](float v, std::uint32_t side) {
    return static_cast<std::size_t>(std::clamp(finite_or(v, 0.0), 0.0, 1.0) * side);
  };
  auto extent = [](float v, std::uint32_t side) {
    // The not-a-number test comes before the clamp, because std::clamp would hand NaN on and its
    // conversion to an integer is undefined.
    const double f = std::clamp(finite_or(v, 1.0), 0.001, 1.0);
    return std::max<std::size_t>(static_cast<std::size_t>(std::floor(f * side + 0.5)), 1);
  };
  // At least one pixel is kept while there is room. The outer min lets a room of 0 win over that
  // minimum, which is how an empty cut arises.
  auto keep = [](std::size_t at, std::size_t want, std::uint32_t side) {
    const std::size_t room = at < side ? side - at : 0;
    return std::min(std::max<std::size_t>(std::min(room, want), 1), room);
  };
  Cut c{};
  c.x0 = std::min<std::size_t>(edge(crop.crop_x, w), w);
  c.y0 = std::min<std::size_t>(edge(crop.crop_y, h), h);
  c.width = keep(c.x0, extent(crop.crop_w, w), w);
  c.height = keep(c.y0, extent(crop.crop_h, h), h);
  return c;
}

// Copies row by row from interleaved samples; w is the source's row length in pixels. With w 4, 3
// channels and a cut starting at column 1, row 2, the first sample read is (2 * 4 + 1) * 3 = 27.
// Nothing is checked here: the cut must lie inside the source.
template <typename T>
std::vector<T> cut_samples(const std::vector<T>& src, std::size_t w, int channels, const Cut& c) {
  const std::size_t ch = static_cast<std::size_t>(channels);
  std::vector<T> out(c.width * c.height * ch);
  for (std::size_t y = 0; y < c.height; ++y)
    std::copy_n(src.data() + ((c.y0 + y) * w + c.x0) * ch, c.width * ch,
                out.data() + y * c.width * ch);
  return out;
}

DecodedImage cut(DecodedImage image, const Cut& c) {
  if (c.x0 == 0 && c.y0 == 0 && c.width == image.width && c.height == image.height) return image;
  const int channels = imaging::channels_of(image.layout);
  DecodedImage out{static_cast<std::uint32_t>(c.width),
                   static_cast<std::uint32_t>(c.height),
                   image.layout,
                   {},
                   {}};
  // The layout decides which of the two sample vectors is filled; the other stays empty.
  if (imaging::is_16_bit(image.layout)) {
    out.samples16 = cut_samples(image.samples16, image.width, channels, c);
  } else {
    out.samples8 = cut_samples(image.samples8, image.width, channels, c);
  }
  return out;
}

// Every canvas pixel takes the bilinear sample of the source at its inverse
// mapping; where the four neighbours are not all inside, opaque black.
DecodedImage straighten(DecodedImage image, double degrees) {
  DecodedImage src = imaging::to_rgba8(std::move(image));
  const std::int64_t w = src.width, h = src.height;
  DecodedImage out{src.width, src.height, PixelLayout::Rgba8, {}, {}};
  out.samples8.resize(std::size_t(w) * h * 4);
  const double rad = degrees * std::numbers::pi / 180.0;
  const double cs = std::cos(rad), sn = std::sin(rad);
  const double cx = w / 2.0, cy = h / 2.0;
  const std::uint8_t* s = src.samples8.data();
  for (std::int64_t y = 0; y < h; ++y) {
    std::uint8_t* o = out.samples8.data() + std::size_t(y * w) * 4;
    const double dy = double(y) - cy;
    for (std::int64_t x = 0; x < w; ++x, o += 4) {
      const double dx = double(x) - cx;
      // The rotation is run backwards, from canvas to source, so no canvas pixel is left without a
      // value. With y pointing down, a positive angle turns the picture clockwise.
      const double sx = cs * dx + sn * dy + cx;
      const double sy = -sn * dx + cs * dy + cy;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      // Tested before the conversion to size_t, which is undefined for negative values. The right
      // and lower neighbours must exist too: at width 100, sx = 99.0 has no column 100 and turns
      // black.
      if (!(fx0 >= 0 && fy0 >= 0 && fx0 + 1 < double(w) && fy0 + 1 < double(h))) {
        o[0] = o[1] = o[2] = 0;
        o[3] = 255;
        continue;
      }
      const auto x0 = static_cast<std::size_t>(fx0), y0 = static_cast<std::size_t>(fy0);
      const float fx = static_cast<float>(sx - fx0), fy = static_cast<float>(sy - fy0);
      const std::uint8_t* p00 = s + (y0 * std::size_t(w) + x0) * 4;
      const std::uint8_t* p01 = p00 + std::size_t(w) * 4;
      for (int c = 0; c < 4; ++c) {
        // Each row's blend is cut to a whole level before the two rows are blended: 10 and 13 at
        // fx 0.5 give 11, and with a lower row of 20 at fy 0.5 the result is 15.
        const float top = std::trunc(std::min((1 - fx) * p00[c] + fx * p00[c + 4], 255.0f));
        const float bottom = std::trunc(std::min((1 - fx) * p01[c] + fx * p01[c + 4], 255.0f));
        o[c] = static_cast<std::uint8_t>(std::min((1 - fy) * top + fy * bottom, 255.0f));
      }
    }
  }
  return out;
}

DecodedImage crop_impl(DecodedImage image, const CropInput& crop, bool checked) {
  if (crop_is_identity(crop)) return image;
  const double angle = std::clamp(finite_or(crop.rotation_deg, 0.0), -45.0, 45.0);
  const Cut c = cut_of(image.width, image.height, crop);
  // Tested before straightening, so a cut that keeps nothing fails without the cost of turning the
  // photo.
  if (checked && (c.width == 0 || c.height == 0)) {
    throw CropError(c.width == 0
                        ? "the crop keeps no pixels: its left edge is at the photo's right edge"
                        : "the crop keeps no pixels: its top edge is at the photo's bottom edge");
  }
  // The canvas keeps the image's size, so the cut is the same either way.
  if (std::abs(angle) >= 0.01) image = straighten(std::move(image), angle);
  return cut(std::move(image), c);
}

} // namespace

// The tolerances absorb float noise from stored values. A field that is NaN fails its comparison,
// so such a crop goes the long way, where finite_or puts in the neutral value.
bool crop_is_identity(const CropInput& c) {
  return std::abs(c.rotation_deg) < 0.01f && std::abs(c.crop_x) < 0.001f &&
         std::abs(c.crop_y) < 0.001f && std::abs(c.crop_w - 1) < 0.001f &&
         std::abs(c.crop_h - 1) < 0.001f;
}

DecodedImage crop_and_straighten(DecodedImage image, const CropInput& crop) {
  return crop_impl(std::move(image), crop, false);
}

DecodedImage crop_and_straighten_checked(DecodedImage image, const CropInput& crop) {
  return crop_impl(std::move(image), crop, true);
}

} // namespace lumora::processing::crop
