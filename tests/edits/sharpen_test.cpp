/*
 * Pins down output sharpening from the level's text to the finished samples. A name is parsed to a
 * number, the number picks an amount and a threshold, the image size picks the blur radius, and
 * together they decide how far each pixel moves away from its blur. Expected samples are exact, so
 * a change to the kernel, the constants or the rounding shows up here.
 */
#include "processing/transfer/sharpen.hpp"

#include <gtest/gtest.h>

#include "images.hpp"

namespace lumora::processing::transfer {
namespace {

using lumora::testing::flat;
using lumora::testing::PixelLayout;
using lumora::testing::same_image;

TEST(SharpenLevel, ParsesTheFourNames) {
  struct Case {
    const char* text;
    std::optional<SharpenLevel> level;
  };
  // Case and surrounding blanks are ignored, and blank text means off. What remains must be a
  // whole name: the prefix "hi" and the digit "2" give nullopt instead of a level.
  const Case cases[] = {
      {"", 0},
      {"off", 0},
      {"  \t", 0},
      {"low", 1},
      {"standard", 2},
      {"STANDARD", 2},
      {" High ", 3},
      {"high", 3},
      {"medium", std::nullopt},
      {"hi", std::nullopt},
      {"off!", std::nullopt},
      {"2", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sharpen_level_parse(c.text), c.level) << '"' << c.text << '"';
  EXPECT_EQ(sharpen_level_name(0), "off");
  EXPECT_EQ(sharpen_level_name(2), "standard");
  // A number past the top level takes the name of the highest one.
  EXPECT_EQ(sharpen_level_name(9), "high");
}

TEST(SharpenLevel, AmountsThresholdsAndRadius) {
  EXPECT_EQ(sharpen_settings(1).amount, 0.5f);
  EXPECT_EQ(sharpen_settings(1).threshold, 4.0f);
  EXPECT_EQ(sharpen_settings(2).amount, 1.0f);
  EXPECT_EQ(sharpen_settings(2).threshold, 3.0f);
  EXPECT_EQ(sharpen_settings(3).amount, 1.5f);
  EXPECT_EQ(sharpen_settings(3).threshold, 2.0f);
  // The radius is 0.0008 x the long side, held between 0.6 and 4.0; 1000 x 0.0008 = 0.8 passes
  // unchanged.
  EXPECT_FLOAT_EQ(sharpen_radius(6000, 4000), 4.0f); // 4.8 limited
  EXPECT_FLOAT_EQ(sharpen_radius(1000, 800), 0.8f);
  EXPECT_FLOAT_EQ(sharpen_radius(500, 300), 0.6f); // 0.4 raised
}

// A 9 x 1 step from 100 to 200 at radius 0.6 (five taps): only the two pixels
// at the edge differ from their blur by more than the threshold (16.81);
// worked out by hand.
TEST(SharpenForOutput, SharpensAnEdgeByTheLevel) {
  struct Case {
    SharpenLevel level;
    std::vector<int> row;
  };
  // The full difference is scaled by the amount; the threshold decides whether a pixel moves and
  // is not subtracted. Level 1: 100 - 0.5 x 16.81 = 91.6, so 92. Level 3: 200 + 1.5 x 16.81 =
  // 225.2, so 225.
  const Case cases[] = {
      {1, {100, 100, 100, 100, 92, 208, 200, 200, 200}},
      {2, {100, 100, 100, 100, 83, 217, 200, 200, 200}},
      {3, {100, 100, 100, 100, 75, 225, 200, 200, 200}},
  };
  std::vector<std::uint8_t> px;
  for (int x = 0; x < 9; ++x)
    px.insert(px.end(), 3, x < 5 ? 100 : 200);
  for (const Case& c : cases) {
    auto out = sharpen_for_output(lumora::testing::rgb8(9, 1, px), c.level);
    ASSERT_EQ(out.layout, PixelLayout::Rgb8);
    std::vector<int> got;
    for (int x = 0; x < 9; ++x) {
      got.push_back(out.samples8[std::size_t(x) * 3]);
      EXPECT_EQ(out.samples8[std::size_t(x) * 3 + 1], out.samples8[std::size_t(x) * 3]);
    }
    EXPECT_EQ(got, c.row) << int(c.level);
  }
}

TEST(SharpenForOutput, KeepsOrConvertsTheLayout) {
  struct Case {
    PixelLayout in;
    std::vector<std::uint8_t> pixel;
    PixelLayout out;
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, {90, 90, 90}, PixelLayout::Rgb8},
      {PixelLayout::Rgba8, {90, 90, 90, 33}, PixelLayout::Rgba8},
      {PixelLayout::Grey16, {90}, PixelLayout::Rgb8},
      {PixelLayout::Rgb16, {90, 90, 90}, PixelLayout::Rgb8},
      {PixelLayout::GreyAlpha8, {90, 0}, PixelLayout::Rgb8}, // alpha dropped, not composited
  };
  for (const Case& c : cases) {
    auto img = flat(c.in, 7, 5, c.pixel);
    // Level 0 returns the input untouched, 16-bit and grey layouts included; conversion starts at
    // level 1.
    EXPECT_TRUE(same_image(sharpen_for_output(img, 0), img)) << int(c.in);
    for (SharpenLevel level : {1, 2, 3}) {
      auto out = sharpen_for_output(img, level);
      EXPECT_EQ(out.layout, c.out) << int(c.in);
      // A flat image has nothing to sharpen.
      const std::size_t ch = imaging::channels_of(c.out);
      for (std::size_t i = 0; i < out.samples8.size(); ++i)
        EXPECT_EQ(out.samples8[i], ch == 4 && i % 4 == 3 ? 33 : 90) << int(c.in) << " " << i;
    }
  }
}

TEST(SharpenForOutput, NeverChangesAlpha) {
  std::vector<std::uint8_t> px;
  // Red alternates between 5 and 250 so there are edges to sharpen, and all sixteen alphas differ,
  // so a blurred or shifted alpha would be noticed.
  for (int i = 0; i < 16; ++i)
    px.insert(px.end(), {std::uint8_t(i % 2 ? 250 : 5), 60, 60, std::uint8_t(i * 16)});
  auto out = sharpen_for_output(lumora::testing::DecodedImage{4, 4, PixelLayout::Rgba8, px, {}}, 3);
  bool changed = false;
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(out.samples8[i], px[i]);
    }
    changed = changed || out.samples8[i] != px[i];
  }
  // Guards against passing because nothing was sharpened at all.
  EXPECT_TRUE(changed);
}

} // namespace
} // namespace lumora::processing::transfer
