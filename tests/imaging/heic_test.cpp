// HEIC files come out upright exactly once, whether the file orients itself
// (irot/imir, as phones write) or only carries an EXIF orientation (heif-enc).
#include <cstdlib>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

using fixtures::Bytes;
using lumora::testing::TempDir;

// 64 x 32, left half red, right half blue: turned by orientation 6 it is
// 32 x 64 with red on top.
Bytes red_left_blue_right() {
  Bytes px;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x)
      px.insert(px.end(), {std::uint8_t(x < 32 ? 230 : 20), 20, std::uint8_t(x < 32 ? 20 : 230)});
  }
  return px;
}

// Samples column 16 in rows 8 and 56 of 64, well inside each half, with wide margins around the
// original 230 and 20 because the encoding is lossy. The size checks come first: on a mismatch
// they return from this helper before the fixed pixel indices are used.
void expect_red_on_top(const DecodedImage& img, const std::string& what) {
  ASSERT_EQ(img.width, 32u) << what;
  ASSERT_EQ(img.height, 64u) << what;
  Rgb8Image rgb = to_rgb8_over_white(img);
  const std::uint8_t* top = &rgb.pixels[(8 * 32 + 16) * 3];
  const std::uint8_t* bottom = &rgb.pixels[(56 * 32 + 16) * 3];
  EXPECT_GT(top[0], 180) << what;
  EXPECT_LT(top[2], 80) << what;
  EXPECT_LT(bottom[0], 80) << what;
  EXPECT_GT(bottom[2], 180) << what;
}

// The file's own transform and its EXIF both say 6. Applying both would turn the picture by 180
// degrees and leave it 64 x 32, so the size check alone catches a double turn.
TEST(Heic, FileWithItsOwnRotationIgnoresExif) {
  TempDir dir;
  fixtures::write_heic(dir / "phone.HEIC", 64, 32, red_left_blue_right(), 6,
                       fixtures::exif_block({.orientation = 6}));
  ASSERT_EQ(read_exif_orientation(dir / "phone.HEIC"), 6u);
  expect_red_on_top(open_image_any(dir / "phone.HEIC"), "open_image_any");
  expect_red_on_top(decode_image_upright(dir / "phone.HEIC"), "decode_image_upright");
  const Bytes held = fixtures::read(dir / "phone.HEIC");
  // With the file gone, the pixels can come only from the held bytes; the path is just a name.
  std::filesystem::remove(dir / "phone.HEIC");
  expect_red_on_top(decode_image_upright(held, dir / "phone.HEIC"), "from held bytes");
}

TEST(Heic, FileWithOnlyExifIsTurnedByIt) {
  TempDir dir;
  fixtures::write(dir / "in.jpg", fixtures::jpeg(64, 32, red_left_blue_right(),
                                                 fixtures::exif_block({.orientation = 6})));
  const std::string cmd = "heif-enc -q 90 -o '" + (dir / "enc.heic").string() + "' '" +
                          (dir / "in.jpg").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "heif-enc (libheif-examples) must be installed";
  // Makes sure the conversion carried the EXIF orientation over, since the checks below are about
  // turning by it.
  ASSERT_EQ(read_exif_orientation(dir / "enc.heic"), 6u);
  expect_red_on_top(open_image_any(dir / "enc.heic"), "open_image_any");
  expect_red_on_top(decode_image_upright(dir / "enc.heic"), "decode_image_upright");
  const Bytes held = fixtures::read(dir / "enc.heic");
  std::filesystem::remove(dir / "enc.heic");
  expect_red_on_top(decode_image_upright(held, dir / "enc.heic"), "from held bytes");
}

TEST(Heic, UnreadableFileNamesTheSource) {
  TempDir dir;
  fixtures::write(dir / "bad.heif", {0, 0, 0, 8, 'f', 't', 'y', 'p'});
  try {
    open_image_any(dir / "bad.heif");
    ADD_FAILURE() << "decoded a broken file";
  } catch (const DecodeError& e) {
    // rfind with start 0 tests for a prefix; the text after the path is left open.
    EXPECT_EQ(
        std::string(e.what()).rfind("libheif failed on " + (dir / "bad.heif").string() + ": ", 0),
        0u)
        << e.what();
  }
}

// Quadrants of four colours tell all eight orientations apart.
Bytes four_quadrants(std::uint32_t w, std::uint32_t h) {
  constexpr std::uint8_t kColours[4][3] = {
      {230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {230, 230, 20}};
  Bytes px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Colour 0 goes top left, 1 top right, 2 bottom left and 3 bottom right.
      const auto* c = kColours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      px.insert(px.end(), c, c + 3);
    }
  return px;
}

// Which quadrant colour sits at each quadrant's centre, as an index list.
std::vector<int> quadrant_pattern(const Rgb8Image& img) {
  // Entries run in reading order and pack red, green and blue as 1, 2 and 4: the unturned picture
  // gives 1, 2, 4, 3, where 3 is yellow. The threshold of 128 leaves room for coding loss.
  std::vector<int> out;
  for (std::uint32_t qy : {img.height / 4, 3 * img.height / 4})
    for (std::uint32_t qx : {img.width / 4, 3 * img.width / 4}) {
      const std::uint8_t* p = &img.pixels[(qy * img.width + qx) * 3];
      out.push_back((p[0] > 128 ? 1 : 0) | (p[1] > 128 ? 2 : 0) | (p[2] > 128 ? 4 : 0));
    }
  return out;
}

TEST(Heic, UprightOrientationIsTheTransformTheDecodeApplied) {
  TempDir dir;
  const Bytes stored = four_quadrants(64, 32);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    // The file's own rotation and mirror, with an EXIF orientation that must not count.
    const auto path = dir / ("own" + std::to_string(o) + ".heic");
    fixtures::write_heic(path, 64, 32, stored, o, fixtures::exif_block({.orientation = 3}));
    const Bytes bytes = fixtures::read(path);
    // Orientation 1 leaves the file without a transform of its own, so the EXIF value 3 counts;
    // from 2 to 8 the file's own value wins.
    EXPECT_EQ(upright_orientation(bytes, path), o == 1 ? 3u : std::uint32_t(o));
    const Rgb8Image upright = to_rgb8_over_white(decode_image_upright(bytes, path));
    // Turning the stored pixels by the reported orientation must match what the decode did.
    // Quadrant patterns are compared instead of pixels because the encoding is lossy; for 5 to 8
    // both images are 32 x 64.
    const Rgb8Image expected = to_rgb8_over_white(apply_exif_orientation(
        DecodedImage{64, 32, PixelLayout::Rgb8, stored, {}}, upright_orientation(bytes, path)));
    ASSERT_EQ(upright.width, expected.width);
    ASSERT_EQ(upright.height, expected.height);
    EXPECT_EQ(quadrant_pattern(upright), quadrant_pattern(expected));
  }
  // Other files: their EXIF orientation.
  const Bytes jpeg = fixtures::jpeg(64, 32, stored, fixtures::exif_block({.orientation = 6}));
  // a.jpg is not written in this test, so the bytes alone must supply the answer; without EXIF it
  // is 1.
  EXPECT_EQ(upright_orientation(jpeg, dir / "a.jpg"), 6u);
  EXPECT_EQ(upright_orientation(fixtures::jpeg(64, 32, stored), dir / "a.jpg"), 1u);
}

} // namespace
} // namespace lumora::imaging
