// Face alignment: the similarity estimates, both warps and the robust landmark search.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face/local/aligner.hpp"
#include "face/local/vyn_align.hpp"
#include "imaging/decode.hpp"

namespace lumora::face_align_test {
namespace {

using face::AlignError;
using face::Landmark;
using face::Landmarks;
using face::Similarity;
using imaging::Rgb8Image;

// Checks the face crop code on synthetic images and landmarks whose right answer is known
// beforehand. The tests choose a transform, carry the template points back through its inverse and
// expect the estimators to find the transform again. The fixed-point warp is compared byte for
// byte with a second implementation of its rule, and the float warp is then held to the fixed one
// within a small tolerance. Random input comes from constant seeds, and refusals are compared by
// their whole message.
constexpr int kSide = face::kAlignedSide;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Rgb8Image noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (auto& v : img.pixels)
    v = std::uint8_t(rng() % 256);
  return img;
}

// Pixels lie row by row with three bytes each: in an image 173 wide, channel 2 at x = 4, y = 1 is
// byte (173 + 4) * 3 + 2 = 533. Callers must keep x and y inside the image.
std::uint8_t at(const Rgb8Image& img, std::uint32_t x, std::uint32_t y, int c) {
  return img.pixels[(std::size_t(y) * img.width + x) * 3 + c];
}

// The message of the AlignError that f throws, or "" when it returns.
template <class F> std::string error_of(F&& f) {
  // Only AlignError becomes text. Any other exception leaves the helper and fails the test, so a
  // wrong exception type cannot pass as an expected refusal.
  try {
    f();
  } catch (const AlignError& e) {
    return e.what();
  }
  return "";
}

// Template points carried back into the image through the inverse of `t`.
Landmarks landmarks_for(const Similarity& t) {
  // The transform maps (x, y) to (a x - b y + tx, b x + a y + ty), so the inverse takes off the
  // shift and divides by the squared scale, which must not be zero. With a = 0, b = 2 and no
  // shift, (2, 4) goes back to (2, -1).
  const double det = t.a * t.a + t.b * t.b;
  Landmarks out;
  for (std::size_t k = 0; k < 5; ++k) {
    const double u = face::kFaceTemplate[k].x - t.tx, v = face::kFaceTemplate[k].y - t.ty;
    out[k] = {float((t.a * u + t.b * v) / det), float((t.a * v - t.b * u) / det)};
  }
  return out;
}

Similarity rotation_scale(double degrees, double scale, double tx, double ty) {
  const double r = degrees * std::numbers::pi / 180;
  return {scale * std::cos(r), scale * std::sin(r), tx, ty};
}

// The fixed-point warp written straight from its rule, as the oracle for warp_face_fixed.
std::vector<std::uint8_t> warp_by_rule(const Rgb8Image& img, const std::array<double, 6>& m) {
  // m leads from the image to the crop, but the warp asks where each crop pixel comes from, so the
  // map is inverted first. A pure shift of 0.25 gives A0 = 1 and A2 = -0.25. The determinant must
  // not be zero.
  const double d = 1.0 / (m[0] * m[4] - m[1] * m[3]);
  const double A0 = m[4] * d, A1 = m[1] * -d, B0 = m[3] * -d, B1 = m[0] * d;
  const double A2 = -A0 * m[2] - A1 * m[5], B2 = -B0 * m[2] - B1 * m[5];
  const std::int64_t w = img.width, h = img.height;
  auto pixel = [&](std::int64_t x, std::int64_t y, int c) -> std::int64_t {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : at(img, std::uint32_t(x), std::uint32_t(y), c);
  };
  std::vector<std::uint8_t> out(face::kAlignedFaceBytes, 0);
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      // Source coordinates in units of 1/1024 pixel. The column and row parts are rounded
      // separately, which can differ by a unit from rounding their sum, so merging them would
      // break the exact comparison. Adding 16 makes the later shift by 5 round to the nearest 1/32
      // pixel.
      const auto X = std::int64_t(std::rint(A0 * j * 1024)) +
                     std::int64_t(std::rint((A1 * i + A2) * 1024)) + 16;
      const auto Y = std::int64_t(std::rint(B0 * j * 1024)) +
                     std::int64_t(std::rint((B1 * i + B2) * 1024)) + 16;
      const std::int64_t x0 = std::clamp<std::int64_t>(X >> 10, -32768, 32767);
      const std::int64_t y0 = std::clamp<std::int64_t>(Y >> 10, -32768, 32767);
      // With a shift of 0.25, column 0 has X = -256 + 16 = -240. Then x0 = -1 and fx = -8 & 31 =
      // 24, so the sample lies at -1 + 24/32 = -0.25.
      const std::int64_t fx = (X >> 5) & 31, fy = (Y >> 5) & 31;
      // A base pixel at -1 still counts, because its right or lower neighbour may be inside the
      // image. Beyond these limits all four neighbours are outside and the output keeps its
      // initial zero.
      if (!(x0 < w && y0 < h && x0 > -2 && y0 > -2)) continue;
      for (int c = 0; c < 3; ++c) {
        // The four weights add up to 32 * 32 * 32 = 32768, so the shift by 15 divides by their sum
        // and 16384 rounds to nearest.
        const std::int64_t sum = pixel(x0, y0, c) * (32 - fx) * (32 - fy) * 32 +
                                 pixel(x0 + 1, y0, c) * fx * (32 - fy) * 32 +
                                 pixel(x0, y0 + 1, c) * (32 - fx) * fy * 32 +
                                 pixel(x0 + 1, y0 + 1, c) * fx * fy * 32;
        out[(std::size_t(i) * kSide + j) * 3 + c] =
            std::uint8_t(std::min<std::int64_t>((sum + 16384) >> 15, 255));
      }
    }
  }
  return out;
}

// Describes the first differing byte, or returns an empty string when want is matched. Index 37631
// is channel 2 of pixel 12543, at row 111, column 111. got must be at least as long as want.
std::string first_difference(const std::vector<std::uint8_t>& got,
                             const std::vector<std::uint8_t>& want) {
  for (std::size_t k = 0; k < want.size(); ++k)
    if (got[k] != want[k])
      return "row " + std::to_string(k / 3 / kSide) + " column " + std::to_string(k / 3 % kSide) +
             " channel " + std::to_string(k % 3) + ": " + std::to_string(got[k]) + " instead of " +
             std::to_string(want[k]);
  return "";
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t k = 0; k < a.size(); ++k)
    worst = std::max(worst, std::abs(int(a[k]) - int(b[k])));
  return worst;
}

TEST(WarpFaceFixed, MatchesTheFixedPointRuleBitForBit) {
  // The shift by (-120, -100) runs off the right and lower edges: column j reads x = j + 120, so
  // nothing is left of a 173-pixel-wide image from j = 53 on. The general affine matrix is no
  // rotation with scale, so each term of the inverse has to be right on its own.
  struct Case {
    const char* name;
    std::array<double, 6> m;
  } cases[] = {
      {"identity", Similarity{}.matrix()},
      {"sub-pixel shift", Similarity{1, 0, -3.3, 2.71}.matrix()},
      {"quarter-pixel shift", Similarity{1, 0, 0.25, -0.75}.matrix()},
      {"rotation 30 degrees", rotation_scale(30, 1, -20, 40).matrix()},
      {"rotation 180 degrees", rotation_scale(180, 1, 150, 140).matrix()},
      {"face larger than the crop", rotation_scale(-12, 0.4, 10, 20).matrix()},
      {"face smaller than the crop", rotation_scale(7, 2.5, -150, -120).matrix()},
      {"half outside the image", Similarity{1, 0, 60, 60}.matrix()},
      {"past the far edges", Similarity{1, 0, -120, -100}.matrix()},
      {"entirely outside", Similarity{1, 0, 10000, -10000}.matrix()},
      {"general affine", {1.1, 0.3, -5, -0.2, 0.9, 7}},
  };
  const Rgb8Image img = noise_image(173, 151, 1);
  for (const Case& c : cases) {
    const auto got = face::warp_face_fixed(img.pixels, img.width, img.height, c.m);
    EXPECT_EQ(first_difference(got, warp_by_rule(img, c.m)), "") << c.name;
  }

  // Many more faces of every angle and size placed around the image.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(-180, 180), scale(0.2, 3), shift(-80, 80);
  for (int n = 0; n < 300; ++n) {
    Similarity t = rotation_scale(angle(rng), scale(rng), 0, 0);
    // Centre of the image onto the template's centre, then moved about.
    t.tx = face::kTemplateCentroidX + shift(rng) - (t.a * 86.5 - t.b * 75.5);
    t.ty = face::kTemplateCentroidY + shift(rng) - (t.b * 86.5 + t.a * 75.5);
    const auto got = face::warp_face_fixed(img.pixels, img.width, img.height, t.matrix());
    ASSERT_EQ(first_difference(got, warp_by_rule(img, t.matrix())), "") << "random face " << n;
  }
}

TEST(WarpFaceFloat, AgreesWithTheFixedPointWarpOnASmoothImage) {
  // Different arithmetic (5-bit fractions and rounding against exact floats and
  // truncation), so a level or two apart, but never a wrong neighbour or weight.
  // The face stays clear of the image's edges, where a 1/32 step matters more.
  Rgb8Image img{400, 400, std::vector<std::uint8_t>(400 * 400 * 3)};
  // Values stay between 8 and 248, so the conversion to a byte cannot wrap. The steepest slope
  // along x is 120 / 5 = 24 levels a pixel, so a position error of 1/64 pixel costs less than half
  // a level.
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        img.pixels[(std::size_t(y) * img.width + x) * 3 + c] =
            std::uint8_t(128 + 120 * std::sin(x / (5.0 + c) + y / (9.0 - c)));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> angle(-180, 180), scale(0.8, 2), shift(-40, 40);
  for (int n = 0; n < 50; ++n) {
    Similarity t = rotation_scale(angle(rng), scale(rng), 0, 0);
    // The image centre lands at 16 to 96 across and 32 to 112 down in the crop. The farthest crop
    // corner is then about 148 crop pixels away, or 185 source pixels at scale 0.8, still less
    // than the 200 to the nearest edge.
    t.tx = 56 + shift(rng) - (t.a * 200 - t.b * 200);
    t.ty = 72 + shift(rng) - (t.b * 200 + t.a * 200);
    const face::SimilarityF tf{float(t.a), float(t.b), float(t.tx), float(t.ty)};
    const auto fixed = face::warp_face_fixed(img.pixels, img.width, img.height, t.matrix());
    const auto by_float = face::warp_face_float(img.pixels, img.width, img.height, tf);
    ASSERT_LE(max_difference(by_float, fixed), 2) << "random face " << n;
  }
}

TEST(WarpFaceFixed, UnusableMatricesAreSingular) {
  const double inf = std::numeric_limits<double>::infinity();
  // Comparing the determinant with zero would not catch them all. For 1e-160 it is 1e-320, whose
  // reciprocal overflows to infinity; for 1e200 it overflows itself and the reciprocal becomes 0.
  // The infinite shift comes with a determinant of 1.
  const std::array<double, 6> cases[] = {
      {0, 0, 0, 0, 0, 0},           {1, 1, 5, 1, 1, 5},   {2, 4, 0, 1, 2, 0},
      {1e-160, 0, 0, 0, 1e-160, 0}, {1, 0, inf, 0, 1, 0}, {1, 0, 0, 0, std::nan(""), 0},
      {1e200, 0, 0, 0, 1e200, 0},
  };
  const Rgb8Image img = noise_image(120, 120, 2);
  for (const auto& m : cases)
    EXPECT_EQ(error_of([&] { face::warp_face_fixed(img.pixels, img.width, img.height, m); }),
              "similarity transform is singular")
        << m[0] << " " << m[1] << " " << m[2] << " " << m[3] << " " << m[4] << " " << m[5];
}

TEST(EstimateSimilarity, RecoversAKnownRotationScaleAndShift) {
  const Similarity cases[] = {
      Similarity{},
      rotation_scale(0, 0.5, -100, -40),
      rotation_scale(25, 0.35, -200.5, 10.25),
      rotation_scale(-70, 1.8, 30, -90),
      rotation_scale(180, 0.05, 250, 240),
  };
  for (const Similarity& want : cases) {
    const Landmarks lm = landmarks_for(want);
    const Similarity got = face::estimate_similarity(lm);
    // a and b are proportional to the scale, so their tolerance is too: at scale 0.05 they may be
    // off by only 5e-7.
    const double scale = std::hypot(want.a, want.b);
    EXPECT_NEAR(got.a, want.a, 1e-5 * scale) << want.a << " " << want.b;
    EXPECT_NEAR(got.b, want.b, 1e-5 * scale) << want.a << " " << want.b;
    EXPECT_NEAR(got.tx, want.tx, 1e-3) << want.a << " " << want.b;
    EXPECT_NEAR(got.ty, want.ty, 1e-3) << want.a << " " << want.b;

    const face::RobustFit robust = face::fit_similarity_robust(lm);
    EXPECT_EQ(robust.used, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NEAR(robust.transform.a, want.a, 1e-4 * scale) << want.a << " " << want.b;
    EXPECT_NEAR(robust.transform.b, want.b, 1e-4 * scale) << want.a << " " << want.b;
    EXPECT_NEAR(robust.transform.tx, want.tx, 1e-2) << want.a << " " << want.b;
    EXPECT_NEAR(robust.transform.ty, want.ty, 1e-2) << want.a << " " << want.b;
  }
}

TEST(EstimateSimilarity, DegenerateLandmarksAreRefused) {
  const float inf = std::numeric_limits<float>::infinity();
  // Landmarks that are not finite are refused with the same words as coinciding ones, although
  // they are not on one spot.
  struct Case {
    const char* name;
    Landmarks lm;
  } cases[] = {
      {"all on one spot", {{{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}}}},
      {"all at the origin", {}},
      {"a NaN landmark", {{{40, 50}, {70, 50}, {kNaN, 70}, {42, 90}, {70, 90}}}},
      {"an infinite landmark", {{{40, 50}, {70, 50}, {55, 70}, {42, inf}, {70, 90}}}},
  };
  const Rgb8Image img = noise_image(120, 120, 3);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { face::estimate_similarity(c.lm); }),
              "landmarks are degenerate (all five on one spot)")
        << c.name;
    EXPECT_EQ(
        error_of([&] { face::align_face_similarity(img.pixels, img.width, img.height, c.lm); }),
        "landmarks are degenerate (all five on one spot)")
        << c.name;
  }
  // The robust search finds no pair there either, and the refit over all five fails.
  EXPECT_EQ(
      error_of([&] { face::align_face_robust(img.pixels, img.width, img.height, cases[0].lm); }),
      "similarity refit on inliers failed");
}

TEST(AlignFace, TemplateLandmarksGiveTheTopLeftRegion) {
  // In the 112 by 112 image the right and lower neighbours of the last pixels are already outside,
  // so they must carry no weight.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{112, 112}, {150, 130}, {113, 400}};
  for (const auto& [w, h] : sizes) {
    const Rgb8Image img = noise_image(w, h, 4);
    const Rgb8Image before = img;
    const auto plain =
        face::align_face_similarity(img.pixels, img.width, img.height, face::kFaceTemplate);
    const auto robust =
        face::align_face_robust(img.pixels, img.width, img.height, face::kFaceTemplate);
    ASSERT_EQ(plain.size(), face::kAlignedFaceBytes);
    ASSERT_EQ(robust.size(), face::kAlignedFaceBytes);
    std::vector<std::uint8_t> region;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x)
        for (int c = 0; c < 3; ++c)
          region.push_back(at(img, x, y, c));
    // Exact equality is possible despite rounding in the fit: a whole pixel becomes 1024 * j + 16,
    // and dropping the low five bits absorbs an error of up to about 1/64 pixel, so the fractions
    // stay 0.
    EXPECT_EQ(first_difference(plain, region), "") << w << "x" << h;
    // Float rounding may truncate a level away.
    EXPECT_LE(max_difference(robust, region), 1) << w << "x" << h;
    EXPECT_EQ(img.pixels, before.pixels) << w << "x" << h;
  }
}

TEST(AlignFace, SourceOutsideTheImageIsBlack) {
  // The face sits 60 pixels up and left of the image's corner.
  Landmarks lm = face::kFaceTemplate;
  // Landmarks moved by -60 give a fitted shift of +60, so row i, column j of the crop shows row i
  // - 60, column j - 60 of the image.
  for (auto& p : lm) {
    p.x -= 60;
    p.y -= 60;
  }
  const Rgb8Image img = noise_image(112, 112, 5);
  const auto plain = face::align_face_similarity(img.pixels, img.width, img.height, lm);
  const auto robust = face::align_face_robust(img.pixels, img.width, img.height, lm);
  int black_plain = 0, black_robust = 0, off_plain = 0, off_robust = 0;
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      for (int c = 0; c < 3; ++c) {
        const std::size_t k = (std::size_t(i) * kSide + j) * 3 + c;
        // Black is counted only in the outer part, as the noise may hold zeros of its own. Both
        // warps must give exactly 0 there.
        if (i < 60 || j < 60) {
          black_plain += plain[k] == 0;
          black_robust += robust[k] == 0;
        } else {
          const int want = at(img, j - 60, i - 60, c);
          off_plain += plain[k] != want;
          off_robust += std::abs(robust[k] - want) > 1;
        }
      }
    }
  }
  // Of 12544 crop pixels, 52 * 52 = 2704 show the image, which leaves 9840 black pixels or 29520
  // bytes.
  const int outside = (kSide * kSide - 52 * 52) * 3;
  EXPECT_EQ(black_plain, outside);
  EXPECT_EQ(black_robust, outside);
  EXPECT_EQ(off_plain, 0);
  EXPECT_EQ(off_robust, 0);
}

TEST(AlignFace, ShortBuffersAreRefused) {
  // 10 by 10 RGB needs 300 bytes, and a longer buffer is accepted. A zero side is refused although
  // it would need no bytes. Sides of 4000000000 ask for 4.8e19 bytes, more than 64 bits can hold,
  // so the check has to cope with a product that would wrap.
  struct Case {
    std::size_t bytes;
    std::uint32_t w, h;
    const char* error;
  } cases[] = {
      {299, 10, 10, "source buffer 299 bytes is too small for 10×10 RGB"},
      {0, 0, 5, "source buffer 0 bytes is too small for 0×5 RGB"},
      {30, 10, 0, "source buffer 30 bytes is too small for 10×0 RGB"},
      {300, 4000000000u, 4000000000u,
       "source buffer 300 bytes is too small for 4000000000×4000000000 RGB"},
      {300, 10, 10, ""},
      {301, 10, 10, ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> buf(c.bytes, 128);
    EXPECT_EQ(error_of([&] { face::align_face_similarity(buf, c.w, c.h, face::kFaceTemplate); }),
              c.error);
    EXPECT_EQ(error_of([&] { face::align_face_robust(buf, c.w, c.h, face::kFaceTemplate); }),
              c.error);
    EXPECT_EQ(error_of([&] { face::warp_face_fixed(buf, c.w, c.h, Similarity{}.matrix()); }),
              c.error);
  }
  // The size is checked before the landmarks are looked at.
  const std::vector<std::uint8_t> buf(10, 0);
  // Landmarks all at the origin would be refused as well, so the size message shows which check
  // comes first.
  EXPECT_EQ(error_of([&] { face::align_face_similarity(buf, 10, 10, Landmarks{}); }),
            "source buffer 10 bytes is too small for 10×10 RGB");
}

TEST(AlignFaceRobust, OneStrayLandmarkIsLeftOut) {
  const Similarity truth = rotation_scale(15, 0.5, -20, 5);
  const Landmarks clean = landmarks_for(truth);
  // At scale 0.5 the mouth corner's move of (40, -24), about 47 image pixels, is still about 23
  // pixels on the template, far from where the other four landmarks put it.
  struct Case {
    const char* name;
    int stray;
    Landmark moved;
  } cases[] = {
      {"mouth corner mislocated", 4, {clean[4].x + 40, clean[4].y - 24}},
      {"nose mislocated", 2, {clean[2].x - 30, clean[2].y + 30}},
      {"eye not a number", 0, {kNaN, clean[0].y}},
  };
  const Rgb8Image img = noise_image(320, 300, 6);
  const auto clean_crop = face::align_face_robust(img.pixels, img.width, img.height, clean);
  for (const Case& c : cases) {
    Landmarks lm = clean;
    lm[c.stray] = c.moved;
    const face::RobustFit fit = face::fit_similarity_robust(lm);
    std::vector<int> others;
    for (int k = 0; k < 5; ++k)
      if (k != c.stray) others.push_back(k);
    EXPECT_EQ(fit.used, others) << c.name;
    EXPECT_NEAR(fit.transform.a, truth.a, 1e-4) << c.name;
    EXPECT_NEAR(fit.transform.b, truth.b, 1e-4) << c.name;
    EXPECT_NEAR(fit.transform.tx, truth.tx, 1e-2) << c.name;
    EXPECT_NEAR(fit.transform.ty, truth.ty, 1e-2) << c.name;
    const auto crop = face::align_face_robust(img.pixels, img.width, img.height, lm);
    EXPECT_LE(max_difference(crop, clean_crop), 1) << c.name;
  }
  // The plain fit takes all five and is pulled toward the stray mouth corner.
  Landmarks pulled = clean;
  pulled[4] = cases[0].moved;
  const Similarity plain = face::estimate_similarity(pulled);
  EXPECT_GT(std::abs(plain.a - truth.a) + std::abs(plain.b - truth.b), 0.01);
}

TEST(AlignFaceRobust, EqualInlierCountsKeepTheEarlierPair) {
  // Two groups of three landmarks that share the nose, each consistent with
  // its own transform: the pair that comes first in the search order wins.
  const double r = 20 * std::numbers::pi / 180;
  // The nose, landmark 2, is the fixed point of this turn by 20 degrees. It therefore fits the
  // turned and the unturned group alike, and each group counts three.
  auto turned_about_nose = [&](int k) {
    const double dx = face::kFaceTemplate[k].x - face::kFaceTemplate[2].x;
    const double dy = face::kFaceTemplate[k].y - face::kFaceTemplate[2].y;
    return Landmark{float(face::kFaceTemplate[2].x + std::cos(r) * dx - std::sin(r) * dy),
                    float(face::kFaceTemplate[2].y + std::sin(r) * dx + std::cos(r) * dy)};
  };
  struct Case {
    const char* name;
    std::vector<int> turned;
  } cases[] = {{"mouth turned", {3, 4}}, {"eyes turned", {0, 1}}};
  for (const Case& c : cases) {
    Landmarks lm = face::kFaceTemplate;
    for (int k : c.turned)
      lm[k] = turned_about_nose(k);
    const face::RobustFit fit = face::fit_similarity_robust(lm);
    // Replacing the best pair on an equal count, not just on a higher one, would let a later pair
    // such as 3 and 4 take over and give 2, 3, 4.
    EXPECT_EQ(fit.used, (std::vector<int>{0, 1, 2})) << c.name;
    const bool eyes_turned = c.turned[0] == 0;
    // The fit leads from the landmarks to the template and so undoes the turn: with the eyes
    // turned by +20 degrees, a is about 0.940 and b about -0.342. With the mouth turned, the
    // winning group still lies on the template and gives the identity.
    EXPECT_NEAR(fit.transform.a, eyes_turned ? std::cos(r) : 1.0, 1e-4) << c.name;
    EXPECT_NEAR(fit.transform.b, eyes_turned ? -std::sin(r) : 0.0, 1e-4) << c.name;
  }
}

TEST(AlignFaceRobust, VanishingScaleIsSingular) {
  // Landmarks ten million pixels apart shrink onto the template by about 1e-6.
  const Landmarks lm = {{{0, 0}, {1e7f, 0}, {0, 1e7f}, {1e7f, 1e7f}, {2e7f, 2e7f}}};
  const Rgb8Image img = noise_image(120, 120, 8);
  EXPECT_EQ(error_of([&] { face::align_face_robust(img.pixels, img.width, img.height, lm); }),
            "similarity transform is singular");
  // a * a + b * b is 2e-10 here, small but not zero even in single precision, so the warp must
  // refuse more than an exact zero.
  EXPECT_EQ(error_of([&] {
              face::warp_face_float(img.pixels, img.width, img.height, {1e-5f, 1e-5f, 0, 0});
            }),
            "similarity transform is singular");
}

} // namespace
} // namespace lumora::face_align_test
