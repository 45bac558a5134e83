// The kit-colour picker over crops painted here: where the widened box lands,
// which pixels count, the small-cluster penalty and the decision thresholds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face/color_rules.hpp"
#include "processing/detect/kit_picker.hpp"

namespace lumora::processing::detect {
namespace {

using face::KitCluster;

struct Rgb {
  std::uint8_t r, g, b;
};

// Every channel sits at a bin centre, so the dominant colour is this exactly.
constexpr Rgb kKit{40, 40, 200};
constexpr Rgb kOther{232, 200, 24};

std::uint32_t packed(Rgb c) { return (std::uint32_t{c.r} << 16) | (c.g << 8) | c.b; }

imaging::Rgb8Image filled(std::uint32_t w, std::uint32_t h, Rgb c) {
  imaging::Rgb8Image img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    img.pixels.insert(img.pixels.end(), {c.r, c.g, c.b});
  return img;
}

// Columns [x0, x1) of rows [y0, y1) painted c.
imaging::Rgb8Image paint(imaging::Rgb8Image img, std::uint32_t x0, std::uint32_t y0,
                         std::uint32_t x1, std::uint32_t y1, Rgb c) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 3;
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return img;
}

// A cluster whose distance to kKit is exactly `distance` (even) plus the
// penalty of `samples`: only green differs, and 4 × dG² has the root 2 × dG.
KitCluster at(int distance, std::int64_t samples = 20) {
  return {packed({kKit.r, static_cast<std::uint8_t>(kKit.g + distance / 2), kKit.b}), samples};
}

KitCluster exact(Rgb c, std::int64_t samples = 20) { return {packed(c), samples}; }

constexpr NormBox kWhole{0.25, 0.25, 0.5, 0.5}; // widened, the whole image

imaging::Rgb8Image kit_image() { return filled(40, 40, kKit); }

// Subject 1 in team 10, subject 2 in team 20, on an image all of kit unless a
// case says otherwise.
struct Case {
  std::string name;
  TeamClusters clusters;
  std::optional<std::int64_t> expected;
  std::function<imaging::Rgb8Image()> image = kit_image;
  NormBox box = kWhole;
  std::vector<std::int64_t> ids = {1, 2};
  SubjectTeams teams = {{1, 10}, {2, 20}};
};

std::vector<Case> cases() {
  const auto none = std::nullopt;
  // Kit around, another colour on the box itself: only the widening finds the kit.
  const auto ringed = [] { return paint(filled(40, 40, kKit), 15, 15, 25, 25, kOther); };
  // The kit on the last 10 of 64 columns, and on the first 20 × 20 corner.
  const auto right_strip = [] { return paint(filled(64, 64, kOther), 54, 0, 64, 64, kKit); };
  const auto corner = [] { return paint(filled(64, 64, kOther), 0, 0, 20, 20, kKit); };
  const auto skin = [] { return filled(40, 40, {200, 170, 150}); };
  // Two thirds of the crop in a test colour, one third kit.
  const auto beside = [](Rgb c) {
    return [c] { return paint(filled(30, 30, c), 20, 0, 30, 30, kKit); };
  };
  const TeamClusters near_far = {{10, {at(0)}}, {20, {at(200)}}};
  const TeamClusters kit_other = {{10, {exact(kKit)}}, {20, {exact(kOther)}}};
  const SubjectTeams one_team = {{1, 10}, {2, 10}};
  return {
      {"whole image of kit", near_far, 1},
      {"zero-width box", near_far, none, kit_image, {0.5, 0.5, 0, 0.5}},
      {"zero-height box", near_far, none, kit_image, {0.5, 0.5, 0.5, 0}},
      {"box right of the image", near_far, none, kit_image, {1.5, 0.2, 0.2, 0.2}},
      {"box left of the image", near_far, none, kit_image, {-0.9, 0.2, 0.2, 0.2}},
      {"box widened by half its size on each side",
       kit_other,
       1,
       ringed,
       {0.375, 0.375, 0.25, 0.25}},
      {"box at the right edge clipped, not shifted",
       kit_other,
       1,
       right_strip,
       {0.875, 0.25, 0.125, 0.5}},
      {"box at the top-left corner clipped, not shifted", kit_other, 1, corner, {0, 0, 0.25, 0.25}},
      {"all-skin crop", {{10, {exact({200, 168, 152})}}, {20, {at(0)}}}, none, skin},
      {"one candidate only", near_far, none, kit_image, kWhole, {1}},
      {"candidates without a kit are skipped",
       {{10, {at(0)}}, {50, {}}},
       none,
       kit_image,
       kWhole,
       {3, 4, 5, 1},
       {{1, 10}, {4, 40}, {5, 50}}},
      {"nearest of a team's clusters", {{10, {at(200), at(0), at(150)}}, {20, {at(100)}}}, 1},
      {"two of the same team, distance 10",
       {{10, {at(10)}}},
       none,
       kit_image,
       kWhole,
       {1, 2},
       one_team},
      {"two of the same team, distance 0: the earlier",
       {{10, {at(0)}}},
       1,
       kit_image,
       kWhole,
       {1, 2},
       one_team},
      // 0 against 5 picks (at most 0.5); a penalty at 20 samples would make it a tie.
      {"20 samples add nothing", {{10, {at(0, 20)}}, {20, {at(0, 19)}}}, 1},
      {"4 samples add 80: 80 against 100", {{10, {at(0, 4)}}, {20, {at(100)}}}, none},
      {"4 samples add 80: 80 against 110", {{10, {at(0, 4)}}, {20, {at(110)}}}, 1},
      {"a negative count is penalised too", {{10, {at(0, -10)}}, {20, {at(200)}}}, none},
      {"best exactly 120", {{10, {at(0, -4)}}, {20, {at(200)}}}, 1},
      // Colour distance 120.503 (s = 14521).
      {"best 120.5", {{10, {exact({4, 90, 175})}}, {20, {at(300)}}}, none},
      {"10 and 16: ratio 1.6", {{10, {at(10)}}, {20, {at(16)}}}, 1},
      {"40 and 63: lead 23, ratio under 1.6", {{10, {at(40)}}, {20, {at(58, 19)}}}, none},
      {"60 and 90: lead 30", {{10, {at(60)}}, {20, {at(90)}}}, 1},
      {"the later nearer candidate becomes best",
       {{10, {at(10)}}, {20, {at(16)}}},
       1,
       kit_image,
       kWhole,
       {2, 1}},
      // Red counts (R - B above 59), so the red team's colour dominates.
      {"pure red counts",
       {{10, {exact(kKit)}}, {20, {exact({248, 8, 8})}}},
       2,
       beside({255, 0, 0})},
      {"skin tone is left out",
       {{10, {exact(kKit)}}, {20, {exact({200, 168, 152})}}},
       1,
       beside({200, 170, 150})},
      {"warm but too saturated for skin counts",
       {{10, {exact(kKit)}}, {20, {exact({200, 152, 120})}}},
       2,
       beside({200, 150, 120})},
      {"a subject listed twice is its own second-best",
       {{10, {at(10)}}, {20, {at(100)}}},
       none,
       kit_image,
       kWhole,
       {1, 1, 2}},
      {"a subject listed twice at distance 0",
       {{10, {at(0)}}, {20, {at(100)}}},
       1,
       kit_image,
       kWhole,
       {1, 1, 2}},
  };
}

TEST(KitPicker, Cases) {
  for (const Case& c : cases()) {
    const imaging::Rgb8Image image = c.image();
    EXPECT_EQ(pick_by_kit_color(image, c.ids, c.teams, c.clusters, c.box), c.expected) << c.name;
  }
}

TEST(KitPicker, EmptyImageIsNoPick) {
  const imaging::Rgb8Image empty{0, 0, {}};
  EXPECT_EQ(pick_by_kit_color(empty, {1, 2}, {{1, 10}, {2, 20}}, {{10, {at(0)}}, {20, {at(200)}}},
                              kWhole),
            std::nullopt);
}

// The colour rules the picker shares with the application's kit sampling.
TEST(KitPicker, SharedHistogramOverAStridedPatch) {
  // A 2 × 2 patch inside a 4-pixel-wide image: the rows beyond the patch never count.
  const imaging::Rgb8Image img = paint(filled(4, 2, kOther), 1, 0, 3, 2, kKit);
  EXPECT_EQ(face::dominant_kit_color(img.pixels.data() + 3, 2, 2, 12), packed(kKit));
  EXPECT_EQ(face::dominant_kit_color(img.pixels.data(), 4, 2, 12), packed(kOther))
      << "equal counts go to the higher bin";
  EXPECT_EQ(face::dominant_kit_color(img.pixels.data(), 0, 2, 12), std::nullopt);
}

} // namespace
} // namespace lumora::processing::detect
