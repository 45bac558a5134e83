/*
 * Resampling is checked through properties that hold whatever the filter weights are: a flat
 * picture stays flat in every layout listed, and hidden colour does not leak out of transparent
 * pixels. For 8-bit RGB the result must equal that of the separate resize_rgb8 path.
 */
#include <gtest/gtest.h>

#include "imaging/resize.hpp"

namespace lumora::imaging {
namespace {

// The pixel must hold one value per channel of the layout. Just one sample vector is filled and
// the other stays empty, so comparing both also catches output of the wrong depth.
DecodedImage flat(PixelLayout layout, std::uint32_t w, std::uint32_t h,
                  const std::vector<std::uint16_t>& pixel) {
  DecodedImage img{w, h, layout, {}, {}};
  for (std::uint32_t i = 0; i < w * h; ++i)
    for (std::uint16_t v : pixel) {
      if (is_16_bit(layout)) {
        img.samples16.push_back(v);
      } else {
        img.samples8.push_back(static_cast<std::uint8_t>(v));
      }
    }
  return img;
}

TEST(ResampleImage, KeepsEveryLayoutAndItsFlatColour) {
  struct Case {
    PixelLayout layout;
    std::vector<std::uint16_t> pixel;
  };
  const Case cases[] = {
      {PixelLayout::Grey8, {77}},
      {PixelLayout::GreyAlpha8, {77, 128}},
      {PixelLayout::Rgba8, {10, 20, 30, 200}},
      {PixelLayout::Grey16, {40000}},
      {PixelLayout::GreyAlpha16, {40000, 65535}},
      {PixelLayout::Rgb16, {1000, 30000, 65535}},
      {PixelLayout::Rgba16, {1000, 30000, 65535, 50000}},
  };
  for (const Case& c : cases) {
    // From 8 x 6, the first size shrinks and the second enlarges.
    for (auto [w, h] : {std::pair{3u, 2u}, {17u, 9u}}) {
      DecodedImage out =
          resample_image(flat(c.layout, 8, 6, c.pixel), w, h, ResizeFilter::Lanczos3);
      EXPECT_EQ(out.layout, c.layout);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      const DecodedImage want = flat(c.layout, w, h, c.pixel);
      EXPECT_EQ(out.samples8, want.samples8) << int(c.layout) << " " << w;
      EXPECT_EQ(out.samples16, want.samples16) << int(c.layout) << " " << w;
    }
  }
}

TEST(ResampleImage, TransparentPixelsLendNoColour) {
  // Transparent red beside opaque blue, shrunk to one pixel: blue, half opaque.
  DecodedImage img{2, 1, PixelLayout::Rgba8, {255, 0, 0, 0, 0, 0, 255, 255}, {}};
  // Colour is weighted by alpha, so red counts for nothing. Alpha itself averages 0 and 255 to
  // 127.5, hence the tolerance of 1.
  DecodedImage out = resample_image(img, 1, 1, ResizeFilter::Lanczos3);
  ASSERT_EQ(out.samples8.size(), 4u);
  EXPECT_EQ(out.samples8[0], 0);
  EXPECT_EQ(out.samples8[1], 0);
  EXPECT_EQ(out.samples8[2], 255);
  EXPECT_NEAR(out.samples8[3], 128, 1);
}

TEST(ResampleImage, Rgb8MatchesTheThumbnailResizer) {
  Rgb8Image rgb{9, 7, {}};
  // 37 is odd, so the 189 samples are all different and a misplaced one shows.
  for (int i = 0; i < 9 * 7 * 3; ++i)
    rgb.pixels.push_back(static_cast<std::uint8_t>(i * 37 % 256));
  DecodedImage img{9, 7, PixelLayout::Rgb8, rgb.pixels, {}};
  EXPECT_EQ(resample_image(img, 4, 3, ResizeFilter::Lanczos3).samples8,
            resample_rgb8(rgb, 4, 3, ResizeFilter::Lanczos3).pixels);
}

} // namespace
} // namespace lumora::imaging
