#include <gtest/gtest.h>

#include "imaging/resize.hpp"
#include "preview_fixtures.hpp"

namespace lumora::imaging {
namespace {

namespace pf = preview_fixtures;

TEST(FitSize, FloatFactorTruncatedAndAtLeastOne) {
  struct Case {
    std::uint32_t w, h, max, want_w, want_h;
  } cases[] = {
      {6000, 4000, 2560, 2560, 1706},
      {4000, 6000, 512, 341, 512},
      {512, 300, 512, 512, 300},
      {10000, 3, 100, 100, 1},
      {7, 7, 3, 3, 3},
  };
  for (const Case& c : cases) {
    FitSize s = fit_size(c.w, c.h, c.max);
    EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h << " to " << c.max;
    EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h << " to " << c.max;
  }
}

TEST(Resample, BilinearWidensTheKernelWhenShrinking) {
  // 4 → 2: each output sees three inputs with weights 0.75, 0.75, 0.25 (normalised).
  const Rgb8Image row{4, 1, {0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}};
  Rgb8Image out = resize_rgb8(row, 2, ResizeFilter::Bilinear);
  ASSERT_EQ(out.width, 2u);
  ASSERT_EQ(out.height, 1u);
  EXPECT_EQ(out.pixels[0], 71);  // (100·0.75 + 200·0.25) / 1.75
  EXPECT_EQ(out.pixels[3], 209); // (100·0.25 + 200·0.75 + 255·0.75) / 1.75
}

TEST(Resample, FlatImagesStayFlatAndEdgesStaySymmetric) {
  for (ResizeFilter f : {ResizeFilter::Lanczos3, ResizeFilter::Bilinear}) {
    const Rgb8Image flat{37, 23, pf::solid_rgb(37, 23, 10, 128, 250)};
    Rgb8Image out = resize_rgb8(flat, 11, f);
    EXPECT_EQ(out.width, 11u);
    EXPECT_EQ(out.height, 6u);
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 10);
      ASSERT_EQ(out.pixels[i + 1], 128);
      ASSERT_EQ(out.pixels[i + 2], 250);
    }
    // A black-and-white split shrinks to a mirror-symmetric ramp; Lanczos rings but clamps.
    Rgb8Image split{40, 1, {}};
    for (int x = 0; x < 40; ++x)
      for (int k = 0; k < 3; ++k)
        split.pixels.push_back(x < 20 ? 0 : 255);
    Rgb8Image half = resample_rgb8(split, 10, 1, f);
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(int(half.pixels[x * 3]) + half.pixels[(9 - x) * 3], 255) << x;
  }
}

TEST(Resample, EveryColumnShrinksExactlyAsItWouldAlone) {
  // Row lengths below, at and past the blocks the vertical pass works in.
  for (std::uint32_t w : {1u, 5u, 6u, 11u, 37u})
    for (ResizeFilter f : {ResizeFilter::Lanczos3, ResizeFilter::Bilinear}) {
      Rgb8Image noise{w, 29, {}};
      std::uint32_t seed = 7;
      for (std::uint32_t i = 0; i < w * 29 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.pixels.push_back(static_cast<std::uint8_t>(seed >> 24));
      }
      const Rgb8Image out = resample_rgb8(noise, w, 9, f);
      for (std::uint32_t x = 0; x < w; ++x) {
        Rgb8Image column{1, 29, {}};
        for (std::uint32_t y = 0; y < 29; ++y)
          for (int c = 0; c < 3; ++c)
            column.pixels.push_back(noise.pixels[(y * w + x) * 3 + c]);
        const Rgb8Image alone = resample_rgb8(column, 1, 9, f);
        for (std::uint32_t y = 0; y < 9; ++y)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out.pixels[(y * w + x) * 3 + c], alone.pixels[y * 3 + c])
                << "width " << w << " column " << x << " row " << y;
      }
    }
}

TEST(FitToMaxDim, NoneWhenItFitsAndAlphaDroppedWhenShrunk) {
  DecodedImage small{512, 300, PixelLayout::Rgb8, std::vector<std::uint8_t>(512 * 300 * 3), {}};
  EXPECT_FALSE(fit_to_max_dim(small, 512));
  DecodedImage rgba{8, 4, PixelLayout::Rgba8, {}, {}};
  for (int i = 0; i < 32; ++i)
    rgba.samples8.insert(rgba.samples8.end(), {200, 10, 30, 0});
  auto fitted = fit_to_max_dim(rgba, 4);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->width, 4u);
  EXPECT_EQ(fitted->height, 2u);
  EXPECT_EQ(fitted->pixels[0], 200);
  EXPECT_EQ(fitted->pixels[1], 10);
  EXPECT_EQ(fitted->pixels[2], 30);
}

} // namespace
} // namespace lumora::imaging
