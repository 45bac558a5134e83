// The jersey reader: its geometry and thresholds on constructed detector
// outputs and class scores, and whole reads on the test models of
// scripts/test_models/jersey.py (a detector that finds green cells, readers
// that always spell one text), plus the headshot reader on top of it.
#include "face/local/jersey_detector.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "face/local/loader.hpp"
#include "face/local/runtime.hpp"
#include "face/ocr.hpp"
#include "lib/app_state.hpp"
#include "log_capture.hpp"
#include "test_models.hpp"

namespace lumora::face {
namespace {

using imaging::Rgb8Image;
using local::JerseyBox;
using local::JerseyLetterbox;
using local::Tensor;
using lumora::testing::LogCapture;
using lumora::testing::ModelsFolder;

// The test models' numbers (jersey.py).
constexpr std::uint32_t kCell = 32;
// The detector's box is larger than its cell and shares its centre, so it reaches 8 pixels past
// the cell on the left and right and 16 above and below, in letterbox pixels.
constexpr float kBoxW = 48, kBoxH = 64;
// Each character's probability from the constant readers: 1 / (1 + 11 e^-8).
const float kReadP = 1.0f / (1.0f + 11.0f * std::exp(-8.0f));

// An even grey photo, on which the test detector finds nothing until a cell is painted green.
Rgb8Image grey(std::uint32_t w, std::uint32_t h) {
  return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, 128)};
}

// Paints the half-open rectangle from (x0, y0) up to but not including (x1, y1). The bounds are
// not checked, so the caller must keep them inside the image.
void fill(Rgb8Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
          std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 3];
      p[0] = 0, p[1] = 255, p[2] = 0;
    }
}

// A green patch on the letterbox cell (col, row) of a photo letterboxed at
// scale `s` with offsets pad_x, pad_y.
void paint_cell(Rgb8Image& image, int col, int row, float s = 1, float pad_x = 0, float pad_y = 0) {
  // Undoes the letterbox: the offset goes first, then the scale. Cell (10, 5) at scale 0.5 with 80
  // rows of padding covers 640..704 by 160..224 in the photo. The cell must lie on the picture and
  // not on the padding, as a negative result cannot be held unsigned.
  auto px = [&](float canvas, float pad) { return std::uint32_t(std::lround((canvas - pad) / s)); };
  fill(image, px(col * kCell, pad_x), px(row * kCell, pad_y), px((col + 1) * kCell, pad_x),
       px((row + 1) * kCell, pad_y));
}

// The box the detector gives for the cell, in photo pixels.
JerseyBox cell_box(int col, int row, float s = 1, float pad_x = 0, float pad_y = 0) {
  // Cell (10, 5) has its centre at (336, 176) on the canvas. At scale 1 without padding its box is
  // 312..360 by 144..208; at scale 0.5 with pad_y 80 it is 624..720 by 128..256.
  const float cx = (col + 0.5f) * kCell, cy = (row + 0.5f) * kCell;
  return {(cx - kBoxW / 2 - pad_x) / s, (cy - kBoxH / 2 - pad_y) / s, (cx + kBoxW / 2 - pad_x) / s,
          (cy + kBoxH / 2 - pad_y) / s, 1};
}

// Members are destroyed in reverse order, so the engine goes before the folder it was loaded from.
struct JerseyEngine {
  std::unique_ptr<ModelsFolder> dir = std::make_unique<ModelsFolder>();
  std::unique_ptr<LocalEngine> engine;
};

// Loads an engine from a folder with the face models and, if `jersey` is set, the two given models
// under the jersey file names. Without `jersey` the names are unused, so callers pass "". A helper
// path switches on the text-recognition fallback in the tests that need it.
JerseyEngine jersey_engine(const std::string& detector, const std::string& reader,
                           bool jersey = true,
                           std::optional<std::filesystem::path> helper = std::nullopt) {
  JerseyEngine t;
  t.dir->add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
  t.dir->add("vyn_face_rec_v0.onnx");
  if (jersey) {
    t.dir->add("vyn_jersey_det_v1.onnx", detector);
    t.dir->add("vyn_jersey_read_v1.onnx", reader);
  }
  t.engine = load_local_engine({t.dir->path(), lumora::testing::test_runtime_library(), helper});
  return t;
}

// A detector output of the given candidates (cx, cy, w, h, score).
Tensor yolo_output(const std::vector<std::array<float, 5>>& candidates) {
  // The values are stored row by row: all cx, then all cy, and so on to the scores. With two
  // candidates the second one's score is at 4 × 2 + 1 = 9.
  Tensor t;
  const auto n = candidates.size();
  t.shape = {1, 5, std::int64_t(n)};
  t.data.resize(5 * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t r = 0; r < 5; ++r)
      t.data[r * n + i] = candidates[i][r];
  return t;
}

// For a photo that is already 640 × 640, canvas and photo coordinates are the same. The input
// tensor is not filled, as these tests bring their own detector output.
JerseyLetterbox identity_letterbox() {
  JerseyLetterbox lb;
  lb.scale = 1;
  return lb;
}

TEST(JerseyLetterbox, ScalesTheLongSideTo640AndCentresOnGrey) {
  // 1500 × 1000: s = 0.42666…, 640 × 426 placed 107 rows down.
  Rgb8Image photo = grey(1500, 1000);
  // One value everywhere survives any resampling unchanged, so a sample tells picture from padding
  // by its value alone.
  std::fill(photo.pixels.begin(), photo.pixels.end(), 200);
  const JerseyLetterbox lb = local::jersey_letterbox(photo);
  EXPECT_EQ(lb.resized_width, 640u);
  // 1000 × 0.42666… is 426.67 and is cut to 426, not rounded. The 214 rows left over are split
  // evenly, so the picture fills rows 107 to 532.
  EXPECT_EQ(lb.resized_height, 426u);
  EXPECT_EQ(lb.pad_x, 0u);
  EXPECT_EQ(lb.pad_y, 107u);
  ASSERT_EQ(lb.input.shape, (std::vector<std::int64_t>{1, 3, 640, 640}));
  const std::size_t plane = 640 * 640;
  // The tensor holds one whole plane per colour, so a sample is at c × plane + row × 640 + column.
  // The rows read are the last and first on either side of both borders of the picture.
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(lb.input.data[c * plane + 106 * 640 + 5], 114.0f / 255) << "above";
    EXPECT_FLOAT_EQ(lb.input.data[c * plane + 107 * 640 + 5], 200.0f / 255) << "first row";
    EXPECT_FLOAT_EQ(lb.input.data[c * plane + 532 * 640 + 639], 200.0f / 255) << "last row";
    EXPECT_FLOAT_EQ(lb.input.data[c * plane + 533 * 640 + 5], 114.0f / 255) << "below";
  }
}

TEST(JerseyBoxes, SizeEdgeAndScoreFilters) {
  struct Case {
    const char* what;
    std::array<float, 5> candidate; // cx, cy, w, h, score
    float edge_margin;
    bool kept;
  };
  // The band's limit itself is dropped: a centre of 28 with width 20 puts the left edge at 18, and
  // 612 + 10 = 622 is exactly 640 − 18. Edges are clamped first, so −5 becomes 0. With a margin of
  // 0 that box is kept, so no band applies then. The least size of 4 and the score of 0.3 are both
  // inclusive.
  const std::vector<Case> cases = {
      {"3.9 pixels wide", {100, 100, 3.9f, 20, 0.9f}, 0, false},
      {"4 pixels wide", {100, 100, 4, 20, 0.9f}, 0, true},
      {"3.9 pixels high", {100, 100, 20, 3.9f, 0.9f}, 0, false},
      {"left edge on the band", {28, 100, 20, 20, 0.9f}, 18, false},
      {"left edge past the band", {28.5f, 100, 20, 20, 0.9f}, 18, true},
      {"bottom edge on the band", {100, 612, 20, 20, 0.9f}, 18, false},
      {"clamped to the border", {5, 100, 20, 20, 0.9f}, 18, false},
      {"clamped to the border, no band", {5, 100, 20, 20, 0.9f}, 0, true},
      {"score under the threshold", {100, 100, 20, 20, 0.29f}, 0, false},
      {"score at the threshold", {100, 100, 20, 20, 0.3f}, 0, true},
  };
  for (const Case& c : cases) {
    // Just the margin is changed, so the size and score limits under test are those of
    // PIPELINE_READ_OPTIONS.
    JerseyReadOptions options = PIPELINE_READ_OPTIONS;
    options.edge_margin_px = c.edge_margin;
    const auto boxes =
        local::jersey_boxes(yolo_output({c.candidate}), identity_letterbox(), 640, 640, options);
    EXPECT_EQ(boxes.size(), c.kept ? 1u : 0u) << c.what;
  }
}

TEST(JerseyBoxes, SuppressionKeepsTheBestAndOverlapsOfExactlyAHalf) {
  // B overlaps A by 2/3 and is suppressed, and so is A's twin; F overlaps C by
  // exactly 0.5 (20 × 40 of 1200 + 1200 − 800) and stays; D and E score the
  // same, so the earlier candidate comes first.
  const Tensor out = yolo_output({
      {200, 100, 40, 40, 0.8f},  // A
      {208, 100, 40, 40, 0.7f},  // B
      {300, 300, 30, 40, 0.95f}, // C
      {200, 100, 40, 40, 0.8f},  // A's twin
      {400, 400, 40, 40, 0.6f},  // D
      {500, 400, 40, 40, 0.6f},  // E
      {310, 300, 30, 40, 0.5f},  // F
  });
  LogCapture log;
  const auto boxes =
      local::jersey_boxes(out, identity_letterbox(), 640, 640, HEADSHOT_READ_OPTIONS);
  // Centres identify the candidates, since all of them but A and its twin have different ones.
  std::vector<float> centres;
  for (const JerseyBox& b : boxes)
    centres.push_back((b.x1 + b.x2) / 2);
  // Boxes come out by falling score, so F, the last candidate and the weakest, is at the end.
  EXPECT_EQ(centres, (std::vector<float>{300, 200, 400, 500, 310}));
  // The counts are taken before suppression, which is why all seven candidates are kept here while
  // five boxes are returned. F scores exactly 0.5 and is counted in above_50.
  EXPECT_TRUE(log.contains("yolo diag: shape=[1, 5, 7] n=7 max_score=0.9500 above_50=7 "
                           "above_30=7 above_10=7 candidates_kept=7"))
      << log.text();
}

TEST(JerseyBoxes, MapsBackThroughTheLetterbox) {
  // 1280 × 960: s = 0.5, pad_y = 80.
  JerseyLetterbox lb = identity_letterbox();
  // The padding is taken off before the division by the scale: x1 is (336 − 24) / 0.5 = 624 and y1
  // is (176 − 32 − 80) / 0.5 = 128. In the other order y1 would be 208.
  lb.scale = 0.5f;
  lb.pad_y = 80;
  const auto boxes = local::jersey_boxes(yolo_output({{336, 176, 48, 64, 1}}), lb, 1280, 960,
                                         PIPELINE_READ_OPTIONS);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].x1, 624);
  EXPECT_FLOAT_EQ(boxes[0].x2, 720);
  EXPECT_FLOAT_EQ(boxes[0].y1, 128);
  EXPECT_FLOAT_EQ(boxes[0].y2, 256);
}

TEST(JerseyBoxes, RefusesOutputsOfAnotherShape) {
  struct Case {
    std::vector<std::int64_t> shape;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1, 6, 4}, "unexpected YOLO output shape [1, 6, 4] (want (1, 5, N))"},
      {{5, 4}, "unexpected YOLO output shape [5, 4] (want (1, 5, N))"},
      {{2, 5, 2}, "unexpected YOLO output shape [2, 5, 2] (want (1, 5, N))"},
  };
  for (const Case& c : cases) {
    Tensor t;
    t.shape = c.shape;
    // 24 values are enough for each of these shapes, so it is the shape that is refused and not a
    // lack of data.
    t.data.assign(24, 0.5f);
    try {
      local::jersey_boxes(t, identity_letterbox(), 640, 640, PIPELINE_READ_OPTIONS);
      // Without this a call that throws nothing would pass unnoticed, as the expectation is in the
      // handler.
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST(JerseyCrop, GrowsByAFifthAndSkipsTinyCrops) {
  // The growth applies to each side: a width of 50 adds 10 left and right, a height of 20 adds 4
  // above and below.
  const auto crop = local::jersey_crop({100, 50, 150, 70, 1}, 640, 640);
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->left, 90u);
  EXPECT_EQ(crop->top, 46u);
  EXPECT_EQ(crop->right, 160u);
  EXPECT_EQ(crop->bottom, 74u);
  // 5 wide grows to 7: too narrow to read.
  EXPECT_FALSE(local::jersey_crop({100, 50, 105, 90, 1}, 640, 640).has_value());
  // Cut at the photo's edge.
  const auto edge = local::jersey_crop({0, 0, 20, 20, 1}, 18, 18);
  // The box grows to −4..24 on both axes and is then cut to 0..18. The lower cut has to come
  // before the value is held unsigned.
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->right, 18u);
  EXPECT_EQ(edge->left, 0u);
}

TEST(DigitScores, GreedyDecodingToTheFirstEnd) {
  // Position i scores 8 for each class listed for it and 0 for the others.
  auto scores = [](std::vector<std::vector<int>> best) {
    // The shape is one text, its positions and 12 classes. Class 0 is the end and class k from 1
    // to 10 is the digit k − 1, so {1} and {8} spell "07". One class at 8 against eleven at 0 has
    // the softmax probability kReadP.
    Tensor t;
    t.shape = {1, std::int64_t(best.size()), 12};
    t.data.assign(best.size() * 12, 0.0f);
    for (std::size_t i = 0; i < best.size(); ++i)
      for (int k : best[i])
        t.data[i * 12 + k] = 8;
    return t;
  };
  // Two classes at 8 share the probability with ten at 0, which makes each a little under a half.
  const float tied = 1.0f / (2.0f + 10.0f * std::exp(-8.0f));
  struct Case {
    const char* what;
    Tensor output;
    std::string text;
    float confidence;
  };
  // Whatever follows the first end is ignored, as the {5} in the first case shows. A text without
  // characters has confidence 0, so there is no division by a count of zero. On a tie the lower
  // class wins: of 3 and 5, class 3 gives "2".
  const std::vector<Case> cases = {
      {"two digits then the end", scores({{1}, {8}, {0}, {5}}), "07", kReadP},
      {"a class above 10 ends it", scores({{3}, {11}, {4}}), "2", kReadP},
      {"the end first", scores({{0}, {4}, {5}}), "", 0},
      {"no positions", scores({}), "", 0},
      {"a tie goes to the first class", scores({{5, 3}}), "2", tied},
  };
  for (const Case& c : cases) {
    const local::DigitText read = local::decode_digit_scores(c.output);
    EXPECT_EQ(read.text, c.text) << c.what;
    EXPECT_FLOAT_EQ(read.confidence, c.confidence) << c.what;
  }
  // The mean of unequal characters: the second leads its position by 1 only.
  Tensor mixed = scores({{2}, {}, {0}});
  // Index 12 + 5 is class 5 of the second position, the digit 4. Its probability is about 0.198,
  // so the mean with the first is about 0.597. The end's own probability is left out of the mean.
  mixed.data[12 + 5] = 1;
  const local::DigitText read = local::decode_digit_scores(mixed);
  EXPECT_EQ(read.text, "14");
  EXPECT_NEAR(read.confidence, (kReadP + 1.0f / (1.0f + 11.0f * std::exp(-1.0f))) / 2, 1e-6);

  Tensor wrong;
  wrong.shape = {4, 12};
  // The data fits the 4 × 12 shape, so the missing leading dimension alone is the reason for the
  // refusal.
  wrong.data.assign(48, 0);
  try {
    local::decode_digit_scores(wrong);
    ADD_FAILURE() << "decoded a two-dimensional output";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "unexpected PARSeq output shape [4, 12] (want (1, L, V))");
  }
}

TEST(DigitScores, AcceptanceOfTextLengthAndMeanConfidence) {
  struct Case {
    std::string text;
    float confidence;
    JerseyReadOptions options;
    bool accepted;
  };
  // The nearest float under 0.85, to show that the threshold itself is accepted and nothing
  // beneath it is.
  const float below_85 = std::nextafter(0.85f, 0.0f);
  // The length limit holds even at full confidence: one or two digits pass, none or three do not.
  // The same text needs less confidence under HEADSHOT_READ_OPTIONS, where 0.7 is enough.
  const std::vector<Case> cases = {
      {"07", 0.85f, PIPELINE_READ_OPTIONS, true},  {"07", below_85, PIPELINE_READ_OPTIONS, false},
      {"7", 1.0f, PIPELINE_READ_OPTIONS, true},    {"123", 1.0f, PIPELINE_READ_OPTIONS, false},
      {"", 1.0f, PIPELINE_READ_OPTIONS, false},    {"23", 0.7f, HEADSHOT_READ_OPTIONS, true},
      {"23", 0.69f, HEADSHOT_READ_OPTIONS, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(local::accept_digit_text({c.text, c.confidence}, c.options), c.accepted)
        << c.text << " at " << c.confidence;
}

TEST(DedupeOcrReads, SameTextWithinATenthMergesIntoTheMostConfident) {
  // Centres are x + w/2 with w = h = 0, so they are the coordinates themselves;
  // 0.59f − 0.5f falls under 0.1f and 0.6f − 0.5f does not.
  struct Case {
    const char* what;
    std::vector<OcrRead> reads;
    std::vector<std::string> kept; // text@confidence
  };
  auto r = [](std::string t, float c, float x, float y) {
    return OcrRead{std::move(t), c, x, y, 0, 0};
  };
  // Reads merge if the text is equal and the centres are near on both axes; 0.1 apart on one axis
  // keeps both. The result is sorted by falling confidence, and equal ones stay in input order, as
  // "3" and "4" do.
  const std::vector<Case> cases = {
      {"0.09 apart on both axes",
       {r("12", 0.8f, 0.5f, 0.5f), r("12", 0.9f, 0.59f, 0.59f)},
       {"12@0.9"}},
      {"0.1 apart on one axis",
       {r("12", 0.8f, 0.5f, 0.5f), r("12", 0.9f, 0.6f, 0.59f)},
       {"12@0.9", "12@0.8"}},
      {"other text stays",
       {r("12", 0.8f, 0.5f, 0.5f), r("21", 0.9f, 0.5f, 0.5f)},
       {"21@0.9", "12@0.8"}},
      {"equal confidences keep their order",
       {r("3", 0.5f, 0.1f, 0.1f), r("4", 0.5f, 0.1f, 0.1f), r("5", 0.7f, 0.9f, 0.9f)},
       {"5@0.7", "3@0.5", "4@0.5"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // fmt writes the shortest digits that give the same float back, so 0.9f appears as "0.9" and
    // can be compared as text.
    for (const OcrRead& read : dedupe_ocr_reads(c.reads))
      got.push_back(read.text + "@" + fmt::format("{}", read.confidence));
    EXPECT_EQ(got, c.kept) << c.what;
  }
}

TEST(DetectJerseyNumbers, ReadsTheBoxTheDetectorFindsInThePhoto) {
  JerseyEngine t = jersey_engine("vyn_jersey_det_blobs.onnx", "vyn_jersey_read_23.onnx");
  ASSERT_TRUE(t.engine->has_jersey_models());
  // 1280 × 960: letterboxed at 0.5, 80 rows down.
  Rgb8Image photo = grey(1280, 960);
  // The scale and offset are those the letterbox will find for this photo, so the patch fills
  // exactly one cell of the detector's grid.
  paint_cell(photo, 10, 5, 0.5f, 0, 80);
  const JerseyBox box = cell_box(10, 5, 0.5f, 0, 80);
  const std::vector<OcrRead> reads = read_jersey_numbers(*t.engine, photo);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "23");
  EXPECT_NEAR(reads[0].confidence, kReadP, 1e-6);
  // The box is given as fractions of the photo, not of the 640 × 640 canvas: x is 624 / 1280 =
  // 0.4875 and y is 128 / 960, about 0.133.
  EXPECT_FLOAT_EQ(reads[0].x, box.x1 / 1280);
  EXPECT_FLOAT_EQ(reads[0].y, box.y1 / 960);
  EXPECT_FLOAT_EQ(reads[0].w, (box.x2 - box.x1) / 1280);
  EXPECT_FLOAT_EQ(reads[0].h, (box.y2 - box.y1) / 960);

  // A box whose number the reader ends at once is read as nothing.
  JerseyEngine blank = jersey_engine("vyn_jersey_det_blobs.onnx", "vyn_jersey_read_blank.onnx");
  // The detector still finds the box here; its empty text is what fails the acceptance.
  EXPECT_TRUE(read_jersey_numbers(*blank.engine, photo).empty());
}

TEST(DetectJerseyNumbers, ShapeErrorsEndTheCall) {
  for (const char* model : {"jersey_det_shape_1x6.onnx", "jersey_det_shape_5x8400.onnx"}) {
    JerseyEngine t = jersey_engine(model, "vyn_jersey_read_23.onnx");
    try {
      // The photo needs no green cell, since the output's shape is refused before any candidate is
      // looked at. It does need sides of at least 8 pixels, or no model would run.
      read_jersey_numbers(*t.engine, grey(64, 64));
      ADD_FAILURE() << model;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), std::string(model).find("1x6") != std::string::npos
                                 ? "unexpected YOLO output shape [1, 6, 8400] (want (1, 5, N))"
                                 : "unexpected YOLO output shape [5, 8400] (want (1, 5, N))");
    }
  }
  JerseyEngine none = jersey_engine("", "", false);
  try {
    read_jersey_numbers(*none.engine, grey(64, 64));
    ADD_FAILURE() << "read without jersey models";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "with_yolo called without jersey OCR models loaded");
  }
}

TEST(DetectJerseyNumbers, TinyPhotosRunNoModelAndAFailedBoxOnlyWarns) {
  // The models are replaced by functions that count their runs, so the test can tell a model that
  // was not run from one that found nothing.
  int detector_runs = 0, reader_runs = 0;
  const local::RunModel detector = [&](const Tensor&) {
    ++detector_runs;
    // The better score is read first, so the failure below hits the box at 100 and the box at 300
    // must still be read.
    return std::vector<Tensor>{yolo_output({{100, 100, 40, 30, 0.9f}, {300, 300, 40, 30, 0.8f}})};
  };
  const local::RunModel reader = [&](const Tensor& input) -> std::vector<Tensor> {
    EXPECT_EQ(input.shape, (std::vector<std::int64_t>{1, 3, 32, 128}));
    // The counter goes up before the throw, so the failed run is counted too.
    if (++reader_runs == 1) throw ChainedError("PARSeq session.run", std::runtime_error("boom"));
    Tensor t;
    t.shape = {1, 2, 12};
    t.data.assign(24, 0);
    // The second position has all classes at 0, and the tie goes to class 0, the end. The one
    // digit has the probability kReadP, which is above the threshold of 0.85.
    t.data[5] = 8; // '4', then the end
    return {t};
  };
  EXPECT_TRUE(
      local::detect_jersey_numbers(grey(7, 1000), PIPELINE_READ_OPTIONS, detector, reader).empty());
  // A side of 7 pixels ends the call before the detector is run.
  EXPECT_EQ(detector_runs, 0);
  // A sliver whose short side would shrink to nothing still makes a letterbox.
  EXPECT_NO_THROW(
      local::detect_jersey_numbers(grey(8, 4000), PIPELINE_READ_OPTIONS, detector, reader));
  EXPECT_EQ(detector_runs, 1);
  // Both counters start again, because the reader fails on its first run only and the sliver may
  // have used that run up.
  detector_runs = reader_runs = 0;

  LogCapture log;
  const auto reads =
      local::detect_jersey_numbers(grey(640, 640), PIPELINE_READ_OPTIONS, detector, reader);
  // Two runs show that the failure did not stop the loop over the boxes.
  EXPECT_EQ(reader_runs, 2);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "4");
  EXPECT_FLOAT_EQ(reads[0].x, 280.0f / 640);
  EXPECT_TRUE(log.contains("parseq inference failed on jersey crop: PARSeq session.run: boom"))
      << log.text();
}

TEST(JerseyFallback, TheHelperRunsOnlyForAnUnreadBoxOnAPlayer) {
  lumora::testing::TempDir dir;
  const std::filesystem::path marker = dir / "ran", helper = dir / "helper";
  // The helper adds its argument as a line to the marker file. The file's presence shows that it
  // ran, its number of lines how often. It reports no persons, so every digit text it gives is
  // accepted.
  std::ofstream(helper) << "#!/bin/sh\necho \"$1\" >> '" << marker.string()
                        << "'\nprintf '%s\\n' '{\"observations\":[[\"7\",0.5,0.1,0.1,0.1,0.1],"
                           "[\"7\",0.6,0.12,0.1,0.1,0.1]],\"persons\":[]}'\n";
  ::chmod(helper.c_str(), 0755);
  JerseyEngine reads_23 =
      jersey_engine("vyn_jersey_det_blobs.onnx", "vyn_jersey_read_23.onnx", true, helper);
  JerseyEngine reads_nothing =
      jersey_engine("vyn_jersey_det_blobs.onnx", "vyn_jersey_read_blank.onnx", true, helper);
  ASSERT_EQ(reads_23.engine->ocr_helper_path(), helper);
  // The box of cell (10, 5) is centred at 0.525, 0.275 of a 640 × 640 photo.
  Rgb8Image with_box = grey(640, 640);
  paint_cell(with_box, 10, 5);
  // The region is given by its corners, left, top, right and bottom, as fractions of the photo. It
  // holds the box's centre at (0.525, 0.275).
  const PlayerRegion under_box{0.4, 0.2, 0.7, 0.6};

  // A read from the models: the helper is never started.
  auto reads = detect_jersey_numbers_with_fallback(*reads_23.engine, with_box, dir / "a.jpg", 1,
                                                   std::span(&under_box, 1));
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "23");
  EXPECT_FALSE(std::filesystem::exists(marker));

  struct Case {
    const char* what;
    bool box;
    std::vector<PlayerRegion> players;
    bool runs;
  };
  // The helper needs an unread box, so a photo without one never starts it, whatever the players.
  // With players known, the box's centre must be inside one of them: 0.275 is above a top of 0.3,
  // while a centre on the corner itself counts. With none known, an unread box is enough.
  const std::vector<Case> cases = {
      {"no box at all, a player", false, {under_box}, false},
      {"no box at all and no player", false, {}, false},
      {"an unread box beside the only player", true, {{0.0, 0.2, 0.3, 0.6}}, false},
      {"an unread box above a player", true, {{0.4, 0.3, 0.7, 0.6}}, false},
      {"an unread box on the second player", true, {{0.0, 0.2, 0.3, 0.6}, under_box}, true},
      {"an unread box on a player's corner", true, {{0.525, 0.275, 0.8, 0.6}}, true},
      // A player seen from behind shows no face.
      {"an unread box on a photo without a player", true, {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The marker of the previous case would otherwise look like a run. Removing a file that does
    // not exist is no error.
    std::filesystem::remove(marker);
    const std::filesystem::path photo = dir / fmt::format("c{}.jpg", n++);
    LogCapture log;
    reads = detect_jersey_numbers_with_fallback(
        *reads_nothing.engine, c.box ? with_box : grey(640, 640), photo, 1, c.players);
    EXPECT_EQ(std::filesystem::exists(marker), c.runs) << c.what << "\n" << log.text();
    EXPECT_EQ(log.contains("no unread number box on a player — vision_ocr fallback "
                           "skipped for " +
                           photo.string()),
              !c.runs)
        << c.what << "\n"
        << log.text();
    if (!c.runs) {
      EXPECT_TRUE(reads.empty()) << c.what;
      continue;
    }
    // The helper's two 7s, 0.02 apart, merge into the more confident one.
    ASSERT_EQ(reads.size(), 1u) << c.what;
    EXPECT_EQ(reads[0].text, "7");
    EXPECT_EQ(reads[0].confidence, 0.6f);
    EXPECT_FLOAT_EQ(reads[0].y, 0.8f); // 1 − 0.1 − 0.1
    // A single line also shows that the helper was started once and not once per box or player.
    EXPECT_EQ(lumora::testing::read_file(marker), photo.string() + "\n");
    EXPECT_TRUE(log.contains("yolo returned 0 candidates — trying vision_ocr fallback for " +
                             photo.string()))
        << log.text();
    // The two 7s are both counted as accepted, so the merging comes after this message.
    EXPECT_TRUE(log.contains("vision_ocr fallback: persons=0 text_obs=2 accepted=2")) << log.text();
  }

  // A helper gone since the engine loaded: a warning and no reads.
  std::filesystem::remove(helper);
  // The engine still holds the path it was given, so the absence is noticed when the helper is to
  // be started. The error ends as a warning and does not reach the caller.
  LogCapture gone;
  EXPECT_TRUE(detect_jersey_numbers_with_fallback(*reads_nothing.engine, with_box, dir / "g.jpg", 1,
                                                  std::span(&under_box, 1))
                  .empty());
  EXPECT_TRUE(gone.contains("vision_ocr fallback failed for " + (dir / "g.jpg").string() +
                            ": vision_ocr sidecar not found at " + helper.string()))
      << gone.text();
}

// The boxes the reader was given and could not read are handed back: a
// rejected read and a reader failure; a box too small to crop is not one.
TEST(JerseyNumbers, BoxesTheReaderCouldNotReadAreHandedBack) {
  const local::RunModel detector = [](const Tensor&) {
    // The third box passes the detector's limit of 4 pixels, but its grown crop is under 6 pixels
    // wide, too small for the reader.
    return std::vector<Tensor>{
        yolo_output({{100, 100, 40, 30, 0.9f}, {300, 300, 40, 30, 0.8f}, {500, 500, 4, 4, 0.7f}})};
  };
  int runs = 0;
  const local::RunModel reader = [&](const Tensor&) -> std::vector<Tensor> {
    if (++runs == 1) throw ChainedError("PARSeq session.run", std::runtime_error("boom"));
    Tensor t;
    t.shape = {1, 2, 12};
    t.data.assign(24, 0); // class 0 first: no text
    return {t};
  };
  std::vector<JerseyBox> unread;
  LogCapture log;
  EXPECT_TRUE(
      local::detect_jersey_numbers(grey(640, 640), PIPELINE_READ_OPTIONS, detector, reader, &unread)
          .empty());
  // The third box never reached the reader, which is why it is missing from `unread` too.
  EXPECT_EQ(runs, 2);
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_FLOAT_EQ(unread[0].x1, 80);
  EXPECT_FLOAT_EQ(unread[1].x1, 280);
  // One box on a player is enough. The second one's centre is 300 / 640, about 0.47, on both axes
  // and inside this region; the first one's, about 0.16, is not.
  EXPECT_TRUE(
      local::box_on_player(unread, std::vector<PlayerRegion>{{0.4, 0.4, 0.6, 0.6}}, 640, 640));
  EXPECT_FALSE(
      local::box_on_player(unread, std::vector<PlayerRegion>{{0.7, 0.7, 0.9, 0.9}}, 640, 640));
  // An empty list of players means that none is known, so a box counts anywhere. With no box the
  // answer is false even then.
  EXPECT_TRUE(local::box_on_player(unread, {}, 640, 640));
  EXPECT_FALSE(local::box_on_player({}, {}, 640, 640));
}

TEST(ReadHeadshotNumber, ReadsOnlyTheCentreBandAndNeedsTheEngine) {
  AppState state;
  {
    // Each capture has its own block, so a message from one step cannot satisfy or spoil the check
    // of the next.
    LogCapture log;
    EXPECT_EQ(read_headshot_number(state.local_engine(), grey(640, 640)), std::nullopt);
    EXPECT_TRUE(
        log.contains("ocr (headshot-full): LocalEngine not initialized — returning no number"));
  }
  {
    // An engine that lacks the jersey models gives no number and says nothing about it, while a
    // missing engine is logged.
    state.engine = std::move(jersey_engine("", "", false).engine);
    LogCapture log;
    EXPECT_EQ(read_headshot_number(state.local_engine(), grey(640, 640)), std::nullopt);
    EXPECT_EQ(log.text().find("headshot"), std::string::npos) << log.text();
  }
  JerseyEngine t = jersey_engine("vyn_jersey_det_blobs.onnx", "vyn_jersey_read_7.onnx");
  // The state now owns the engine, and `t` keeps the models folder until the test ends.
  state.engine = std::move(t.engine);
  struct Case {
    const char* what;
    int col, row;
    std::optional<std::string> number;
  };
  // The reader spells 7 for any box, so the missing numbers come from position alone. Cell 3 has
  // its centre at 3.5 × 32 / 640 = 0.175 and cell 15 at 0.775, both outside the band. The box in
  // row 0 is cut at the top border and still read, so neither an edge margin nor a vertical band
  // applies.
  const std::vector<Case> cases = {
      {"in the middle", 10, 10, "7"},
      {"at the top border: no edge band", 10, 0, "7"},
      {"centred at 0.175 of the width", 3, 10, std::nullopt},
      {"centred at 0.775 of the width", 15, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    Rgb8Image photo = grey(640, 640);
    paint_cell(photo, c.col, c.row);
    LogCapture log;
    EXPECT_EQ(read_headshot_number(state.local_engine(), photo), c.number) << c.what;
    EXPECT_TRUE(log.contains(c.number ? "ocr (headshot-full): parsed=7"
                                      : "ocr (headshot-full): no jersey number above threshold"))
        << c.what << "\n"
        << log.text();
  }
  // Sides under 8 pixels give no number and no error, even with the models loaded.
  EXPECT_EQ(read_headshot_number(state.local_engine(), grey(7, 7)), std::nullopt);
}

} // namespace
} // namespace lumora::face
