/*
 * Exercises the SCRFD detector stage by stage: letterbox geometry, packing a photo into the input
 * tensor, decoding the output heads, and the whole call with a fake model. The pack tests paint
 * known pixels and read them back from the tensor. The decode tests start from zeroed heads, plant
 * faces on chosen anchors and decode them for a 640-pixel square, where canvas and image
 * coordinates coincide. The last tests pass a callback as the model, which shows what the detector
 * feeds it and how faces return to photo coordinates.
 */
#include "face/local/detector.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumora::face::local {
namespace {

using imaging::Rgb8Image;

constexpr float kBlack = (0 - 127.5f) / 128;

Rgb8Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t v = 0) {
  return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, v)};
}

void paint(Rgb8Image& img, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> rgb) {
  std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 3;
  p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
}

// The data is planar, one whole 640 × 640 plane per channel, so channel 1 starts at element
// 409,600. The batch dimension of 1 adds nothing to the offset.
float tensor_at(const Tensor& t, int channel, int x, int y) {
  return t.data[(std::size_t(channel) * 640 + y) * 640 + x];
}

// Subtracting a half and dividing by 128 are exact in a float, so the tests can compare with
// EXPECT_EQ instead of a tolerance.
float packed(std::uint8_t v) { return (float(v) - 127.5f) / 128; }

TEST(ScrfdGeometry, ScaleAndContentSize) {
  struct Case {
    ImageSize image, content;
  };
  // Fractions are cut, not rounded: 4000 × 640 / 6000 is 426.67 and gives 426. A side that would
  // come out as 0 is raised to 1, as for 3000 × 1.
  const Case cases[] = {
      {{1280, 720}, {640, 360}},  {{500, 400}, {640, 512}}, // 1.28f × 500 is 640 in floats
      {{720, 1280}, {360, 640}},  {{1, 1}, {640, 640}},     {{640, 640}, {640, 640}},
      {{6000, 4000}, {640, 426}}, {{3000, 1}, {640, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height));
    EXPECT_EQ(scrfd_letterbox(c.image).content, c.content);
  }
  EXPECT_EQ(scrfd_letterbox({1280, 720}).scale, 0.5f);
  EXPECT_EQ(scrfd_letterbox({500, 400}).scale, 1.28f);
}

// Painted pixels read back from the tensor: content at the top-left, black
// beyond it, planes R, G, B, (v − 127.5) / 128.
TEST(ScrfdPack, ContentAtTopLeftOnBlack) {
  Rgb8Image img = solid(1280, 720, 0);
  // Halving maps this 8 × 8 block to canvas columns 100 to 103 and rows 50 to 53. Only inner
  // pixels are probed below, because the widened filter mixes black into the outer ones: column
  // 100 also reads source column 199.
  for (std::uint32_t y = 100; y < 108; ++y)
    for (std::uint32_t x = 200; x < 208; ++x)
      paint(img, x, y, {10, 20, 30});
  // A one-pixel line: the triangle widened to two source pixels when halving
  // spreads it as 3/8 and 1/8 over two columns (plain bilinear would give 1/2 and 0).
  for (std::uint32_t y = 0; y < 720; ++y)
    paint(img, 1001, y, {255, 255, 255});
  const ScrfdLetterbox lb = scrfd_letterbox({1280, 720});
  const Tensor t = scrfd_pack_input(scrfd_canvas(img, lb));
  ASSERT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, 640, 640}));
  ASSERT_EQ(t.data.size(), 3u * 640 * 640);
  for (auto [x, y] : {std::pair{101, 51}, {102, 52}}) {
    EXPECT_EQ(tensor_at(t, 0, x, y), packed(10));
    EXPECT_EQ(tensor_at(t, 1, x, y), packed(20));
    EXPECT_EQ(tensor_at(t, 2, x, y), packed(30));
  }
  EXPECT_EQ(tensor_at(t, 0, 101, 200), packed(0));
  // Source column 1001 has its centre at 1001.5. Canvas column 500 is centred on 1001 and takes
  // 3/8 of 255, rounded to 96; column 501 is centred on 1003 and takes 1/8, rounded to 32.
  const std::uint8_t line[] = {0, 96, 32, 0}; // columns 499 to 502
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(tensor_at(t, 1, 499 + i, 300), packed(line[i])) << 499 + i;
  // The white line reaches the last content row, so the step from 96 to black between rows 359 and
  // 360 marks where the content ends; black content could not show it.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(tensor_at(t, ch, 500, 359), packed(96));
    EXPECT_EQ(tensor_at(t, ch, 500, 360), kBlack);
    EXPECT_EQ(tensor_at(t, ch, 639, 639), kBlack);
  }
}

TEST(ScrfdPack, BlackBesideOrBelowTheContent) {
  struct Case {
    ImageSize image;
    int inside_x, inside_y, outside_x, outside_y;
  };
  const Case cases[] = {
      {{720, 1280}, 359, 639, 360, 0}, // halved: black right of column 360
      {{500, 400}, 639, 511, 0, 512},  // enlarged: black below row 512
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height));
    const Tensor t = scrfd_pack_input(
        scrfd_canvas(solid(c.image.width, c.image.height, 200), scrfd_letterbox(c.image)));
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(tensor_at(t, ch, 0, 0), packed(200));
      EXPECT_EQ(tensor_at(t, ch, c.inside_x, c.inside_y), packed(200));
      EXPECT_EQ(tensor_at(t, ch, c.outside_x, c.outside_y), kBlack);
    }
  }
}

constexpr std::array<int, 3> kStrides = {8, 16, 32};

// Two anchors per grid location: stride 8 gives 80 × 80 × 2 = 12,800 rows, stride 16 gives 3,200
// and stride 32 gives 800. The error texts below name the buckets by these counts.
std::size_t rows_of(int stride) { return 2 * std::size_t(640 / stride) * (640 / stride); }

// The nine heads of the published model, kind by kind, all zero.
struct Heads {
  std::vector<Tensor> outputs;

  Heads() {
    for (auto [kind, width] : {std::pair{"score", 1}, {"bbox", 4}, {"kps", 10}})
      for (int s : kStrides)
        outputs.push_back({std::string(kind) + "_" + std::to_string(s),
                           {std::int64_t(rows_of(s)), width},
                           std::vector<float>(rows_of(s) * width)});
  }

  // The reference can dangle once outputs grows or shrinks. An unknown name throws, so a misspelt
  // head fails the test instead of passing unnoticed.
  Tensor& head(const std::string& name) {
    for (Tensor& t : outputs)
      if (t.name == name) return t;
    throw std::runtime_error("no head " + name);
  }

  // Anchor `which` (0 or 1) of grid location (col, row); distances and
  // offsets in stride units.
  void set(int stride, int col, int row, int which, float score, std::array<float, 4> ltrb,
           std::array<float, 10> kps = {}) {
    // Both anchors of a location sit side by side: stride 8, column 50, row 20, anchor 0 is row 2
    // × (20 × 80 + 50) = 3,300. The same row index serves score, box and landmarks, times 1, 4 and
    // 10 values.
    const std::size_t a = 2 * (std::size_t(row) * (640 / stride) + col) + which;
    const std::string s = std::to_string(stride);
    head("score_" + s).data[a] = score;
    for (int k = 0; k < 4; ++k)
      head("bbox_" + s).data[a * 4 + k] = ltrb[k];
    for (int k = 0; k < 10; ++k)
      head("kps_" + s).data[a * 10 + k] = kps[k];
  }

  void remove(const std::string& name) {
    std::erase_if(outputs, [&](auto& t) { return t.name == name; });
  }
};

// A square image of 640 px: fractions are canvas pixels / 640.
std::vector<FaceDetection> decode(const Heads& heads) {
  return scrfd_decode_outputs(heads.outputs, scrfd_letterbox({640, 640}), {640, 640});
}

TEST(ScrfdDecode, ScoreThresholdIsInclusive) {
  struct Case {
    float score;
    bool kept;
  };
  // nextafter gives the largest float below 0.4f, which pins the limit to a single step. NaN
  // compares false with everything and has to be dropped.
  const Case cases[] = {
      {0.4f, true}, {std::nextafter(0.4f, 0.0f), false}, {0.39f, false}, {NAN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    Heads h;
    h.set(16, 5, 5, 1, c.score, {1, 1, 1, 1});
    EXPECT_EQ(decode(h).size(), c.kept ? 1u : 0u);
  }
}

TEST(ScrfdDecode, SuppressionAtIouOfExactlyPointFour) {
  // Both anchors of location (0, 0), centre (0, 0): a 10 × 10 box and a second one.
  struct Case {
    const char* what;
    std::array<float, 4> first, second;
    std::size_t faces;
  };
  // Stride 8 turns 1.25 into 10 px and 0.5 into 4 px, so the second box covers 40 of 100; 0.5125
  // gives 4.1 px and 41 of 100. Two empty boxes have a union of 0, which must not count as
  // overlap.
  const Case cases[] = {
      {"IoU exactly 0.4", {0, 0, 1.25f, 1.25f}, {0, 0, 1.25f, 0.5f}, 2},
      {"IoU 0.41", {0, 0, 1.25f, 1.25f}, {0, 0, 1.25f, 0.5125f}, 1},
      {"same box", {0, 0, 1.25f, 1.25f}, {0, 0, 1.25f, 1.25f}, 1},
      {"no union", {0, 0, 0, 0}, {0, 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heads h;
    h.set(8, 0, 0, 0, 0.9f, c.first);
    h.set(8, 0, 0, 1, 0.8f, c.second);
    const auto faces = decode(h);
    ASSERT_EQ(faces.size(), c.faces);
    EXPECT_EQ(faces[0].score, 0.9f);
  }
}

TEST(ScrfdDecode, KeepsTheTwentyMostConfident) {
  Heads h;
  // 7 and 30 share no factor, so (i * 7) % 30 takes each value from 0 to 29 once. Boxes are 16 px
  // wide with centres 64 px apart, so none suppresses another and the limit alone removes faces,
  // leaving 0.79 down to 0.60.
  for (int i = 0; i < 30; ++i) // scores in scrambled order, one face every other location
    h.set(32, (i % 10) * 2, (i / 10) * 2, 0, 0.5f + 0.01f * float((i * 7) % 30),
          {0.25f, 0.25f, 0.25f, 0.25f});
  const auto faces = decode(h);
  ASSERT_EQ(faces.size(), 20u);
  for (std::size_t k = 0; k < 20; ++k)
    EXPECT_FLOAT_EQ(faces[k].score, 0.5f + 0.01f * float(29 - k)) << k;
}

TEST(ScrfdDecode, ClampsEachBoxValueButNoLandmark) {
  Heads h;
  // Centre (320, 320); 1,920 × 1,920 px, far past every edge of the canvas.
  h.set(32, 10, 10, 0, 0.9f, {30, 30, 30, 30}, {-20, -20, 20, 20});
  const auto faces = decode(h);
  ASSERT_EQ(faces.size(), 1u);
  // Unclamped, the left edge would be (320 − 960) / 640 = −1 and the width 1,920 / 640 = 3.
  EXPECT_EQ(faces[0].x, 0.0f);
  EXPECT_EQ(faces[0].y, 0.0f);
  EXPECT_EQ(faces[0].w, 1.0f);
  EXPECT_EQ(faces[0].h, 1.0f);
  // Landmarks are x, y pairs in image pixels: the first x is 320 − 20 × 32 and the second y is 320
  // + 20 × 32.
  EXPECT_EQ(faces[0].landmarks[0], -320.0f);
  EXPECT_EQ(faces[0].landmarks[3], 960.0f);
}

TEST(ScrfdDecode, TheLaterOfTwoHeadsOfOneKindWins) {
  Heads h;
  h.set(8, 3, 3, 0, 0.9f, {1, 1, 1, 1});
  // This is a copy, so pushing it is unaffected by outputs moving its elements. If the first
  // score_8 head won, its face would remain.
  Tensor later = h.head("score_8");
  later.data.assign(later.data.size(), 0.0f);
  h.outputs.push_back(later);
  EXPECT_TRUE(decode(h).empty());
}

TEST(ScrfdDecode, RefusesOutputsItCannotClassify) {
  struct Case {
    std::function<void(Heads&)> change;
    std::string error;
  };
  // Each change keeps the rest consistent so that the intended check is the one to fail: 38,400
  // values do fit 12,800 × 3, and the three stride 8 heads move to 12,000 rows together, since
  // moving one would create a fourth bucket.
  const std::vector<Case> cases = {
      {[](Heads& h) {
         h.head("score_8") = {"score_8", {12800, 3}, std::vector<float>(38400)};
       },
       "output score_8 unexpected last-dim 3 (shape [12800, 3])"},
      {[](Heads& h) {
         h.outputs.push_back({"extra", {200, 1}, std::vector<float>(200)});
       },
       "expected 3 distinct stride bucket sizes, got [12800, 3200, 800, 200]"},
      {[](Heads& h) {
         for (const char* n : {"score_32", "bbox_32", "kps_32"})
           h.remove(n);
       },
       "expected 3 distinct stride bucket sizes, got [12800, 3200]"},
      {[](Heads& h) { h.remove("score_16"); }, "stride bucket 3200: missing score head"},
      {[](Heads& h) { h.remove("bbox_32"); }, "stride bucket 800: missing bbox head"},
      {[](Heads& h) { h.remove("kps_8"); }, "stride bucket 12800: missing kps head"},
      {[](Heads& h) {
         h.head("score_8") = {"score_8", {1, 12000, 1}, std::vector<float>(12000)};
         h.head("bbox_8") = {"bbox_8", {1, 12000, 4}, std::vector<float>(48000)};
         h.head("kps_8") = {"kps_8", {1, 12000, 10}, std::vector<float>(120000)};
       },
       "stride bucket 12000: want 12800 rows for stride 8"},
      {[](Heads& h) { h.head("bbox_16").data.resize(4); },
       "output bbox_16 has shape [3200, 4] but holds 4 values"},
  };
  for (const Case& c : cases) {
    Heads h;
    c.change(h);
    try {
      decode(h);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const DetectorError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(ScrfdDetect, RefusesTooSmallABufferBeforeRunning) {
  bool ran = false;
  const RunModel run = [&](const Tensor&) {
    ran = true;
    return std::vector<Tensor>{};
  };
  try {
    detect_faces_scrfd({3, 2, std::vector<std::uint8_t>(17)}, run);
    ADD_FAILURE() << "no error";
  } catch (const DetectorError& e) {
    EXPECT_EQ(std::string(e.what()), "source buffer 17 bytes is too small for 3×2 RGB");
  }
  EXPECT_FALSE(ran);
}

// The fake model places faces on anchors of the canvas; the detector must
// bring them back to the photo's pixels and fractions.
TEST(ScrfdDetect, MapsFacesBackToThePhoto) {
  struct Case {
    ImageSize image;
    double scale;
  };
  const Case cases[] = {{{1280, 720}, 0.5}, {{500, 400}, 1.28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height));
    Heads h;
    // Centre (400, 160); box 384..432 × 136..200 on the canvas.
    h.set(8, 50, 20, 0, 0.9f, {2, 3, 4, 5}, {-1, -1.5f, 1, -1.5f, 0, 0, -0.5f, 1, 0.5f, 1});
    // Overlaps the face above: suppressed.
    h.set(8, 50, 20, 1, 0.85f, {2, 3, 4, 4.5f});
    // Centre (608, 160); box 576..704 × 128..192, past the canvas's right edge.
    h.set(32, 19, 5, 0, 0.8f, {1, 1, 3, 1}, {2, 0, 3, 0, 2.5f, 0.5f, 2, 1, 3, 1});
    h.set(16, 2, 2, 0, 0.3f, {1, 1, 1, 1});
    // Sessions may list heads in any order and with a leading batch dimension.
    std::vector<Tensor> outputs(h.outputs.rbegin(), h.outputs.rend());
    // A leading 1 leaves the element count and the data layout unchanged.
    for (Tensor& t : outputs)
      t.shape.insert(t.shape.begin(), 1);

    Rgb8Image img = solid(c.image.width, c.image.height, 0);
    paint(img, 0, 0, {255, 0, 0});
    const auto faces = detect_faces_scrfd(img, [&](const Tensor& input) {
      EXPECT_EQ(input.shape, (std::vector<std::int64_t>{1, 3, 640, 640}));
      // Element 0 is red at the top-left corner and element 640 × 640 is green at the same spot.
      // Resampling may blend the red pixel with black neighbours, so it only has to be brighter
      // than black, while green must stay black.
      EXPECT_GT(input.data[0], kBlack);
      EXPECT_EQ(input.data[640 * 640], kBlack);
      return outputs;
    });

    struct Want {
      double x1, y1, x2, y2;
      std::array<double, 10> landmarks;
      float score;
    };
    const Want want[] = {
        {384, 136, 432, 200, {392, 148, 408, 148, 400, 160, 396, 168, 404, 168}, 0.9f},
        {576, 128, 704, 192, {672, 160, 704, 160, 688, 176, 672, 192, 704, 192}, 0.8f},
    };
    ASSERT_EQ(faces.size(), 2u);
    const double W = c.image.width, H = c.image.height;
    for (std::size_t f = 0; f < 2; ++f) {
      const Want& w = want[f];
      const FaceDetection& got = faces[f];
      auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
      EXPECT_EQ(got.score, w.score);
      // The scale is undone first, then the photo's own side divides: 384 / 0.5 / 1280 is 0.6.
      // Dividing by 640 instead would count the padding as part of the photo.
      EXPECT_NEAR(got.x, unit(w.x1 / c.scale / W), 1e-6);
      EXPECT_NEAR(got.y, unit(w.y1 / c.scale / H), 1e-6);
      EXPECT_NEAR(got.w, unit((w.x2 - w.x1) / c.scale / W), 1e-6);
      EXPECT_NEAR(got.h, unit((w.y2 - w.y1) / c.scale / H), 1e-6);
      for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(got.landmarks[i], w.landmarks[i] / c.scale, 1e-4) << f << " " << i;
    }
    // Left is 576 / 640 = 0.9 and width is 128 / 640 = 0.2. Each is within range, so their sum of
    // 1.1 is left as it is.
    EXPECT_GT(faces[1].x + faces[1].w, 1.0f); // clamped one by one
  }
}

} // namespace
} // namespace lumora::face::local
