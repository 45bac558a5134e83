#include "processing/adjust/auto_tone.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/edits/edits.hpp"
#include "core/error.hpp"
#include "fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::processing::adjust {
namespace {

using imaging::Rgb8Image;

// n pixels of value grey, then the listed (count, value) runs after them.
Rgb8Image greys(std::uint32_t n, std::uint8_t grey,
                std::vector<std::pair<std::uint32_t, std::uint8_t>> runs = {}) {
  Rgb8Image img{0, 1, {}};
  auto add = [&](std::uint32_t count, std::uint8_t v) {
    for (std::uint32_t i = 0; i < count; ++i)
      img.pixels.insert(img.pixels.end(), {v, v, v});
    img.width += count;
  };
  add(n, grey);
  for (auto [count, v] : runs)
    add(count, v);
  return img;
}

TEST(AutoTone, SuggestionsFollowTheTonalDistribution) {
  using Field = float AdjustInput::*;
  struct Case {
    const char* name;
    Rgb8Image image;
    std::vector<std::pair<Field, float>> want;
  };
  const Case cases[] = {
      {"uniform grey 128",
       greys(1000, 128),
       {{&AdjustInput::exposure, -0.551f},
        {&AdjustInput::contrast, 40},
        {&AdjustInput::whites, 40},
        {&AdjustInput::blacks, -40},
        {&AdjustInput::highlights, 0},
        {&AdjustInput::shadows, 0},
        {&AdjustInput::vibrance, 25}}},
      {"all black",
       greys(1000, 0),
       {{&AdjustInput::exposure, 0},
        {&AdjustInput::contrast, 40},
        {&AdjustInput::whites, 40},
        {&AdjustInput::blacks, 0},
        {&AdjustInput::shadows, 40},
        {&AdjustInput::highlights, 0},
        {&AdjustInput::vibrance, 0}}},
      {"0.4 % in the top bins", greys(996, 128, {{4, 250}}), {{&AdjustInput::highlights, 0}}},
      {"1 % in the top bins", greys(990, 128, {{10, 252}}), {{&AdjustInput::highlights, -6}}},
      {"lo at 8", greys(1, 8, {{999, 128}}), {{&AdjustInput::blacks, 0}}},
      {"lo at 9", greys(1, 9, {{999, 128}}), {{&AdjustInput::blacks, -300.0f * 9 / 255}}},
      {"wide range", greys(500, 2, {{500, 250}}), {{&AdjustInput::contrast, 0}}},
  };
  for (const Case& c : cases) {
    const AdjustInput got = auto_tone(c.image);
    for (auto [field, want] : c.want)
      EXPECT_NEAR(got.*field, want, 0.001) << c.name;
    for (Field fixed : {&AdjustInput::temp, &AdjustInput::tint, &AdjustInput::saturation,
                        &AdjustInput::clarity, &AdjustInput::texture})
      EXPECT_EQ(got.*fixed, 0) << c.name;
    EXPECT_TRUE(got.curve.empty()) << c.name;
  }
  // A colourful photo asks for no vibrance.
  Rgb8Image red{10, 10, {}};
  for (int i = 0; i < 100; ++i)
    red.pixels.insert(red.pixels.end(), {200, 20, 20});
  EXPECT_EQ(auto_tone(red).vibrance, 0);
  EXPECT_EQ(auto_tone(Rgb8Image{}).exposure, 0);
}

TEST(WhiteBalance, PatchRadiusFollowsTheShorterSide) {
  EXPECT_EQ(white_balance_radius(1600, 1066), 7u);
  EXPECT_EQ(white_balance_radius(300, 200), 2u);
  EXPECT_EQ(white_balance_radius(1, 1), 2u);
}

TEST(WhiteBalance, MeansInvertTheWhiteBalanceGains) {
  struct Case {
    double r, g, b;
    std::optional<std::pair<float, float>> want;
  };
  const Case cases[] = {
      {0.1, 0.2, 0.3, std::pair{100.0f, 51.28f}},
      {0.2, 0.2, 0.2, std::pair{0.0f, 0.0f}},
      {0.99, 0.5, 0.5, std::nullopt},      // blown out
      {0.004, 0.004, 0.001, std::nullopt}, // black
      {0, 0.3, 0, std::nullopt},           // green alone: no temperature
  };
  for (const Case& c : cases) {
    const auto got = white_balance_of_means(c.r, c.g, c.b);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.r << " " << c.g << " " << c.b;
    if (!got) continue;
    EXPECT_NEAR(got->temp, c.want->first, 0.01) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(got->tint, c.want->second, 0.01) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(WhiteBalance, SamplesThePatchAroundThePoint) {
  // Warm everywhere except a neutral 5 × 5 corner at the bottom right.
  Rgb8Image img{300, 200, {}};
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) {
      const bool corner = x >= 295 && y >= 195;
      img.pixels.insert(img.pixels.end(),
                        {std::uint8_t(corner ? 120 : 200), 120, std::uint8_t(corner ? 120 : 60)});
    }
  const WhiteBalance corner = white_balance_at(img, 1, 1);
  EXPECT_NEAR(corner.temp, 0, 0.01);
  EXPECT_NEAR(corner.tint, 0, 0.01);
  const WhiteBalance middle = white_balance_at(img, 0.5f, 0.5f);
  EXPECT_LT(middle.temp, -50); // too warm: the answer cools it

  const std::string not_grey = "Pick a mid-grey that isn't black or blown out";
  for (std::uint8_t v : {std::uint8_t(255), std::uint8_t(0)}) {
    Rgb8Image flat{20, 20, std::vector<std::uint8_t>(1200, v)};
    try {
      white_balance_at(flat, 0.5f, 0.5f);
      ADD_FAILURE() << "patch of " << int(v) << " accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), not_grey);
    }
  }
  try {
    white_balance_at(Rgb8Image{}, 0.5f, 0.5f);
    ADD_FAILURE() << "empty image accepted";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "empty image");
  }
}

TEST(WhiteBalance, PickerRefusesPointsOutsideThePhotoBeforeDecoding) {
  testing::TempHome home;
  testing::Harness h([](CommandTable& t) { edits::register_edit_previews(t); });
  const auto p = home / "grey.jpg";
  imaging::fixtures::write(p,
                           imaging::fixtures::jpeg(30, 20, std::vector<std::uint8_t>(1800, 128)));
  for (const char* args : {R"({"x": 1.0001, "y": 0.5})", R"({"x": 0.5, "y": -0.1})",
                           R"({"x": "0.5", "y": 0.5})", R"({"y": 0.5})"}) {
    json a = json::parse(args);
    a["filePath"] = p.native();
    a["crop"] = nullptr;
    const Answer got = h.call("adjust_sample_wb", a.dump());
    EXPECT_FALSE(got.ok) << args;
    EXPECT_EQ(got.text, "click landed outside the photo") << args;
  }
  EXPECT_EQ(h.app.preview_base.work.decodes, 0u);

  const Answer grey =
      h.call("adjust_sample_wb",
             json{{"filePath", p.native()}, {"crop", nullptr}, {"x", 1}, {"y", 1}}.dump());
  ASSERT_TRUE(grey.ok) << grey.text;
  EXPECT_EQ(json::parse(grey.text), json::parse(R"({"temp": 0.0, "tint": 0.0})"));

  const Answer tone = h.call("adjust_auto", json{{"filePath", p.native()}}.dump());
  ASSERT_TRUE(tone.ok) << tone.text;
  const json t = json::parse(tone.text);
  EXPECT_EQ(t["contrast"], 40.0);
  EXPECT_EQ(t["curve"], json::array());
  EXPECT_EQ(h.app.preview_base.work.decodes, 1u); // the picker's decode serves auto-tone
}

} // namespace
} // namespace lumora::processing::adjust
