/*
 * Draws edges with a known tilt and checks that the estimator finds the angle again, first on
 * pixels in memory and then through the command on real files. The answer is in degrees, positive
 * for clockwise, and null when there is nothing to correct or no clear direction. The command adds
 * file reading, decoding and the photo's orientation, which can turn the sign. Since the images
 * are computed, angles can be compared within a fraction of a degree.
 */
#include "processing/straighten.hpp"

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/edits/edits.hpp"
#include "dng_fixture.hpp"
#include "fixtures.hpp"
#include "imaging/image_encode.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using imaging::Rgb8Image;

enum class Lines { Horizon, Vertical };

// One soft edge through the centre, turned clockwise by tilt degrees (y down):
// a horizon that falls to the right, or a vertical whose top leans right.
// light_first puts the bright side above (or left of) the edge.
Rgb8Image tilted(float tilt, Lines lines, bool light_first, std::uint32_t w = 800,
                 std::uint32_t h = 600) {
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  // The angle in radians with its cosine and sine, computed once for the whole image.
  const double a = tilt * M_PI / 180, c = std::cos(a), s = std::sin(a);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      // Rotates the offset from the centre so that the edge lies at v = 0 for a horizon and u = 0
      // for a vertical. With y pointing down, v = 0 means dy = tan(a) x dx, which for a positive
      // tilt falls to the right.
      const double u = c * dx + s * dy, v = -s * dx + c * dy; // the level frame
      double d = lines == Lines::Horizon ? v : u;
      if (light_first) d = -d;
      // The ramp is 5 px wide, from d = -2.5 to 2.5, and runs from 40 to 210; d = 1 gives t = 0.7
      // and the value 159. A hard edge would turn into stair steps, whose gradients point along
      // the axes instead of across the tilted line.
      const double t = std::clamp(0.5 + d / 5, 0.0, 1.0);
      const auto value = static_cast<std::uint8_t>(std::lround(40 + 170 * t));
      std::uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 3];
      p[0] = p[1] = p[2] = value;
    }
  return img;
}

TEST(Straighten, FindsKnownTiltsWithinABin) {
  struct Case {
    const char* name;
    Rgb8Image image;
    std::optional<float> want;
    // Degrees of error allowed; a case can widen it.
    double within = 0.25;
  };
  const Case cases[] = {
      {"horizon falling right, dark above", tilted(3, Lines::Horizon, false), 3.0f},
      {"horizon falling right, light above", tilted(3, Lines::Horizon, true), 3.0f},
      {"horizon rising right", tilted(-3, Lines::Horizon, false), -3.0f},
      {"vertical leaning right", tilted(5, Lines::Vertical, true), 5.0f},
      {"vertical leaning left", tilted(-8.5f, Lines::Vertical, false), -8.5f},
      // Sobel's directions drift a little away from the axes.
      {"near the cut-off", tilted(14.5f, Lines::Horizon, true), 14.5f, 0.5},
      {"level", tilted(0, Lines::Horizon, false), std::nullopt},
      {"plumb", tilted(0, Lines::Vertical, false), std::nullopt},
      {"flat grey", Rgb8Image{300, 200, std::vector<std::uint8_t>(180000, 128)}, std::nullopt},
      {"side of 1,201 px", tilted(4, Lines::Horizon, false, 1201, 700), 4.0f},
      {"side of 1,200 px", tilted(4, Lines::Horizon, false, 1200, 700), 4.0f},
  };
  for (const Case& c : cases) {
    const std::optional<float> got = estimate_tilt(c.image);
    // Stops the test on a mismatch, because the comparison below reads both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value())
        << c.name << ": " << (got ? std::to_string(*got) : "null");
    if (got) {
      EXPECT_NEAR(*got, *c.want, c.within) << c.name;
    }
  }
}

TEST(Straighten, IgnoresTiltsBeyondFifteenDegreesAndBroadPeaks) {
  const std::optional<float> steep = estimate_tilt(tilted(20, Lines::Horizon, false));
  // Null or some stray small angle is accepted, but not the true 20. Reading *steep in the message
  // is fine: it is evaluated when the check fails, and that takes a value.
  EXPECT_TRUE(!steep || std::abs(*steep) <= 17) << *steep;
  EXPECT_TRUE(!steep || std::abs(*steep - 20) > 2) << *steep;

  // Noise has strong edges in every direction: no peak stands out.
  std::mt19937 rng(3);
  // The seed is fixed and mt19937 yields the same sequence on every platform, so the noise doesn't
  // vary between runs. All three channels share one value, which keeps the image grey.
  Rgb8Image noise{400, 400, std::vector<std::uint8_t>(400 * 400 * 3)};
  for (std::size_t i = 0; i < 400 * 400; ++i)
    noise.pixels[3 * i] = noise.pixels[3 * i + 1] = noise.pixels[3 * i + 2] =
        static_cast<std::uint8_t>(rng() % 256);
  const std::optional<float> got = estimate_tilt(noise);
  EXPECT_FALSE(got.has_value()) << *got;
}

TEST(Straighten, WorkSizeBringsTheLongSideTo1200) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  };
  // The short side is scaled along and rounded: 800 x 1200 / 1201 = 799.3 gives 799. At 24000 x 10
  // it would be 0.5 and comes out as 1, so the strip keeps a row of pixels.
  for (const Case& c : std::vector<Case>{{1200, 900, 1200, 900},
                                         {1201, 800, 1200, 799},
                                         {900, 1201, 899, 1200},
                                         {6000, 4000, 1200, 800},
                                         {24000, 10, 1200, 1}}) {
    const StraightenSize got = straighten_work_size(c.w, c.h);
    EXPECT_EQ(got.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(got.height, c.want_h) << c.w << "x" << c.h;
  }
}

// Sends files through the command by path, with just the edit preview commands registered.
class StraightenCommand : public ::testing::Test {
protected:
  StraightenCommand() : h([](CommandTable& t) { edits::register_edit_previews(t); }) {}
  Answer straighten(const fs::path& p) {
    return h.call("crop_auto_straighten", json{{"filePath", p.native()}}.dump());
  }
  // Writes the same kind of tilted horizon whatever the orientation: the tag is added as metadata
  // and the pixels aren't turned to match. Without an orientation the file gets no EXIF block. An
  // existing file of that name is replaced.
  fs::path jpeg(const std::string& name, float tilt, std::optional<std::uint32_t> orientation) {
    const Rgb8Image img = tilted(tilt, Lines::Horizon, false, 600, 400);
    const fs::path p = home / name;
    imaging::fixtures::write(
        p, imaging::fixtures::jpeg(
               img.width, img.height, img.pixels,
               orientation ? imaging::fixtures::exif_block({.orientation = *orientation})
                           : imaging::fixtures::Bytes{}));
    return p;
  }
  // Declared before h, so the temporary home exists before the harness is built and outlives it.
  testing::TempHome home;
  testing::Harness h;
};

TEST_F(StraightenCommand, MirroredOrientationsTurnTheSign) {
  struct Case {
    std::optional<std::uint32_t> orientation;
    float want;
  };
  // 3 and 6 are pure rotations, which keep a clockwise tilt clockwise even when the horizon ends
  // up upright. 2, 4, 5 and 7 include a mirroring, which reverses it, so the same pixels must give
  // -3.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 3}, {1, 3}, {3, 3}, {6, 3}, {2, -3}, {4, -3}, {5, -3}, {7, -3}}) {
    const Answer a = straighten(jpeg("o.jpg", 3, c.orientation));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NEAR(json::parse(a.text).get<double>(), c.want, 0.25)
        << "orientation " << c.orientation.value_or(0);
  }
}

TEST_F(StraightenCommand, LevelPhotoAnswersNullAndOtherFormatsDecode) {
  const Answer level = straighten(jpeg("level.jpg", 0, std::nullopt));
  ASSERT_TRUE(level.ok) << level.text;
  // A level photo is a success with null as its answer, not an error.
  EXPECT_EQ(level.text, "null");

  const Rgb8Image img = tilted(-6, Lines::Vertical, true, 500, 400);
  const fs::path png = home / "v.png";
  imaging::fixtures::write(png,
                           imaging::encode_png(imaging::DecodedImage{
                               img.width, img.height, imaging::PixelLayout::Rgb8, img.pixels, {}}));
  const Answer a = straighten(png);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_NEAR(json::parse(a.text).get<double>(), -6, 0.25);
}

TEST_F(StraightenCommand, UnreadableFilesAnswerOpeningOrDecoding) {
  const fs::path dng = home / "IMG_1.dng";
  testing::write_dng(dng, 64, 48);
  const fs::path junk = home / "junk.jpg";
  imaging::fixtures::write(junk, {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3});
  const fs::path gone = home / "gone.jpg";
  struct Case {
    fs::path path;
    std::string prefix;
  };
  // The prefix tells which step failed. The DNG and the junk file can be opened but not decoded,
  // and the decoder's own words after the colon are left open. For a missing file or a folder the
  // system's reason is part of the expected text.
  for (const Case& c :
       std::vector<Case>{{dng, "decoding " + dng.native() + ": "},
                         {junk, "decoding " + junk.native() + ": "},
                         {gone, "opening " + gone.native() + ": No such file or directory"},
                         {home.path(), "opening " + home.path().native() + ": Is a directory"}}) {
    const Answer a = straighten(c.path);
    EXPECT_FALSE(a.ok) << c.path;
    EXPECT_TRUE(a.text.starts_with(c.prefix)) << a.text;
  }
}

} // namespace
} // namespace lumora::processing
