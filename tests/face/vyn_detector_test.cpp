/*
 * Checks the Vyn face detector from image sizes and resampling through decoding to the whole call,
 * using synthetic images and a fake model. Resampled pixels are compared exactly with slow
 * reference versions built here from per-axis taps. The decode tests describe candidates as
 * columns, which a helper lays out as the model's output tensor. The final test places faces in a
 * photo, has the fake model carry them forward through working image and letterbox, and expects
 * the detector's way back to return them.
 */
#include "face/local/vyn_detector.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumora::face::local {
namespace {

using imaging::Rgb8Image;

Rgb8Image detector_canvas(std::uint32_t w, std::uint32_t h, std::uint8_t v = 0) {
  return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, v)};
}

// mt19937 gives the same sequence on every platform for a given seed, so a failing case can be
// repeated. The cast keeps the low eight bits of each draw.
Rgb8Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Rgb8Image img = detector_canvas(w, h);
  std::mt19937 gen(seed);
  for (auto& p : img.pixels)
    p = static_cast<std::uint8_t>(gen());
  return img;
}

void paint(Rgb8Image& img, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
           std::uint8_t b) {
  std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 3;
  p[0] = r, p[1] = g, p[2] = b;
}

float detector_tensor_at(const Tensor& t, int channel, int x, int y) {
  return t.data[(std::size_t(channel) * 960 + y) * 960 + x];
}

// The resampling rules written out plainly, one output value at a time; the
// weights' fraction t is a 32-bit float, as in OpenCV.
struct AxisTaps {
  // Output position d mixes source pixels i0[d] and i1[d] with weights w0[d] and w1[d], counted in
  // units of 1/2048.
  std::vector<int> i0, i1, w0, w1;
};

// area_up selects how the mixing fraction is found: from how much of an output pixel falls on each
// source pixel, or from the distance between pixel centres.
AxisTaps bilinear_axis(int in, int out, bool area_up) {
  AxisTaps a;
  const double ratio = double(in) / out;
  for (int d = 0; d < out; ++d) {
    int i;
    float t;
    if (area_up) {
      i = int(std::floor(d * ratio));
      // t is the part of output pixel d beyond the border to source pixel i + 1. From 2 to 3
      // pixels that border is at 1.5: d = 1 gives i = 0 and t = 2 − 1.5 = 0.5, while d = 0 gives
      // −0.5, which is cut to 0 and copies pixel 0.
      t = float((d + 1) - (i + 1) * (double(out) / in));
      t = t <= 0 ? 0.0f : t - std::floor(t);
      i = std::min(i, in - 1);
    } else {
      // The halves align pixel centres: from 5,000 to 2,500, d = 0 lands at 0.5, midway between
      // source pixels 0 and 1. The position becomes a float before it is split, because splitting
      // a double could give slightly different weights.
      const float p = float((d + 0.5) * ratio - 0.5);
      i = int(std::floor(p));
      t = p - float(i);
      // Positions before the first source centre, or from the last one on, take the edge pixel
      // alone.
      if (i < 0) i = 0, t = 0;
      if (i + 1 > in - 1) i = in - 1, t = 0;
    }
    a.i0.push_back(i);
    // Holds the second tap inside the source, so at the far edge both taps name the last pixel.
    a.i1.push_back(std::min(i + 1, in - 1));
    a.w0.push_back(int(std::nearbyint((1.0f - t) * 2048)));
    a.w1.push_back(int(std::nearbyint(t * 2048)));
  }
  return a;
}

Rgb8Image reference_bilinear(const Rgb8Image& src, int ow, int oh, bool area_up) {
  const int w = int(src.width), h = int(src.height);
  const AxisTaps xs = bilinear_axis(w, ow, area_up), ys = bilinear_axis(h, oh, area_up);
  // The horizontal mix stays scaled by 2048, at most 255 × 2048 = 522,240, and is not rounded
  // before the vertical pass.
  auto hpass = [&](int y, int x, int c) {
    auto at = [&](int sx) { return int(src.pixels[(std::size_t(y) * w + sx) * 3 + c]); };
    return at(xs.i0[x]) * xs.w0[x] + at(xs.i1[x]) * xs.w1[x];
  };
  Rgb8Image out = detector_canvas(ow, oh);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 3; ++c) {
        const int r0 = hpass(ys.i0[y], x, c), r1 = hpass(ys.i1[y], x, c);
        // Each shift drops bits, so their order is part of the rule. White at full weight: 522,240
        // >> 4 is 32,640, times 2048 and >> 16 is 1,020, and (1,020 + 2) >> 2 is 255. Adding the
        // two products before the shift by 16 could give another byte.
        const int v = (((ys.w0[y] * (r0 >> 4)) >> 16) + ((ys.w1[y] * (r1 >> 4)) >> 16) + 2) >> 2;
        out.pixels[(std::size_t(y) * ow + x) * 3 + c] = std::uint8_t(std::clamp(v, 0, 255));
      }
  return out;
}

struct AreaTap {
  int index;
  float weight;
};

// Lists the source pixels each output pixel covers, with their share of the covered length c. From
// 3 to 2 pixels an output covers 1.5: the first takes pixel 0 with 2/3 and pixel 1 with 1/3, the
// second takes pixel 1 with 1/3 and pixel 2 with 2/3.
std::vector<std::vector<AreaTap>> area_axis(int in, int out) {
  const double r = double(in) / out;
  std::vector<std::vector<AreaTap>> taps(out);
  for (int d = 0; d < out; ++d) {
    const double start = d * r, end = start + r, c = std::min(r, in - start);
    // e stops at the last source pixel. Where end equals in, that pixel is left to the tail branch
    // below with end − e = 1.
    const int e = std::min(int(std::floor(end)), in - 1);
    const int first = std::min(int(std::ceil(start)), e);
    // Slivers of up to a thousandth of a pixel are ignored, so rounding noise in start or end adds
    // no tap.
    if (first - start > 1e-3) taps[d].push_back({first - 1, float((first - start) / c)});
    for (int s = first; s < e; ++s)
      taps[d].push_back({s, float(1.0 / c)});
    if (end - e > 1e-3) taps[d].push_back({e, float(std::min({end - e, 1.0, c}) / c)});
  }
  return taps;
}

Rgb8Image reference_letterbox_content(const Rgb8Image& src, int ow, int oh) {
  const int w = int(src.width), h = int(src.height);
  if (ow > w || oh > h) return reference_bilinear(src, ow, oh, true);
  Rgb8Image out = detector_canvas(ow, oh);
  auto px = [&](int x, int y, int c) { return src.pixels[(std::size_t(y) * w + x) * 3 + c]; };
  // An exact halving on both axes is averaged in integers with halves rounded up, while the area
  // path rounds halves to even, so this check has to come first. 1920 × 1 to 960 × 1 halves only
  // the width and goes on to the area path.
  if (w == 2 * ow && h == 2 * oh) {
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x)
        for (int c = 0; c < 3; ++c)
          out.pixels[(std::size_t(y) * ow + x) * 3 + c] =
              std::uint8_t((px(2 * x, 2 * y, c) + px(2 * x + 1, 2 * y, c) +
                            px(2 * x, 2 * y + 1, c) + px(2 * x + 1, 2 * y + 1, c) + 2) >>
                           2);
    return out;
  }
  const auto xs = area_axis(w, ow), ys = area_axis(h, oh);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 3; ++c) {
        // Float sums, first along the row and then down the rows: another order or a wider type
        // could round to a different byte and break the exact comparison.
        float sum = 0;
        for (const AreaTap& ty : ys[y]) {
          float row = 0;
          for (const AreaTap& tx : xs[x])
            row += float(px(tx.index, ty.index, c)) * tx.weight;
          sum += row * ty.weight;
        }
        out.pixels[(std::size_t(y) * ow + x) * 3 + c] =
            std::uint8_t(std::clamp(std::nearbyint(sum), 0.0f, 255.0f));
      }
  return out;
}

TEST(VynGeometry, WorkingImageAndLetterbox) {
  struct Case {
    ImageSize input, working, content;
    std::uint32_t pad_x, pad_y;
  };
  // The working size cuts fractions, so 4000 × 2500 / 6000 = 1666.67 gives 1666, whereas the
  // letterbox content rounds to nearest. The pad cuts too: 959 spare rows give 479 above, which
  // leaves one more row below the content.
  const Case cases[] = {
      {{1, 1}, {1, 1}, {960, 960}, 0, 0},
      {{1920, 1080}, {1920, 1080}, {960, 540}, 0, 210},
      {{6000, 4000}, {2500, 1666}, {960, 640}, 0, 160},
      {{4000, 6000}, {1666, 2500}, {640, 960}, 160, 0},
      {{2500, 1400}, {2500, 1400}, {960, 538}, 0, 211}, // 537.6
      {{2501, 1000}, {2500, 999}, {960, 384}, 0, 288},
      {{500, 301}, {500, 301}, {960, 578}, 0, 191}, // 577.92
      {{3000, 1}, {3000, 1}, {960, 1}, 0, 479},     // no downscale: 0.83 truncates to 0
      {{1920, 1}, {1920, 1}, {960, 1}, 0, 479},     // 0.5 rounds to even 0, then 1
      {{1920, 3}, {1920, 3}, {960, 2}, 0, 479},     // 1.5 rounds to even 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input.width) + "x" + std::to_string(c.input.height));
    const ImageSize working = vyn_working_size(c.input);
    EXPECT_EQ(working, c.working);
    const VynLetterbox lb = vyn_letterbox(working);
    EXPECT_EQ(lb.content, c.content);
    EXPECT_EQ(lb.pad_x, c.pad_x);
    EXPECT_EQ(lb.pad_y, c.pad_y);
  }
}

TEST(VynGeometry, WorkingImageIsMadeOnlyWhenShrinking) {
  // A longest side of exactly 2,500 still needs no working copy.
  EXPECT_FALSE(vyn_working_image(detector_canvas(2500, 10)).has_value());
  const auto big = vyn_working_image(detector_canvas(6000, 4000, 7));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 2500u);
  EXPECT_EQ(big->height, 1666u);
  EXPECT_EQ(big->pixels.size(), 2500u * 1666 * 3);
  // A uniform photo survives the fixed-point steps: 7 is 28 in quarter units, the dropped
  // fractions cost at most 1, and (27 + 2) >> 2 is still 7.
  EXPECT_EQ(big->pixels[1234], 7);
}

TEST(VynResample, WorkingImageFollowsTheBilinearRule) {
  // The ratios differ on purpose: 5000 to 2500 puts each sample midway between two pixels, 2777
  // gives changing fractions, and 45 × 3001 makes the height the limiting side.
  const ImageSize cases[] = {{2600, 40}, {5000, 30}, {2777, 50}, {45, 3001}};
  for (const ImageSize& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Rgb8Image src = noise(c.width, c.height, c.width);
    const auto working = vyn_working_image(src);
    ASSERT_TRUE(working.has_value());
    const Rgb8Image want =
        reference_bilinear(src, int(working->width), int(working->height), false);
    EXPECT_EQ(working->pixels, want.pixels);
  }
}

// The whole canvas: content by the area rule at the offset, 114 elsewhere,
// planes R, G, B, each value / 255.
TEST(VynResample, LetterboxTensorFollowsTheAreaRule) {
  // Together these reach the three reference paths: 1920 × 1080 and 1920 × 6 halve exactly, 7 × 5
  // and 1 × 1 are enlarged, and the others go through area_axis.
  const ImageSize cases[] = {{1920, 1080}, {1920, 6}, {1919, 1079}, {1000, 700},
                             {2500, 1666}, {1920, 1}, {7, 5},       {1, 1}};
  for (const ImageSize& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Rgb8Image src = noise(c.width, c.height, c.height);
    const VynLetterbox lb = vyn_letterbox(c);
    const Tensor t = vyn_pack_input(src, lb);
    ASSERT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, 960, 960}));
    ASSERT_EQ(t.data.size(), 3u * 960 * 960);
    const Rgb8Image want =
        reference_letterbox_content(src, int(lb.content.width), int(lb.content.height));
    // Mismatches are counted so that a failure prints one line per image, not up to 2,764,800.
    std::size_t wrong = 0;
    for (int ch = 0; ch < 3; ++ch)
      for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 960; ++x) {
          // The pads are unsigned; without the casts, positions left of or above the content would
          // wrap around instead of turning negative.
          const int cx = x - int(lb.pad_x), cy = y - int(lb.pad_y);
          const bool inside =
              cx >= 0 && cy >= 0 && cx < int(lb.content.width) && cy < int(lb.content.height);
          const std::uint8_t v =
              inside ? want.pixels[(std::size_t(cy) * lb.content.width + cx) * 3 + ch] : 114;
          // The comparison is exact, so the division has to match too: multiplying by a rounded 1
          // / 255 can differ in the last bit.
          wrong += detector_tensor_at(t, ch, x, y) != float(v) / 255.0f;
        }
    EXPECT_EQ(wrong, 0u);
  }
}

// A few painted pixels of a 1,920 × 1,080 photo, read back where the 2 × 2
// average puts them: below the 210-row band, channel by channel.
TEST(VynResample, PaintedBlocksLandAtTheirPlaces) {
  Rgb8Image img = detector_canvas(1920, 1080, 0);
  for (std::uint32_t y : {100u, 101u})
    for (std::uint32_t x : {40u, 41u})
      paint(img, x, y, 10, 200, 255);
  // 0 + 0 + 1 + 1 rounds up to 1 on the 2 × 2 path (half-to-even would give 0).
  paint(img, 1918, 1078, 0, 0, 0);
  paint(img, 1919, 1078, 0, 0, 0);
  paint(img, 1918, 1079, 1, 1, 1);
  paint(img, 1919, 1079, 1, 1, 1);
  const VynLetterbox lb = vyn_letterbox({1920, 1080});
  const Tensor t = vyn_pack_input(img, lb);
  // The block at (40, 100) halves to (20, 50), and the pad of 210 moves it to row 260. Its three
  // channel values differ, so swapped planes would show.
  EXPECT_EQ(detector_tensor_at(t, 0, 20, 260), 10 / 255.0f);
  EXPECT_EQ(detector_tensor_at(t, 1, 20, 260), 200 / 255.0f);
  EXPECT_EQ(detector_tensor_at(t, 2, 20, 260), 1.0f);
  EXPECT_EQ(detector_tensor_at(t, 0, 21, 260), 0.0f);
  EXPECT_EQ(detector_tensor_at(t, 0, 20, 259), 0.0f);
  // Source (1918, 1078) halves to (959, 539), the last content pixel, which lands on row 749.
  EXPECT_EQ(detector_tensor_at(t, 0, 959, 749), 1 / 255.0f);
  EXPECT_EQ(detector_tensor_at(t, 2, 959, 749), 1 / 255.0f);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(detector_tensor_at(t, ch, 0, 209), 114 / 255.0f);
    EXPECT_EQ(detector_tensor_at(t, ch, 0, 210), 0.0f);
    EXPECT_EQ(detector_tensor_at(t, ch, 959, 750), 114 / 255.0f);
  }
}

// One model column per candidate, in letterbox pixels.
struct Column {
  float cx, cy, w, h, score;
  // The default lets a test give five numbers per candidate when landmarks do not matter.
  std::array<float, 10> landmarks{};
};

Tensor output0(const std::vector<Column>& cols) {
  const std::size_t n = cols.size();
  Tensor t{"output0", {1, 15, std::int64_t(n)}, std::vector<float>(15 * n)};
  // Attributes are rows and candidates are columns, so value r of candidate c is element r × n +
  // c: with two candidates, the second one's score is element 4 × 2 + 1 = 9. Landmarks fill rows 5
  // to 14.
  for (std::size_t c = 0; c < n; ++c) {
    const Column& col = cols[c];
    const float head[5] = {col.cx, col.cy, col.w, col.h, col.score};
    for (std::size_t r = 0; r < 5; ++r)
      t.data[r * n + c] = head[r];
    for (std::size_t r = 0; r < 10; ++r)
      t.data[(5 + r) * n + c] = col.landmarks[r];
  }
  return t;
}

// Square letterbox without offset, so that boxes map to fractions of 960.
VynFaces decode(const std::vector<Column>& cols) {
  const VynLetterbox lb = vyn_letterbox({960, 960});
  return vyn_decode_output({output0(cols)}, lb, {960, 960}, {960, 960});
}

TEST(VynDecode, ScoreThresholdIsInclusive) {
  struct Case {
    float score;
    bool kept;
  };
  const Case cases[] = {{0.5f, true},
                        {std::nextafter(0.5f, 0.0f), false},
                        {0.4999f, false},
                        {1.0f, true},
                        {NAN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    EXPECT_EQ(decode({{100, 100, 50, 50, c.score}}).faces.size(), c.kept ? 1u : 0u);
  }
}

TEST(VynDecode, SuppressionComparesIouInFloats) {
  // 40 / 100 is 0.4f, which is above the double 0.4: only a float comparison keeps both.
  ASSERT_GT(double(40.0f / 100.0f), 0.4);
  struct Case {
    const char* what;
    Column second;
    std::size_t faces;
  };
  // The first box is the square from 0 to 10. A second box 10 wide and 4 high lies inside it and
  // gives 40 / 100; at height 4.1 it gives 41 / 100 and is suppressed.
  const Case cases[] = {
      {"IoU exactly 0.4", {5, 2, 10, 4, 0.8f}, 2},
      {"IoU 0.41", {5, 2.05f, 10, 4.1f, 0.8f}, 1},
      {"same box", {5, 5, 10, 10, 0.8f}, 1},
      {"apart", {50, 50, 10, 10, 0.8f}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VynFaces got = decode({{5, 5, 10, 10, 0.9f}, c.second});
    ASSERT_EQ(got.faces.size(), c.faces);
    EXPECT_EQ(got.faces[0].score, 0.9f);
  }
}

TEST(VynDecode, KeepsTheTwentyLargestOrderedByScore) {
  // Face i has side 10 + i and score 0.9 - i / 100: the largest are the least confident.
  std::vector<Column> cols;
  // Centres are 40 apart and the largest side is 34, so neighbours do not touch and cannot
  // suppress each other.
  for (int i = 0; i < 25; ++i)
    cols.push_back({30.0f + 40 * i, 30, 10.0f + i, 10.0f + i, 0.9f - 0.01f * i});
  // A more confident duplicate of the smallest face suppresses it: 25 faces survive.
  cols.push_back({30, 30, 10, 10, 0.95f});
  const VynFaces got = decode(cols);
  ASSERT_EQ(got.faces.size(), 20u);
  // Area decides who stays and score decides the order: the duplicate with side 10 falls out
  // despite its top score of 0.95, and face 5 with 0.85 comes first.
  for (std::size_t k = 0; k < 20; ++k) {
    const int i = int(k) + 5; // faces 0..4 are the smallest and fall out
    EXPECT_FLOAT_EQ(got.faces[k].score, 0.9f - 0.01f * i) << k;
    EXPECT_FLOAT_EQ(got.faces[k].w * 960, 10.0f + i) << k;
  }
}

TEST(VynDecode, ClampsEachBoxValueButNoLandmark) {
  Column huge{480, 480, 2000, 3000, 0.9f};
  huge.landmarks = {-10, -20, 1000, 1200};
  const VynFaces got = decode({huge});
  ASSERT_EQ(got.faces.size(), 1u);
  const FaceDetection& f = got.faces[0];
  // Unclamped, the left edge would be 480 − 1000 = −520 px and the width 2000 / 960, about 2.08.
  EXPECT_EQ(f.x, 0.0f);
  EXPECT_EQ(f.y, 0.0f);
  EXPECT_EQ(f.w, 1.0f);
  EXPECT_EQ(f.h, 1.0f);
  EXPECT_EQ(f.landmarks[0], -10.0f);
  EXPECT_EQ(f.landmarks[3], 1200.0f);
}

TEST(VynDecode, RefusesUnexpectedOutputs) {
  struct Case {
    std::vector<Tensor> outputs;
    std::string error;
  };
  // In the shape cases the number of values fits the shape, so the shape itself is what gets
  // refused. A fitting tensor under another name is not accepted, and 44 values are one short of
  // 15 × 3.
  const std::vector<Case> cases = {
      {{{"output0", {1, 14, 2}, std::vector<float>(28)}},
       "vyn_face_det output0 has shape [1, 14, 2], want [1, 15, A]"},
      {{{"output0", {2, 15, 1}, std::vector<float>(30)}},
       "vyn_face_det output0 has shape [2, 15, 1], want [1, 15, A]"},
      {{{"output0", {1, 15}, std::vector<float>(15)}},
       "vyn_face_det output0 has shape [1, 15], want [1, 15, A]"},
      {{{"output0", {1, 15, 1, 1}, std::vector<float>(15)}},
       "vyn_face_det output0 has shape [1, 15, 1, 1], want [1, 15, A]"},
      {{{"boxes", {1, 15, 1}, std::vector<float>(15)}}, "extracting vyn_face_det output0"},
      {{{"output0", {1, 15, 3}, std::vector<float>(44)}},
       "output output0 has shape [1, 15, 3] but holds 44 values"},
  };
  const VynLetterbox lb = vyn_letterbox({960, 960});
  for (const Case& c : cases) {
    try {
      vyn_decode_output(c.outputs, lb, {960, 960}, {960, 960});
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const DetectorError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Zero candidates is a valid result and gives an empty list, not an error.
  EXPECT_TRUE(
      vyn_decode_output({{"output0", {1, 15, 0}, {}}}, lb, {960, 960}, {960, 960}).faces.empty());
}

TEST(VynDetect, RefusesTooSmallABuffer) {
  struct Case {
    Rgb8Image image;
    std::string error;
  };
  // 2 × 2 needs 12 bytes, one more than given. With a zero side the needed count is 0, which a
  // plain size comparison would accept, yet these images must be refused as well.
  const std::vector<Case> cases = {
      {{0, 0, {}}, "source buffer 0 bytes is too small for 0×0 RGB"},
      {{2, 2, std::vector<std::uint8_t>(11)}, "source buffer 11 bytes is too small for 2×2 RGB"},
      {{0, 4, std::vector<std::uint8_t>(12)}, "source buffer 12 bytes is too small for 0×4 RGB"},
  };
  for (const Case& c : cases) {
    bool ran = false;
    try {
      detect_faces_vyn(c.image, [&](const Tensor&) {
        ran = true;
        return std::vector<Tensor>{};
      });
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const DetectorError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(ran);
  }
}

// A face as the test places it in the photo: box in pixels, landmarks in pixels.
struct PlacedFace {
  double x1, y1, x2, y2;
  std::array<double, 10> landmarks;
  float score;
};

// The fake model: the photo's faces carried forward through working image and
// letterbox into columns, so that the detector's way back must land on them.
RunModel fake_vyn_model(std::vector<PlacedFace> faces, ImageSize full) {
  // Captured by value, because the returned callback is used after this function's parameters are
  // gone.
  return [faces, full](const Tensor& input) {
    EXPECT_EQ(input.shape, (std::vector<std::int64_t>{1, 3, 960, 960}));
    const ImageSize working = vyn_working_size(full);
    const VynLetterbox lb = vyn_letterbox(working);
    const double k[2] = {double(full.width) / working.width, double(full.height) / working.height};
    const double pad[2] = {double(lb.pad_x), double(lb.pad_y)};
    std::vector<Column> cols;
    for (const PlacedFace& f : faces) {
      // Box edges scale without a half-pixel shift: in the 1920 × 1080 photo, y = 324 becomes 324
      // × 0.5 + 210 = 372.
      auto box = [&](double v, int axis) { return v / k[axis] * lb.scale + pad[axis]; };
      const double x1 = box(f.x1, 0), y1 = box(f.y1, 1), x2 = box(f.x2, 0), y2 = box(f.y2, 1);
      Column c{float((x1 + x2) / 2), float((y1 + y2) / 2), float(x2 - x1), float(y2 - y1), f.score};
      for (std::size_t i = 0; i < 10; ++i) {
        const int axis = int(i % 2);
        // Landmarks count from pixel centres, so each scaling adds 0.5 before and takes it off
        // after: in the 1920 × 1080 photo, x = 816 becomes 816.5 × 0.5 − 0.5 = 407.75, not 408.
        const double wl = (f.landmarks[i] + 0.5) / k[axis] - 0.5;
        c.landmarks[i] = float((wl + 0.5) * lb.scale - 0.5 + pad[axis]);
      }
      cols.push_back(c);
    }
    // The unrelated first tensor makes the detector find output0 by name, not by position.
    return std::vector<Tensor>{{"scores", {1, 1}, {0.0f}}, output0(cols)};
  };
}

TEST(VynDetect, MapsFacesBackToPhotoAndWorkingImage) {
  struct Case {
    ImageSize size;
    double pixel_tolerance; // 0: every step is exact in binary
  };
  const Case cases[] = {{{1920, 1080}, 0.0}, {{5000, 3000}, 2e-3}, {{3000, 5000}, 2e-3}};
  for (const Case& c : cases) {
    const double W = c.size.width, H = c.size.height;
    const double u = W / 40, v = H / 40; // whole pixels in every case
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    const std::vector<PlacedFace> placed = {
        // Partly outside on the left: its box is clamped, its landmarks are not.
        {-2 * u,
         20 * v,
         6 * u,
         28 * v,
         {-1 * u, 22 * v, 3 * u, 22 * v, 1 * u, 24 * v, -1 * u, 26 * v, 3 * u, 26 * v},
         0.7f},
        {16 * u,
         12 * v,
         20 * u,
         20 * v,
         {17 * u, 14 * v, 19 * u, 14 * v, 18 * u, 16 * v, 17 * u, 18 * v, 19 * u, 18 * v},
         0.9f},
        // Overlaps the face above heavily and scores lower: suppressed.
        {16 * u, 13 * v, 20 * u, 20 * v, {}, 0.8f},
        // Below the threshold.
        {28 * u, 4 * v, 32 * u, 8 * v, {}, 0.3f},
    };
    const Rgb8Image image = detector_canvas(c.size.width, c.size.height, 50);
    const OwnDetectorOutput out = detect_faces_vyn(image, fake_vyn_model(placed, c.size));
    const ImageSize working = vyn_working_size(c.size);
    const Rgb8Image& work = out.working_image(image);
    EXPECT_EQ((ImageSize{work.width, work.height}), working);
    EXPECT_EQ(out.downscaled.has_value(), working != c.size);
    if (!out.downscaled) {
      // The addresses must match: without a downscale the caller's own image is returned, not a
      // copy, so it has to outlive this reference.
      EXPECT_EQ(&work, &image);
    }

    ASSERT_EQ(out.faces.size(), 2u);
    // Entry f belongs to faces[f], so suppression and sorting have to treat both lists alike.
    ASSERT_EQ(out.working_landmarks.size(), 2u);
    // Results come by falling score, 0.9 before 0.7, which reverses the order of placing.
    const PlacedFace* want[2] = {&placed[1], &placed[0]};
    // The pixel tolerance becomes a fraction of the shorter side, plus 1e-7 for float rounding. In
    // the exact case it stays 0, which makes EXPECT_NEAR demand equality.
    const double frac_tolerance =
        c.pixel_tolerance == 0 ? 0 : c.pixel_tolerance / std::min(W, H) + 1e-7;
    for (std::size_t f = 0; f < 2; ++f) {
      const FaceDetection& got = out.faces[f];
      const PlacedFace& p = *want[f];
      EXPECT_EQ(got.score, p.score);
      // The expected value is rounded to float as well; a double 0.4, the second face's left edge,
      // would differ from its float form and miss a tolerance of 0.
      auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
      EXPECT_NEAR(got.x, unit(p.x1 / W), frac_tolerance);
      EXPECT_NEAR(got.y, unit(p.y1 / H), frac_tolerance);
      EXPECT_NEAR(got.w, unit((p.x2 - p.x1) / W), frac_tolerance);
      EXPECT_NEAR(got.h, unit((p.y2 - p.y1) / H), frac_tolerance);
      const double k[2] = {W / working.width, H / working.height};
      for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(got.landmarks[i], float(p.landmarks[i]), c.pixel_tolerance) << f << " " << i;
        // The half-pixel shift applies here too: at k = 2, photo position 2000 is 2000.5 / 2 − 0.5
        // = 999.75 in the working image.
        const double wl = (p.landmarks[i] + 0.5) / k[i % 2] - 0.5;
        EXPECT_NEAR(out.working_landmarks[f][i], float(wl), c.pixel_tolerance) << f << " " << i;
      }
    }
    // The left edge of −2u is cut to 0 while the width keeps its full 8u / 40u = 0.2, and the
    // landmark at −u stays negative.
    EXPECT_EQ(out.faces[1].x, 0.0f);
    EXPECT_LT(out.faces[1].landmarks[0], 0.0f);
  }
}

} // namespace
} // namespace lumora::face::local
