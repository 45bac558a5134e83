/*
 * Checks how a logo is laid over a photo, from the decision whether to draw at all to single
 * blended pixels. The mark is loaded from a file, scaled to a percentage of the photo, placed with
 * a margin and composited into an RGBA result. An unwanted mark returns the photo as it is, while
 * a wanted one that can't be loaded throws. Small synthetic marks and flat photos keep each
 * expected sample simple enough to work out by hand.
 */
#include "watermark/watermark.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "images.hpp"
#include "odd_paths.hpp"
#include "temp_home.hpp"

namespace lumora::watermark {
namespace {

using lumora::testing::DecodedImage;
using lumora::testing::flat;
using lumora::testing::PixelLayout;
using lumora::testing::same_image;
using lumora::testing::TempDir;

// A mark as an RGBA PAM file: every pixel the same unless pixels are given.
std::filesystem::path write_mark(const std::filesystem::path& path, std::uint32_t w,
                                 std::uint32_t h, std::vector<std::uint8_t> rgba) {
  // Four bytes are taken as one pixel to repeat; otherwise the vector has to hold w x h x 4 bytes,
  // because the header states that size and nothing here checks it.
  std::vector<std::uint8_t> px;
  if (rgba.size() == 4) {
    for (std::uint32_t i = 0; i < w * h; ++i)
      px.insert(px.end(), rgba.begin(), rgba.end());
  } else {
    px = std::move(rgba);
  }
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << w << "\nHEIGHT " << h
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The stream is closed when the function returns, so the caller can read the file straight away.
  out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
  return path;
}

// Returns the channels of one pixel, as many as the layout has. The offset is (y x width + x) x
// channels and isn't checked, so x and y must lie inside the image.
std::vector<std::uint8_t> pixel(const DecodedImage& img, std::int64_t x, std::int64_t y) {
  const std::size_t c = imaging::channels_of(img.layout);
  auto at =
      img.samples8.begin() + std::ptrdiff_t((std::size_t(y) * img.width + std::size_t(x)) * c);
  return {at, at + std::ptrdiff_t(c)};
}

// Gives the whole error chain as one text, outermost message first and parts joined by ": ", so a
// test can check the context together with the cause.
std::string failure_of(const DecodedImage& photo, const WatermarkSpec& options) {
  try {
    watermark_apply(photo, options, "/photos/game.jpg");
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "";
}

TEST(WatermarkPlace, NinePositionsWithTheMargin) {
  struct Case {
    const char* position;
    std::int64_t x, y;
  };
  // 4000 x 3000 photo, margin round(0.02 x 4000) = 80, a 400 x 200 mark.
  const Case cases[] = {
      {"top-left", 80, 80},        {"top-center", 1800, 80},      {"top-right", 3520, 80},
      {"center-left", 80, 1400},   {"center", 1800, 1400},        {"center-right", 3520, 1400},
      {"bottom-left", 80, 2720},   {"bottom-center", 1800, 2720}, {"bottom-right", 3520, 2720},
      {"Bottom-Left", 3520, 2720}, {"middle", 3520, 2720},        {"", 3520, 2720},
  };
  for (const Case& c : cases) {
    MarkPlace at = watermark_place(c.position, 4000, 3000, 400, 200);
    EXPECT_EQ(at.x, c.x) << c.position;
    EXPECT_EQ(at.y, c.y) << c.position;
  }
  // A mark larger than the photo sits at negative coordinates; centring truncates toward zero.
  MarkPlace big = watermark_place("center", 100, 50, 203, 51);
  // (100 - 203) / 2 = -51.5 becomes -51, and (50 - 51) / 2 = -0.5 becomes 0; rounding down would
  // give -52 and -1.
  EXPECT_EQ(big.x, -51);
  EXPECT_EQ(big.y, 0);
  // The margin still counts when the mark doesn't fit: 100 - 203 - 2 = -105.
  EXPECT_EQ(watermark_place("bottom-right", 100, 50, 203, 51).x, -105);
}

TEST(WatermarkApply, NothingToDrawLeavesThePhotoAlone) {
  TempDir dir;
  const auto mark = write_mark(dir / "mark.pam", 4, 4, {255, 0, 0, 255});
  const auto photo = flat(PixelLayout::Grey16, 20, 10, {50});
  // No options, a blank path or an opacity of 0 or less each mean no mark. The last case names a
  // missing file: with opacity 0 it must not be opened, or it would fail.
  const std::optional<WatermarkSpec> cases[] = {
      std::nullopt,
      WatermarkSpec{"", "center", 80, 20},
      WatermarkSpec{"  \t", "center", 80, 20},
      WatermarkSpec{mark.string(), "center", 0, 20},
      WatermarkSpec{mark.string(), "center", -5, 20},
      WatermarkSpec{(dir / "missing.png").string(), "center", 0, 20},
  };
  for (const auto& options : cases) {
    EXPECT_FALSE(watermark_wanted(options));
    EXPECT_FALSE(watermark_mark_load(options).has_value());
    // The photo stays Grey16 here; conversion to RGBA happens when a mark is drawn.
    EXPECT_TRUE(same_image(watermark_apply(photo, options, "/photos/game.jpg"), photo));
  }
}

TEST(WatermarkApply, AMarkThatCannotBeDrawnFailsThePhoto) {
  TempDir dir;
  const auto photo = flat(PixelLayout::Rgb8, 20, 10, {50, 50, 50});
  const std::string missing = (dir / "gone.png").string();
  EXPECT_EQ(failure_of(photo, {missing, "center", 80, 20}),
            "watermark composite failed for /photos/game.jpg: opening watermark " + missing +
                ": No such file or directory");

  const auto garbage = dir / "logo.png";
  std::ofstream(garbage) << "not an image at all";
  const std::string undecodable = failure_of(photo, {garbage.string(), "center", 80, 20});
  // rfind with position 0 tests for a prefix; the decoder's own message follows it and isn't fixed
  // here.
  EXPECT_EQ(
      undecodable.rfind("watermark composite failed for /photos/game.jpg: decoding watermark " +
                            garbage.string() + ": ",
                        0),
      0u)
      << undecodable;

  // The check before a delivery starts gives the same reasons.
  try {
    // Loading alone knows no photo, so its message lacks the "watermark composite failed" part
    // that applying adds in front.
    watermark_mark_load(WatermarkSpec{missing, "center", 80, 20});
    // Reached when nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const ChainedError& e) {
    EXPECT_EQ(error_chain_text(e), "opening watermark " + missing + ": No such file or directory");
  }

  // What is not a plain file fails at once instead of blocking.
  for (const auto& odd : lumora::testing::make_odd_paths(dir.path(), ".png", false)) {
    const std::string text = failure_of(photo, {odd.path.string(), "center", 80, 20});
    EXPECT_NE(text.find("opening watermark " + odd.path.string() + ": "), std::string::npos)
        << odd.name << ": " << text;
  }
}

TEST(WatermarkApply, ScalesPlacesAndComposites) {
  TempDir dir;
  const auto red = write_mark(dir / "red.pam", 10, 10, {255, 0, 0, 255});
  const auto photo = flat(PixelLayout::Rgb8, 200, 100, {200, 200, 200});

  // scale 0 counts as 1 %: a 2 x 2 mark, bottom-right with a margin of 4.
  auto small = watermark_apply(photo, WatermarkSpec{red.string(), "bottom-right", 100, 0}, "p");
  EXPECT_EQ(small.layout, PixelLayout::Rgba8);
  EXPECT_EQ(pixel(small, 194, 94), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(small, 195, 95), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(small, 193, 94), (std::vector<std::uint8_t>{200, 200, 200, 255}));
  EXPECT_EQ(pixel(small, 196, 96), (std::vector<std::uint8_t>{200, 200, 200, 255}));

  // scale 250 counts as 100 %: a 200 x 200 mark covers the whole photo.
  auto whole = watermark_apply(photo, WatermarkSpec{red.string(), "center", 150, 250}, "p");
  for (auto [x, y] : {std::pair{0, 0}, {199, 99}, {100, 50}})
    EXPECT_EQ(pixel(whole, x, y), (std::vector<std::uint8_t>{255, 0, 0, 255})) << x << "," << y;

  // Opacity 50: alpha round(255 x 0.5) = 128 over grey 200: 200 x (1 - 128/255) = 99.6, truncated.
  const auto black = write_mark(dir / "black.pam", 10, 10, {0, 0, 0, 255});
  // 5 % of 200 is 10 px, the mark's own size, so scaling can't affect the values. It starts at the
  // margin of 4, which leaves x = 3 untouched.
  auto half = watermark_apply(photo, WatermarkSpec{black.string(), "top-left", 50, 5}, "p");
  EXPECT_EQ(pixel(half, 4, 4), (std::vector<std::uint8_t>{99, 99, 99, 255}));
  EXPECT_EQ(pixel(half, 3, 4), (std::vector<std::uint8_t>{200, 200, 200, 255}));
}

TEST(WatermarkApply, TransparentMarkPixelsLeaveThePhotoPixel) {
  TempDir dir;
  // 2 x 1 mark: transparent, then half-transparent white.
  const auto mark = write_mark(dir / "m.pam", 2, 1, {9, 9, 9, 0, 255, 255, 255, 102});
  // 100 x 1 photo, alpha 51: the mark's long side is 2 % of 100, unscaled.
  const auto photo = flat(PixelLayout::Rgba8, 100, 1, {40, 80, 120, 51});
  // Margin 2; center-left puts the mark on the only row.
  auto out = watermark_apply(photo, WatermarkSpec{mark.string(), "center-left", 100, 2}, "p");
  EXPECT_EQ(pixel(out, 2, 0), (std::vector<std::uint8_t>{40, 80, 120, 51}));
  // a_t 0.4, a_b 0.2, a_o 0.52: (1 x 0.4 + 0.6 x c/255 x 0.2) / 0.52 x 255, truncated.
  EXPECT_EQ(pixel(out, 3, 0), (std::vector<std::uint8_t>{205, 214, 223, 132}));
}

TEST(WatermarkApply, EveryPhotoLayoutComesBackAsRgba) {
  TempDir dir;
  const auto mark = write_mark(dir / "m.pam", 4, 2, {0, 0, 255, 255});
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::Grey16, PixelLayout::Rgb16,
                             PixelLayout::GreyAlpha16, PixelLayout::Rgb8}) {
    auto photo = flat(layout, 50, 40, std::vector<std::uint8_t>(imaging::channels_of(layout), 30));
    // 8 % of 50 is 4 px, so the mark keeps its size; the margin is round(0.02 x 50) = 1, which
    // makes (1, 1) its first pixel.
    auto out = watermark_apply(photo, WatermarkSpec{mark.string(), "top-left", 100, 8}, "p");
    EXPECT_EQ(out.layout, PixelLayout::Rgba8) << int(layout);
    EXPECT_EQ(out.width, 50u);
    EXPECT_EQ(out.height, 40u);
    EXPECT_EQ(pixel(out, 1, 1), (std::vector<std::uint8_t>{0, 0, 255, 255})) << int(layout);
    // Away from the mark the photo's own alpha is carried over, here 30 like its other channels;
    // layouts without alpha become opaque. Grey is spread over all three colours.
    const std::uint8_t alpha = imaging::has_alpha(layout) ? 30 : 255;
    EXPECT_EQ(pixel(out, 49, 39), (std::vector<std::uint8_t>{30, 30, 30, alpha})) << int(layout);
  }
}

} // namespace
} // namespace lumora::watermark
