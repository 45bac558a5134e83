#include "processing/adjust/adjust.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/args.hpp"
#include "images.hpp"
#include "log_capture.hpp"

namespace lumora::processing::adjust {
namespace {

using lumora::testing::flat;
using lumora::testing::PixelLayout;
using lumora::testing::rgb8;
using lumora::testing::same_image;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One grey pixel (v, v, v) through the adjustments: the three channel tables at v.
std::array<int, 3> grey_through(int v, const AdjustInput& a) {
  auto out = apply_adjustments(rgb8(1, 1, {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)}), a);
  return {out.samples8[0], out.samples8[1], out.samples8[2]};
}

TEST(Adjustments, NeutralSettingsReturnTheImageUntouchedInEveryLayout) {
  AdjustInput neutral;
  neutral.exposure = 0.0004f;
  neutral.saturation = -0.0005f;
  neutral.temp = kNaN; // a NaN slider counts as neutral
  neutral.curve = {{0, 0.001f}, {1, 1.001f}};
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::Grey16, PixelLayout::Rgb16,
                             PixelLayout::GreyAlpha8, PixelLayout::Rgb8}) {
    const int c = imaging::channels_of(layout);
    auto img = flat(layout, 2, 2, std::vector<std::uint8_t>(std::size_t(c), 100));
    EXPECT_FALSE(adjustments_active(neutral));
    EXPECT_TRUE(same_image(apply_adjustments(img, neutral), img)) << int(layout);
  }
}

TEST(Adjustments, AnyActiveSliderGivesRgb8OverWhite) {
  AdjustInput a;
  a.vibrance = 0.001f; // active, yet too small to move a grey pixel
  struct Case {
    PixelLayout layout;
    std::vector<std::uint8_t> pixel;
    std::uint8_t expect; // each channel
  };
  const Case cases[] = {
      {PixelLayout::Rgba8, {100, 100, 100, 0}, 255},   // transparent becomes white
      {PixelLayout::Rgba8, {100, 100, 100, 255}, 100}, // opaque stays
      {PixelLayout::Grey16, {60}, 60},
      {PixelLayout::Rgb16, {30, 30, 30}, 30},
      {PixelLayout::GreyAlpha8, {0, 51}, 204}, // (51 × 0 + 204 × 255 + 127) / 255
  };
  for (const Case& c : cases) {
    auto out = apply_adjustments(flat(c.layout, 3, 2, c.pixel), a);
    EXPECT_EQ(out.layout, PixelLayout::Rgb8) << int(c.layout);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 2u);
    EXPECT_EQ(out.samples8, std::vector<std::uint8_t>(18, c.expect)) << int(c.layout);
  }
}

// Values worked out by hand from the transfer functions and tone terms.
TEST(Adjustments, ToneTablesGiveTheKnownValues) {
  struct Case {
    const char* name;
    AdjustInput a;
    int in;
    std::array<int, 3> out;
  };
  auto with = [](auto set) {
    AdjustInput a;
    set(a);
    return a;
  };
  const Case cases[] = {
      {"white at -1 EV", with([](AdjustInput& a) { a.exposure = -1; }), 255, {188, 188, 188}},
      {"white at +2 EV", with([](AdjustInput& a) { a.exposure = 2; }), 255, {255, 255, 255}},
      {"128 at +1 EV", with([](AdjustInput& a) { a.exposure = 1; }), 128, {176, 176, 176}},
      {"exposure 7 acts as 5", with([](AdjustInput& a) { a.exposure = 7; }), 200, {255, 255, 255}},
      {"temp 100", with([](AdjustInput& a) { a.temp = 100; }), 128, {139, 128, 115}},
      {"temp 250 acts as 100", with([](AdjustInput& a) { a.temp = 250; }), 128, {139, 128, 115}},
      {"tint 100", with([](AdjustInput& a) { a.tint = 100; }), 128, {131, 119, 131}},
      {"shadows 100 lift black", with([](AdjustInput& a) { a.shadows = 100; }), 0, {64, 64, 64}},
      {"highlights -100", with([](AdjustInput& a) { a.highlights = -100; }), 255, {191, 191, 191}},
      {"blacks 100", with([](AdjustInput& a) { a.blacks = 100; }), 0, {38, 38, 38}},
      {"whites -100", with([](AdjustInput& a) { a.whites = -100; }), 255, {217, 217, 217}},
      {"contrast 100 darkens 64", with([](AdjustInput& a) { a.contrast = 100; }), 64, {43, 43, 43}},
      {"contrast 100 lifts 192",
       with([](AdjustInput& a) { a.contrast = 100; }),
       192,
       {214, 214, 214}},
      {"curve through (0.5, 0.75) at 64",
       with([](AdjustInput& a) {
         a.curve = {{0, 0}, {0.5f, 0.75f}, {1, 1}};
       }),
       64,
       {108, 108, 108}},
      {"curve through (0.5, 0.75) at 128",
       with([](AdjustInput& a) {
         a.curve = {{0, 0}, {0.5f, 0.75f}, {1, 1}};
       }),
       128,
       {192, 192, 192}},
      {"curve through (0.5, 0.75) at 192",
       with([](AdjustInput& a) {
         a.curve = {{0, 0}, {0.5f, 0.75f}, {1, 1}};
       }),
       192,
       {227, 227, 227}},
      {"flat middle of a curve has zero tangents",
       with([](AdjustInput& a) {
         a.curve = {{0, 0}, {0.25f, 0.5f}, {0.75f, 0.5f}, {1, 1}};
       }),
       160,
       {128, 128, 128}},
      {"curve rising again past its flat part",
       with([](AdjustInput& a) {
         a.curve = {{0, 0}, {0.25f, 0.5f}, {0.75f, 0.5f}, {1, 1}};
       }),
       32,
       {80, 80, 80}},
      {"one-point curve is flat at its y",
       with([](AdjustInput& a) {
         a.curve = {{0.5f, 0.6f}};
       }),
       30,
       {153, 153, 153}},
      {"falling curve never inverts",
       with([](AdjustInput& a) {
         a.curve = {{0, 1}, {1, 0}};
       }),
       10,
       {255, 255, 255}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grey_through(c.in, c.a), c.out) << c.name;
}

TEST(Adjustments, VibranceAndSaturationWorkAroundLuma) {
  struct Case {
    float vibrance, saturation;
    std::array<int, 3> out;
  };
  // Pixel (200, 100, 50): luma 118, saturation (200 - 50) / 200 = 0.75.
  const Case cases[] = {
      {0, -100, {118, 118, 118}},
      {0, 50, {241, 91, 16}},
      {100, 0, {221, 96, 33}}, // factor 1 + (1 - 0.75)
  };
  for (const Case& c : cases) {
    AdjustInput a;
    a.vibrance = c.vibrance;
    a.saturation = c.saturation;
    auto out = apply_adjustments(rgb8(1, 1, {200, 100, 50}), a);
    EXPECT_EQ((std::array<int, 3>{out.samples8[0], out.samples8[1], out.samples8[2]}), c.out)
        << c.vibrance << " " << c.saturation;
  }
}

TEST(Adjustments, ClarityAndTextureUseTheGivenBlurBase) {
  // Two pixels; the blur planes are made by hand so the local-contrast formula shows.
  const BlurBase base{{100, 60}, {100, 60}, 2, 1};
  struct Case {
    float clarity, texture;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {100, 0, {163, 163, 163, 255, 161, 80}},
      {50, 0, {145, 145, 145, 255, 130, 65}},
      {0, -100, {100, 100, 100, 103, 51, 26}},
  };
  for (const Case& c : cases) {
    AdjustInput a;
    a.clarity = c.clarity;
    a.texture = c.texture;
    auto out = apply_adjustments(rgb8(2, 1, {128, 128, 128, 200, 100, 50}), a, &base);
    EXPECT_EQ(out.samples8, c.out) << c.clarity << " " << c.texture;
  }
}

TEST(Adjustments, ABlurBaseOfAnotherSizeIsIgnored) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 40 * 30; ++i)
    px.insert(px.end(), {std::uint8_t(i % 251), std::uint8_t(i * 7 % 256), std::uint8_t(i / 5)});
  const auto img = rgb8(40, 30, px);
  AdjustInput a;
  a.clarity = 80;
  a.texture = 40;
  const BlurBase wrong{std::vector<std::uint8_t>(20 * 30, 0), std::vector<std::uint8_t>(20 * 30, 0),
                       20, 30};
  EXPECT_TRUE(same_image(apply_adjustments(img, a, &wrong), apply_adjustments(img, a)));
  const BlurBase built = blur_base_build(imaging::Rgb8Image{40, 30, px});
  EXPECT_TRUE(same_image(apply_adjustments(img, a, &built), apply_adjustments(img, a)));
}

TEST(BlurBase, BlursAtTheWorkingScales) {
  // 1 x 1: both planes are the pixel's luma, unblurred.
  BlurBase one = blur_base_build(imaging::Rgb8Image{1, 1, {200, 100, 50}});
  EXPECT_EQ(one.coarse, std::vector<std::uint8_t>{118});
  EXPECT_EQ(one.fine, std::vector<std::uint8_t>{118});

  // 100 x 1 with one white pixel: the coarse plane is blurred at full size
  // (sigma 1.5: three boxes of width 3, each rounded); the fine one is not.
  std::vector<std::uint8_t> row(300, 0);
  row[150] = row[151] = row[152] = 255;
  BlurBase line = blur_base_build(imaging::Rgb8Image{100, 1, row});
  EXPECT_EQ(std::vector<std::uint8_t>(line.coarse.begin() + 46, line.coarse.begin() + 55),
            (std::vector<std::uint8_t>{0, 9, 28, 57, 66, 57, 28, 9, 0}));
  EXPECT_EQ(line.fine[50], 255);
  EXPECT_EQ(line.fine[49], 0);

  // A flat photo stays flat through the shrink, blur and enlargement.
  BlurBase big = blur_base_build(imaging::Rgb8Image{2000, 3, std::vector<std::uint8_t>(18000, 77)});
  EXPECT_EQ(big.width, 2000u);
  EXPECT_EQ(big.height, 3u);
  EXPECT_EQ(big.coarse, std::vector<std::uint8_t>(6000, 77));
  EXPECT_EQ(big.fine, std::vector<std::uint8_t>(6000, 77));
}

TEST(Curve, NormalisingFollowsTheRules) {
  struct Case {
    const char* name;
    std::vector<CurvePoint> in;
    std::vector<CurvePoint> normalised;
    bool active;
    std::string text;
  };
  const Case cases[] = {
      {"empty", {}, {}, false, ""},
      {"one point sets the level of the whole curve",
       {{0.3f, 0.3f}},
       {{0, 0.3f}, {0.3f, 0.3f}, {1, 0.3f}},
       true,
       "[[0.0000,0.3000],[0.3000,0.3000],[1.0000,0.3000]]"},
      {"identity", {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, false, ""},
      {"within 1/512 of the diagonal",
       {{0, 0.001f}, {1, 1.001f}},
       {{0, 0.001f}, {1, 1}},
       false,
       ""},
      {"single point off the diagonal",
       {{0.5f, 0.6f}},
       {{0, 0.6f}, {0.5f, 0.6f}, {1, 0.6f}},
       true,
       "[[0.0000,0.6000],[0.5000,0.6000],[1.0000,0.6000]]"},
      {"falling y", {{0, 1}, {1, 0}}, {{0, 1}, {1, 1}}, true, "[[0.0000,1.0000],[1.0000,1.0000]]"},
      {"close x merge, later wins",
       {{0, 0}, {0.5f, 0.7f}, {0.50005f, 0.4f}, {1, 1}},
       {{0, 0}, {0.50005f, 0.4f}, {1, 1}},
       true,
       "[[0.0000,0.0000],[0.5001,0.4000],[1.0000,1.0000]]"},
      {"unsorted and out of range",
       {{1.5f, 2}, {-1, -0.5f}, {0.25f, 0.123456f}},
       {{0, 0}, {0.25f, 0.123456f}, {1, 1}},
       true,
       "[[0.0000,0.0000],[0.2500,0.1235],[1.0000,1.0000]]"},
      {"NaN and infinite points dropped",
       {{kNaN, 0.5f}, {0.5f, kInf}, {0.2f, 0.5f}},
       {{0, 0.5f}, {0.2f, 0.5f}, {1, 0.5f}},
       true,
       "[[0.0000,0.5000],[0.2000,0.5000],[1.0000,0.5000]]"},
      {"only non-finite points", {{kNaN, kNaN}, {kInf, 0}}, {}, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curve_points_normalize(c.in), c.normalised) << c.name;
    EXPECT_EQ(curve_is_active(c.in), c.active) << c.name;
    EXPECT_EQ(curve_points_text(c.in), c.text) << c.name;
  }
}

TEST(Curve, StoredTextReadsBack) {
  struct Case {
    const char* text;
    std::vector<CurvePoint> points;
    bool warns;
  };
  const Case cases[] = {
      {"", {}, false},
      {"   ", {}, false},
      {"[[0.0000,0.0000],[0.5000,0.6000],[1.0000,1.0000]]", {{0, 0}, {0.5f, 0.6f}, {1, 1}}, false},
      {" [[0.5,0.6]] \n", {{0, 0.6f}, {0.5f, 0.6f}, {1, 0.6f}}, false},
      {"[[0,0],[1]]", {}, true},
      {"[[0,0],[1,1]] x", {}, true},
      {"{\"x\":1}", {}, true},
      {"[[0,\"a\"]]", {}, true},
  };
  for (const Case& c : cases) {
    lumora::testing::LogCapture log;
    EXPECT_EQ(curve_points_parse(c.text), c.points) << c.text;
    EXPECT_EQ(log.contains("photo_adjustments.curve_points unparseable ("), c.warns) << c.text;
    if (c.warns) {
      EXPECT_TRUE(log.contains("); treating as identity")) << log.text();
      EXPECT_TRUE(log.contains("lumora_local_lib::processing::adjust::curve")) << log.text();
    }
  }
}

TEST(Curve, JsonReaderRefusesOtherShapes) {
  EXPECT_EQ(curve_from_json(json::parse("[[0,0],[0.25,0.2],[1,1]]")),
            (std::vector<CurvePoint>{{0, 0}, {0.25f, 0.2f}, {1, 1}}));
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[[0,0],[1]]", "invalid length 1, expected an array of length 2"},
      {"[[0,0,0]]", "invalid length 3, expected an array of length 2"},
      {"[5]", "expected an array of length 2"},
      {"{}", "expected a sequence"},
      {"[[0,true]]", "expected f32"},
  };
  for (const Case& c : cases) {
    try {
      curve_from_json(json::parse(c.text));
      ADD_FAILURE() << c.text;
    } catch (const ArgTypeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(Histogram, CountsBinsAndClipping) {
  auto h = adjust_histogram_compute(
      imaging::Rgb8Image{2, 2, {0, 255, 1, 254, 4, 3, 100, 100, 100, 255, 255, 255}});
  EXPECT_EQ(h.total, 4u);
  EXPECT_EQ(h.r[0], 1u);
  EXPECT_EQ(h.r[63], 2u);
  EXPECT_EQ(h.r[25], 1u);
  EXPECT_EQ(h.g[1], 1u); // 4 / 4
  EXPECT_EQ(h.b[0], 2u); // 1 and 3
  // Lumas: 182 (0,255,1), 57.05 -> 57 (254,4,3), 100, 255.
  EXPECT_EQ(h.luma[45], 1u);
  EXPECT_EQ(h.luma[14], 1u);
  EXPECT_EQ(h.luma[25], 1u);
  EXPECT_EQ(h.luma[63], 1u);
  EXPECT_EQ(h.clip_lo, (std::array<float, 3>{0.25f, 0, 0.25f}));
  EXPECT_EQ(h.clip_hi, (std::array<float, 3>{0.5f, 0.5f, 0.25f}));

  auto empty = adjust_histogram_compute(imaging::Rgb8Image{0, 0, {}});
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(empty.clip_lo, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(empty.luma, (std::array<std::uint32_t, 64>{}));
  EXPECT_EQ(to_json(empty).dump().substr(0, 5), "{\"r\":");
}

// The histogram as its definition reads, one pixel at a time.
AdjustHistogram histogram_by_pixel(const imaging::Rgb8Image& image) {
  AdjustHistogram h;
  const std::size_t n = std::size_t(image.width) * image.height;
  std::array<std::uint64_t, 3> lo{}, hi{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 3;
    h.r[p[0] / 4]++, h.g[p[1] / 4]++, h.b[p[2] / 4]++;
    const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    h.luma[static_cast<std::size_t>(std::min(y + 0.5f, 255.0f)) / 4]++;
    for (int c = 0; c < 3; ++c) {
      lo[std::size_t(c)] += p[c] <= 1;
      hi[std::size_t(c)] += p[c] >= 254;
    }
  }
  h.total = static_cast<std::uint32_t>(n);
  for (std::size_t c = 0; n > 0 && c < 3; ++c) {
    h.clip_lo[c] = static_cast<float>(double(lo[c]) / double(n));
    h.clip_hi[c] = static_cast<float>(double(hi[c]) / double(n));
  }
  return h;
}

TEST(Histogram, MatchesThePerPixelDefinition) {
  auto image = [](std::uint32_t w, std::uint32_t h, auto pixel) {
    imaging::Rgb8Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
      const std::array<std::uint8_t, 3> p = pixel(i);
      std::copy(p.begin(), p.end(), out.pixels.begin() + std::ptrdiff_t(i * 3));
    }
    return out;
  };
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const struct {
    const char* name;
    imaging::Rgb8Image image;
  } cases[] = {
      {"one pixel", image(1, 1, [](std::size_t) { return std::array<std::uint8_t, 3>{254, 1, 128}; })},
      {"odd count, one colour", image(3, 5, [](std::size_t) {
         return std::array<std::uint8_t, 3>{255, 255, 0};
       })},
      {"noise", image(97, 61, [&](std::size_t) {
         const std::uint32_t v = next();
         return std::array<std::uint8_t, 3>{std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                            std::uint8_t(v >> 24)};
       })},
      // Every colour once: the looked-up luma weights must land each one in its bin.
      {"every colour", image(4096, 4096, [](std::size_t i) {
         return std::array<std::uint8_t, 3>{std::uint8_t(i >> 16), std::uint8_t(i >> 8),
                                            std::uint8_t(i)};
       })},
  };
  for (const auto& c : cases) {
    const AdjustHistogram want = histogram_by_pixel(c.image);
    const AdjustHistogram got = adjust_histogram_compute(c.image);
    EXPECT_EQ(got.r, want.r) << c.name;
    EXPECT_EQ(got.g, want.g) << c.name;
    EXPECT_EQ(got.b, want.b) << c.name;
    EXPECT_EQ(got.luma, want.luma) << c.name;
    EXPECT_EQ(got.clip_lo, want.clip_lo) << c.name;
    EXPECT_EQ(got.clip_hi, want.clip_hi) << c.name;
    EXPECT_EQ(got.total, want.total) << c.name;
  }
}

// The adjusted histogram counted in parts, against the whole image adjusted
// and then counted, for sizes below, at and across the parts' boundaries.
TEST(Histogram, OfTheAdjustedImageCountedInPartsIsTheWholes) {
  std::uint32_t seed = 3;
  auto noise = [&](std::uint32_t w, std::uint32_t h) {
    imaging::Rgb8Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint8_t& v : out.pixels)
      v = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return out;
  };
  const struct {
    const char* name;
    imaging::Rgb8Image image;
  } images[] = {
      {"one pixel", noise(1, 1)},
      {"small, odd", noise(97, 61)},
      // 280,001 pixels: several runs of pixels and parts that do not divide it.
      {"large, odd", noise(280001, 1)},
      {"empty", imaging::Rgb8Image{0, 0, {}}},
  };
  auto with = [](auto set) {
    AdjustInput a;
    set(a);
    return a;
  };
  const struct {
    const char* name;
    AdjustInput adjust;
  } adjusts[] = {
      {"neutral", AdjustInput{}},
      {"tones", with([](AdjustInput& a) { a.exposure = 0.7f, a.contrast = 35, a.shadows = -20; })},
      {"curve", with([](AdjustInput& a) {
         a.curve = {{0, 0.1f}, {0.5f, 0.7f}, {1, 0.9f}};
       })},
      {"colours", with([](AdjustInput& a) { a.vibrance = 40, a.saturation = -25; })},
      {"white balance and colour",
       with([](AdjustInput& a) { a.temp = 30, a.tint = -15, a.saturation = 50; })},
      // Reaches across pixels: counted from the whole image adjusted.
      {"clarity", with([](AdjustInput& a) { a.clarity = 40, a.exposure = 0.3f; })},
  };
  for (const auto& img : images)
    for (const auto& adj : adjusts) {
      const AdjustHistogram want =
          adjust_histogram_compute(imaging::to_rgb8_over_white(apply_adjustments(
              imaging::DecodedImage{
                  img.image.width, img.image.height, PixelLayout::Rgb8, img.image.pixels, {}},
              adj.adjust)));
      for (unsigned helpers : {0u, 1u, 3u, 64u}) {
        // With work of its own for the calling thread first, or without.
        int befores = 0;
        const AdjustHistogram got =
            helpers == 3 ? adjusted_histogram(img.image, adj.adjust, helpers, [&] { ++befores; })
                         : adjusted_histogram(img.image, adj.adjust, helpers);
        const std::string what =
            std::string(img.name) + ", " + adj.name + ", " + std::to_string(helpers) + " helpers";
        EXPECT_EQ(befores, helpers == 3 ? 1 : 0) << what;
        EXPECT_EQ(got.r, want.r) << what;
        EXPECT_EQ(got.g, want.g) << what;
        EXPECT_EQ(got.b, want.b) << what;
        EXPECT_EQ(got.luma, want.luma) << what;
        EXPECT_EQ(got.clip_lo, want.clip_lo) << what;
        EXPECT_EQ(got.clip_hi, want.clip_hi) << what;
        EXPECT_EQ(got.total, want.total) << what;
      }
    }
}

TEST(AdjustRecord, JsonKeepsTheDeclaredOrder) {
  AdjustRecord r;
  r.file_path = "/photos/a.jpg";
  r.exposure = 0.1f;
  r.tint = kNaN;
  r.curve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  EXPECT_EQ(to_json(r).dump(),
            "{\"file_path\":\"/photos/a.jpg\",\"temp\":0.0,\"tint\":null,\"exposure\":0.1,"
            "\"contrast\":0.0,\"highlights\":0.0,\"shadows\":0.0,\"whites\":0.0,\"blacks\":0.0,"
            "\"vibrance\":0.0,\"saturation\":0.0,\"clarity\":0.0,\"texture\":0.0,"
            "\"curve\":[[0.0,0.0],[0.5,0.6],[1.0,1.0]]}");
}

} // namespace
} // namespace lumora::processing::adjust
