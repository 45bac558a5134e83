#include "processing/crop/crop.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "images.hpp"

namespace lumora::processing::crop {
namespace {

using lumora::testing::DecodedImage;
using lumora::testing::flat;
using lumora::testing::PixelLayout;
using lumora::testing::same_image;

CropInput crop(float x, float y, float w, float h, float deg = 0) { return {x, y, w, h, deg}; }

// A Grey16 row whose sample is its column number, so a cut shows where it starts.
DecodedImage columns(std::uint32_t w, std::uint32_t h = 1) {
  DecodedImage img{w, h, PixelLayout::Grey16, {}, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.samples16.push_back(static_cast<std::uint16_t>(x));
  return img;
}

const std::uint8_t* rgba_at(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  return img.samples8.data() + (std::size_t(y) * img.width + x) * 4;
}

TEST(CropIsIdentity, ToleratesTinyOffsets) {
  EXPECT_TRUE(crop_is_identity(crop(0, 0, 1, 1)));
  EXPECT_TRUE(crop_is_identity(crop(0.0009f, -0.0009f, 1.0009f, 0.9991f, 0.009f)));
  EXPECT_FALSE(crop_is_identity(crop(0, 0, 1, 1, 0.01f)));
  EXPECT_FALSE(crop_is_identity(crop(0.001f, 0, 1, 1)));
  EXPECT_FALSE(crop_is_identity(crop(0, 0, 0.998f, 1)));
  EXPECT_FALSE(crop_is_identity(crop(std::numeric_limits<float>::quiet_NaN(), 0, 1, 1)));
}

TEST(CropAndStraighten, IdentityReturnsTheImageUntouched) {
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::Grey16, PixelLayout::Rgb16}) {
    auto img = flat(layout, 3, 2, std::vector<std::uint8_t>(imaging::channels_of(layout), 7));
    EXPECT_TRUE(same_image(crop_and_straighten(img, crop(0, 0, 1, 1, 0.005f)), img));
    EXPECT_TRUE(same_image(crop_and_straighten_checked(img, crop(0, 0, 1, 1)), img));
  }
}

TEST(CropAndStraighten, CutsColumnsAndRows) {
  struct Case {
    const char* name;
    std::uint32_t width;
    CropInput crop;
    std::uint32_t first_column, kept;
  };
  const Case cases[] = {
      {"right half of 1000 from 0.75", 1000, crop(0.75f, 0, 0.5f, 1), 750, 250},
      {"0.0001 wide is 0.001 of 3000", 3000, crop(0.2f, 0, 0.0001f, 1), 600, 3},
      {"0 wide is 0.001 of 3000", 3000, crop(0.2f, 0, 0, 1), 600, 3},
      {"negative left edge counts as 0", 1000, crop(-0.2f, 0, 0.5f, 1), 0, 500},
      {"width above 1 counts as 1", 1000, crop(0.1f, 0, 1.7f, 1), 100, 900},
      {"tiny turn is no straightening", 1000, crop(0, 0, 0.5f, 1, 0.005f), 0, 500},
      {"rounded width", 7, crop(0, 0, 0.5f, 1), 0, 4}, // 3.5 rounds away from zero
      {"left edge truncates", 7, crop(0.99f, 0, 1, 1), 6, 1},
      {"not a number counts as the full frame", 100,
       crop(std::numeric_limits<float>::quiet_NaN(), 0, std::numeric_limits<float>::infinity(), 1),
       0, 100},
  };
  for (const Case& c : cases) {
    auto out = crop_and_straighten_checked(columns(c.width, 2), c.crop);
    EXPECT_EQ(out.layout, PixelLayout::Grey16) << c.name;
    ASSERT_EQ(out.width, c.kept) << c.name;
    EXPECT_EQ(out.height, 2u) << c.name;
    EXPECT_EQ(out.samples16.front(), c.first_column) << c.name;
    EXPECT_EQ(out.samples16[c.kept], c.first_column) << c.name; // second row starts alike
  }
  // Rows: the same rules on the other axis.
  auto rows =
      crop_and_straighten(flat(PixelLayout::Rgba8, 2, 10, {1, 2, 3, 4}), crop(0, 0.3f, 1, 0.25f));
  EXPECT_EQ(rows.height, 3u); // round(2.5)
  EXPECT_EQ(rows.width, 2u);
  EXPECT_EQ(rows.samples8, flat(PixelLayout::Rgba8, 2, 3, {1, 2, 3, 4}).samples8);
}

TEST(CropAndStraighten, ACutKeepsEveryLayout) {
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::Rgb16, PixelLayout::GreyAlpha8,
                             PixelLayout::GreyAlpha16, PixelLayout::Rgb8}) {
    const std::size_t c = std::size_t(imaging::channels_of(layout));
    // 4 x 3, every sample of pixel (x, y) = 10 y + x.
    DecodedImage img{4, 3, layout, {}, {}};
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        for (std::size_t k = 0; k < c; ++k) {
          if (imaging::is_16_bit(layout)) {
            img.samples16.push_back(std::uint16_t(10 * y + x));
          } else {
            img.samples8.push_back(std::uint8_t(10 * y + x));
          }
        }
      }
    }
    auto out = crop_and_straighten_checked(img, crop(0.5f, 0.34f, 0.5f, 0.66f));
    EXPECT_EQ(out.layout, layout);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 2u);
    std::vector<int> firsts;
    for (std::size_t p = 0; p < 4; ++p)
      firsts.push_back(imaging::is_16_bit(layout) ? out.samples16[p * c] : out.samples8[p * c]);
    EXPECT_EQ(firsts, (std::vector<int>{12, 13, 22, 23})) << int(layout);
  }
}

TEST(CropAndStraighten, AnEdgeAtTheFarBorderFailsWhenChecked) {
  struct Case {
    CropInput crop;
    const char* error;
  };
  const Case cases[] = {
      {crop(1, 0, 0.5f, 1), "the crop keeps no pixels: its left edge is at the photo's right edge"},
      {crop(0, 1, 1, 0.5f), "the crop keeps no pixels: its top edge is at the photo's bottom edge"},
      {crop(1.5f, 0, 1, 1, 10),
       "the crop keeps no pixels: its left edge is at the photo's right edge"},
  };
  for (const Case& c : cases) {
    try {
      crop_and_straighten_checked(columns(10, 4), c.crop);
      ADD_FAILURE() << c.error;
    } catch (const CropError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The unchecked form keeps the geometry's answer: nothing across.
  auto empty = crop_and_straighten(columns(10, 4), crop(1, 0, 0.5f, 1));
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 4u);
  EXPECT_TRUE(empty.samples16.empty());
}

TEST(CropAndStraighten, StraighteningGivesRgbaWithBlackCorners) {
  for (PixelLayout layout :
       {PixelLayout::Rgb8, PixelLayout::Grey16, PixelLayout::Rgb16, PixelLayout::GreyAlpha8}) {
    auto img = flat(layout, 10, 8, std::vector<std::uint8_t>(imaging::channels_of(layout), 255));
    auto out = crop_and_straighten(img, crop(0, 0, 1, 1, 1));
    EXPECT_EQ(out.layout, PixelLayout::Rgba8) << int(layout);
    ASSERT_EQ(out.width, 10u);
    ASSERT_EQ(out.height, 8u);
    for (auto [x, y] : {std::pair{0u, 0u}, {9u, 0u}, {0u, 7u}, {9u, 7u}}) {
      const std::uint8_t* p = rgba_at(out, x, y);
      EXPECT_EQ((std::vector<std::uint8_t>(p, p + 4)), (std::vector<std::uint8_t>{0, 0, 0, 255}))
          << int(layout) << " " << x << "," << y;
    }
    const std::uint8_t* centre = rgba_at(out, 5, 4);
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[3], 255);
  }
}

TEST(CropAndStraighten, SamplesTheTurnedSourceBilinearly) {
  // 3 x 3 grey, v = 40 x + 80 y. At 45 degrees clockwise, canvas pixel (1, 1)
  // maps back to (0.7929, 1.5): top 111, bottom 191 (each truncated), value 151.
  DecodedImage img{3, 3, PixelLayout::Grey8, {}, {}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      img.samples8.push_back(static_cast<std::uint8_t>(40 * x + 80 * y));
  auto turned = crop_and_straighten(img, crop(0, 0, 1, 1, 45));
  EXPECT_EQ(rgba_at(turned, 1, 1)[0], 151);
  EXPECT_EQ(rgba_at(turned, 1, 1)[3], 255);
  // Angles beyond 45 degrees act as 45.
  EXPECT_TRUE(same_image(crop_and_straighten(img, crop(0, 0, 1, 1, 90)), turned));
  // The other way: (1, 1) maps back to (1.5, 0.7929): top 60, bottom 140, value 123.
  auto back = crop_and_straighten(img, crop(0, 0, 1, 1, -45));
  EXPECT_EQ(rgba_at(back, 1, 1)[0], 123);
}

TEST(CropAndStraighten, TheLastColumnAndRowAreNeverReached) {
  // A one-degree turn of a white 100 x 100: a pixel near the right edge that
  // maps past column 98 is fill; the middle of the right edge still reaches.
  auto out =
      crop_and_straighten(flat(PixelLayout::Rgb8, 100, 100, {255, 255, 255}), crop(0, 0, 1, 1, 1));
  EXPECT_EQ(rgba_at(out, 99, 60)[0], 0);
  EXPECT_EQ(rgba_at(out, 99, 50)[0], 255);
  EXPECT_EQ(rgba_at(out, 40, 99)[0], 0);
}

TEST(CropAndStraighten, StraightenThenCut) {
  auto out = crop_and_straighten(flat(PixelLayout::Rgba8, 100, 50, {9, 9, 9, 100}),
                                 crop(0.25f, 0.2f, 0.5f, 0.6f, 2));
  EXPECT_EQ(out.layout, PixelLayout::Rgba8);
  EXPECT_EQ(out.width, 50u);
  EXPECT_EQ(out.height, 30u);
  // Inside the turned photo the pixels (and their alpha) are the source's.
  EXPECT_EQ((std::vector<std::uint8_t>(rgba_at(out, 25, 15), rgba_at(out, 25, 15) + 4)),
            (std::vector<std::uint8_t>{9, 9, 9, 100}));
}

TEST(CropRecord, JsonKeepsTheDeclaredOrder) {
  CropRecord r;
  r.file_path = "/p.jpg";
  r.crop_x = 0.25f;
  r.rotation_deg = -1.5f;
  EXPECT_EQ(to_json(r).dump(), "{\"file_path\":\"/p.jpg\",\"crop_x\":0.25,\"crop_y\":0.0,"
                               "\"crop_w\":1.0,\"crop_h\":1.0,\"rotation_deg\":-1.5}");
}

} // namespace
} // namespace lumora::processing::crop
