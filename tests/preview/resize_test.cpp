/*
 * Checks the scaling code in three ways: small images whose result can be worked out by hand,
 * properties that hold for either filter, and a byte comparison with a slow reference. The
 * reference gets the weights of each axis from plain_weights and applies them in plain_resample.
 * Noise comes from a fixed generator, so a failure repeats. A change to the resampling rule has to
 * be made in the reference as well, or the comparison fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/resize.hpp"
#include "preview_fixtures.hpp"

namespace lumora::imaging {
namespace {

namespace pf = preview_fixtures;

// The factor max / longer side scales both sides and the fraction is cut off: 4000 * 2560 / 6000 =
// 1706.67 gives 1706. 10000x3 to 100 would give a height of 0.03, which is raised to 1.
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
    // The height follows from the width: 23 * 11 / 37 = 6.84, cut to 6. Weights that did not add
    // up to 1 would shift the channel values.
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
    // Outputs x and 9 - x see mirrored inputs, so their values add up to 255. Clamping keeps this,
    // since an undershoot below 0 is paired with an equal overshoot above 255.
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
        // Unsigned arithmetic wraps by definition, which this generator relies on; the top byte is
        // used because the low bits repeat quickly.
        seed = seed * 1103515245u + 12345u;
        noise.pixels.push_back(static_cast<std::uint8_t>(seed >> 24));
      }
      // Only the height changes, 29 to 9, so a column must not depend on its neighbours or on its
      // place in a block. The widths give rows of 3, 15, 18, 33 and 111 bytes.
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

// The resampling rule written out plainly: per output, taps from floor(centre −
// support) to ceil(centre + support) clamped to the image, kernel widened when
// shrinking, weights normalised; columns first, each sum in tap order from zero.
std::vector<std::vector<float>> plain_weights(std::uint32_t src, std::uint32_t dst, bool lanczos,
                                              std::vector<std::int64_t>& first) {
  const float support = lanczos ? 3.0f : 1.0f;
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  // A ratio below 1 means enlarging, and the kernel then keeps its own width instead of narrowing.
  // For 4 to 2 the ratio is 2 and a bilinear kernel reaches 2 pixels to each side.
  const float sratio = std::max(ratio, 1.0f);
  auto kernel = [&](float x) {
    auto sinc = [](float v) {
      return v == 0.0f ? 1.0f
                       : std::sin(v * std::numbers::pi_v<float>) / (v * std::numbers::pi_v<float>);
    };
    if (lanczos) return std::abs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
    return std::abs(x) < 1.0f ? 1.0f - std::abs(x) : 0.0f;
  };
  std::vector<std::vector<float>> weights(dst);
  first.assign(dst, 0);
  for (std::uint32_t o = 0; o < dst; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    // For 4 to 2 bilinear, output 0 has centre 1, so the taps run from floor(1 - 2) = -1, clamped
    // to 0, up to but not including ceil(1 + 2) = 3. src must be at least 1, as src - 1 is
    // unsigned and would wrap.
    const std::int64_t l = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor(centre - support * sratio)), 0, src - 1);
    const std::int64_t r = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(centre + support * sratio)), l + 1, src);
    float sum = 0.0f;
    for (std::int64_t i = l; i < r; ++i) {
      // Pixel i has its middle at i + 0.5, hence the half pixel taken off the centre: tap 0 of the
      // example lies at (0 - 0.5) / 2 = -0.25 and weighs 0.75.
      weights[o].push_back(kernel((static_cast<float>(i) - (centre - 0.5f)) / sratio));
      sum += weights[o].back();
    }
    // Taps cut off at the border make the sum differ between outputs, so each set is divided by
    // its own sum.
    for (float& w : weights[o])
      w /= sum;
    first[o] = l;
  }
  return weights;
}

// Filters vertically into one row of floats at the source width, then horizontally from that row.
// Rounding happens once, at the very end; rounding between the passes would change bytes.
Rgb8Image plain_resample(const Rgb8Image& in, std::uint32_t w, std::uint32_t h, bool lanczos) {
  std::vector<std::int64_t> xf, yf;
  const auto xw = plain_weights(in.width, w, lanczos, xf);
  const auto yw = plain_weights(in.height, h, lanczos, yf);
  Rgb8Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  std::vector<float> column(std::size_t(in.width) * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < column.size(); ++i) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < yw[y].size(); ++k)
        sum += yw[y][k] * static_cast<float>(in.pixels[(yf[y] + k) * column.size() + i]);
      column[i] = sum;
    }
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        // Adding floats in another order can change the last bits and so the rounded byte; the
        // taps are therefore added from first to last.
        float sum = 0.0f;
        for (std::size_t k = 0; k < xw[x].size(); ++k)
          sum += xw[x][k] * column[(xf[x] + k) * 3 + c];
        // Lanczos weights can be negative and push the sum outside 0 to 255; converting such a
        // float to a byte without the clamp would be undefined.
        out.pixels[(std::size_t(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0f, 255.0f)));
      }
  }
  return out;
}

TEST(Resample, MatchesThePlainRuleByteForByte) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  } cases[] = {
      {1, 1, 5, 3},
      {7, 1, 3, 1},
      {1, 9, 1, 4},
      {23, 29, 1, 1},
      {37, 23, 11, 6},
      {64, 48, 63, 47},
      {100, 3, 250, 7},
      {129, 65, 300, 2},
      {257, 131, 257, 31},
      {95, 200, 17, 200},
      {301, 157, 40, 21},
      {613, 409, 64, 43},
      {640, 427, 641, 428},
      {45, 17, 44, 90},
      // Many outputs, so that a sum taken in another order lands on another byte somewhere:
      // rows too short for the blocks of the vertical pass, and rows that leave a remainder.
      {21, 3000, 20, 2999},
      {1500, 700, 1499, 699},
  };
  // Not reset between cases, so adding or reordering cases changes the noise of the later ones.
  std::uint32_t seed = 11;
  for (const Case& c : cases)
    for (ResizeFilter f : {ResizeFilter::Lanczos3, ResizeFilter::Bilinear}) {
      Rgb8Image noise{c.sw, c.sh, std::vector<std::uint8_t>(std::size_t(c.sw) * c.sh * 3)};
      for (std::uint8_t& v : noise.pixels) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(seed >> 24);
      }
      const Rgb8Image got = resample_rgb8(noise, c.dw, c.dh, f);
      const Rgb8Image want = plain_resample(noise, c.dw, c.dh, f == ResizeFilter::Lanczos3);
      ASSERT_EQ(got.width, c.dw);
      ASSERT_EQ(got.height, c.dh);
      ASSERT_EQ(got.pixels.size(), want.pixels.size());
      for (std::size_t i = 0; i < want.pixels.size(); ++i)
        ASSERT_EQ(got.pixels[i], want.pixels[i])
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " filter "
            << (f == ResizeFilter::Lanczos3 ? "Lanczos3" : "Bilinear") << " byte " << i;
    }
}

// No value means that the image already fits. The second image has alpha 0 everywhere: its colours
// must come through as they are, neither multiplied by alpha nor blended.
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
