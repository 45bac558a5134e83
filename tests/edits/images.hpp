#pragma once
// Tiny images made by the tests, in every layout the decoders hand out.
#include <cstdint>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::testing {

using imaging::DecodedImage;
using imaging::PixelLayout;

// Every sample of every pixel set to value (for 16-bit layouts, value × 257).
inline DecodedImage flat(PixelLayout layout, std::uint32_t w, std::uint32_t h,
                         std::vector<std::uint8_t> pixel) {
  DecodedImage img{w, h, layout, {}, {}};
  const std::size_t n = std::size_t(w) * h;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint8_t v : pixel) {
      if (imaging::is_16_bit(layout)) {
        img.samples16.push_back(static_cast<std::uint16_t>(v * 257));
      } else {
        img.samples8.push_back(v);
      }
    }
  }
  return img;
}

inline DecodedImage rgb8(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> samples) {
  return DecodedImage{w, h, PixelLayout::Rgb8, std::move(samples), {}};
}

inline bool same_image(const DecodedImage& a, const DecodedImage& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout &&
         a.samples8 == b.samples8 && a.samples16 == b.samples16;
}

} // namespace lumora::testing
