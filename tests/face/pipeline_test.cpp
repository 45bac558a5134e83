// Photos through the whole pipeline on the blob-finding test detectors
// (scripts/test_models/blob_detectors.py): coloured squares painted into a
// real photo at chosen canvas cells must come back as faces in exactly the
// boxes those cells imply, which fails for a wrong channel order, scale,
// letterbox offset, orientation or stride.
#include "face/local/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "face/local/aligner.hpp"
#include "face/local/embedding.hpp"
#include "face/local/face_detail.hpp"
#include "face/local/loader.hpp"
#include "face/local/runtime.hpp"
#include "face/local/vyn_align.hpp"
#include "face/local/vyn_detector.hpp"
#include "fixtures.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "test_models.hpp"

namespace lumora::face {
namespace {

namespace fs = std::filesystem;
using imaging::Rgb8Image;
using lumora::testing::LogCapture;
using lumora::testing::ModelsFolder;
using lumora::testing::ScopedEnv;
using lumora::testing::test_runtime_library;
using Colour = std::array<std::uint8_t, 3>;

// The cell positions below and the 512 × 512 geometries assume this picture's size, so another
// photo in its place would change every expected box.
const fs::path kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The graphs' numbers (blob_detectors.py).
constexpr double kVynCell = 32, kVynBox = 160;
// Side of an SCRFD test face in strides: at stride 8 the box is 40 canvas pixels, which is 32
// photo pixels at scale 1.25.
constexpr double kScrfdUnits = 5;
constexpr Colour kVynColour = {255, 0, 160};
constexpr Colour kWeakVynColour = {255, 0, 110}; // scores 1.05 − 1.5 · 50 / 255 ≈ 0.756
// In the order of the strides 8, 16 and 32. The first entry equals kVynColour.
constexpr Colour kScrfdColours[3] = {{255, 0, 160}, {0, 160, 255}, {160, 255, 0}};
// Five landmark points in a 112 × 112 crop, as x and y. The geometries subtract the centre 56 and
// divide by 112, which makes them offsets from the blob's centre in box sides: 38.2946 becomes
// about −0.158 of the box width.
constexpr double kTemplate[5][2] = {{38.2946, 51.6963},
                                    {73.5318, 51.5014},
                                    {56.0252, 71.7366},
                                    {41.5493, 92.3655},
                                    {70.7299, 92.2041}};

// The absolute differences of the three channels are summed as fractions of 255. The 1.05 leaves
// slack, so up to 8 levels of total error still clamp to exactly 1. Red and blue swapped in (255,
// 0, 160) differ by 190 levels, which gives 1.05 − 1.12 and clamps to 0: a wrong channel order
// loses the face altogether.
double score_of(Colour painted, Colour target) {
  double d = 0;
  for (int c = 0; c < 3; ++c)
    d += std::abs(double(painted[c]) - target[c]) / 255.0;
  return std::clamp(1.05 - 1.5 * d, 0.0, 1.0);
}

// Decoded afresh on each call, so a test can paint its copy without touching another's.
Rgb8Image astronaut() { return imaging::to_rgb8_over_white(imaging::open_image_any(kAstronaut)); }

// Fills a square around (cx, cy) in photo pixels, clipped to the image. The ends are exclusive:
// centre 89.6 with side 25.6 runs from 76.8 to 102.4 and fills columns 77 to 101. A square wholly
// outside leaves one of the ranges empty and paints nothing.
void paint(Rgb8Image& image, double cx, double cy, double side, Colour colour) {
  const auto x0 = std::lround(std::max(0.0, cx - side / 2));
  const auto y0 = std::lround(std::max(0.0, cy - side / 2));
  const auto x1 = std::min<long>(image.width, std::lround(cx + side / 2));
  const auto y1 = std::min<long>(image.height, std::lround(cy + side / 2));
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x)
      std::copy(colour.begin(), colour.end(),
                &image.pixels[(std::size_t(y) * image.width + x) * 3]);
}

// PNG is lossless, so the pipeline decodes the very pixels the test holds and crops recomputed
// from them can be compared closely.
std::vector<std::uint8_t> png_of(const Rgb8Image& image) {
  return imaging::fixtures::png(image.width, image.height, 3, 8, image.pixels);
}

// A face that a blob at one canvas cell implies, in photo terms.
struct Expected {
  // Top-left corner and size as fractions of the photo, before any clamping to the frame.
  double x, y, w, h;
  // x and y in turn, in photo pixels and not in fractions like the box.
  std::array<float, 10> landmarks;
  double score;
};

// The own detector's geometry for a photo: working image, letterbox scale and offset.
struct VynGeometry {
  // kx and ky are photo pixels per working pixel. They can differ slightly, because each side is
  // rounded down by itself.
  double working_w, working_h, scale, pad_x, pad_y, kx, ky;

  // Traced for 3000 × 2000: f is 2500 / 3000, the working image 2500 × 1666 and the scale 960 /
  // 2500 = 0.384. The content is then 639.744 canvas pixels high, rounded to 640, so pad_y is (960
  // − 640) / 2 = 160 and pad_x is 0. kx is 1.2 and ky about 1.2005.
  explicit VynGeometry(std::uint32_t w, std::uint32_t h) {
    const double longer = std::max(w, h);
    const double f = longer > 2500 ? 2500 / longer : 1;
    working_w = std::floor(w * f);
    working_h = std::floor(h * f);
    scale = 960 / std::max(working_w, working_h);
    pad_x = std::floor((960 - std::nearbyint(scale * working_w)) / 2);
    pad_y = std::floor((960 - std::nearbyint(scale * working_h)) / 2);
    kx = w / working_w;
    ky = h / working_h;
  }
  // A canvas point in photo pixels (pixel centres map onto pixel centres).
  double photo_x(double canvas) const { return kx * ((canvas + 0.5 - pad_x) / scale) - 0.5; }
  // At 512 × 512 the canvas row 208 becomes 208.5 / 1.875 − 0.5 = 110.7. Without the two half
  // pixels a landmark would be off by about a quarter of a pixel, five times the tolerance in
  // expect_face.
  double photo_y(double canvas) const { return ky * ((canvas + 0.5 - pad_y) / scale) - 0.5; }

  // Paints the blob of cell (col, row) and answers the face it implies.
  Expected blob(Rgb8Image& image, int col, int row, Colour colour) const {
    // The blob sits on the centre of its cell: column 13 gives 432 and row 6 gives 208.
    const double cx = (col + 0.5) * kVynCell, cy = (row + 0.5) * kVynCell;
    // One and a half cells wide, so the colour reaches a quarter of a cell beyond the cell on each
    // side. At scale 1.875 that is 25.6 photo pixels.
    paint(image, photo_x(cx), photo_y(cy), 1.5 * kVynCell / scale * kx, colour);
    Expected e;
    // Box edges are converted without the half-pixel shift that the landmarks get. Taking off the
    // padding and dividing by the scale gives working pixels, and the working size turns those
    // into fractions. For cell (13, 6) of a 512 × 512 photo, x is (432 − 80) / 1.875 / 512 =
    // 0.3667 and y is 0.1333, with both sides 0.1667.
    e.x = (cx - kVynBox / 2 - pad_x) / scale / working_w;
    e.y = (cy - kVynBox / 2 - pad_y) / scale / working_h;
    e.w = kVynBox / scale / working_w;
    e.h = kVynBox / scale / working_h;
    for (int i = 0; i < 5; ++i) {
      // The template is stretched from its 112 units to the 160 pixel box around the cell's
      // centre, then taken to photo pixels.
      e.landmarks[2 * i] = float(photo_x(cx + (kTemplate[i][0] - 56) * kVynBox / 112));
      e.landmarks[2 * i + 1] = float(photo_y(cy + (kTemplate[i][1] - 56) * kVynBox / 112));
    }
    e.score = score_of(colour, kVynColour);
    return e;
  }
};

// SCRFD's: the photo scaled onto the top-left of the canvas.
struct ScrfdGeometry {
  // One factor for both axes and no offset, so a canvas point divided by it is a photo point.
  double scale;
  double w, h;
  // The quotients are taken in float and widened afterwards. The smaller one wins, so the whole
  // photo fits the 640 canvas: 512 × 512 gives 1.25.
  explicit ScrfdGeometry(std::uint32_t width, std::uint32_t height)
      : scale(std::min(640.0f / float(width), 640.0f / float(height))), w(width), h(height) {}

  // Paints the blob of the location (col, row) of a stride and answers its face.
  Expected blob(Rgb8Image& image, int stride, int col, int row, Colour colour,
                Colour target) const {
    // A location is the grid point itself, with no half cell added as in VynGeometry. Column 35 at
    // stride 8 is canvas 280, which is photo 224.
    const double cx = col * stride, cy = row * stride;
    paint(image, cx / scale, cy / scale, 1.5 * stride / scale, colour);
    // Half a box in canvas pixels: 2.5 strides, so 40 at stride 16.
    const double half = kScrfdUnits / 2 * stride;
    Expected e{(cx - half) / scale / w,
               (cy - half) / scale / h,
               2 * half / scale / w,
               2 * half / scale / h,
               {},
               score_of(colour, target)};
    for (int i = 0; i < 5; ++i) {
      // Landmark offsets scale with the stride just as the box does, and go to photo pixels by
      // division alone, without a half-pixel shift.
      e.landmarks[2 * i] =
          float((cx + (kTemplate[i][0] - 56) * kScrfdUnits / 112 * stride) / scale);
      e.landmarks[2 * i + 1] =
          float((cy + (kTemplate[i][1] - 56) * kScrfdUnits / 112 * stride) / scale);
    }
    return e;
  }
};

// What the test recogniser makes of an aligned face: input element 73·i, normalised.
std::vector<float> expected_embedding(const std::vector<std::uint8_t>& aligned) {
  // The input is built with the pipeline's own recognizer_input, so a comparison with this result
  // tells which crop was embedded.
  const FloatTensor input = recognizer_input(aligned);
  std::vector<float> picked(kEmbeddingDims);
  for (std::size_t i = 0; i < picked.size(); ++i)
    picked[i] = input.values[73 * i];
  return l2_normalize(picked);
}

// Pairs up the flat x, y sequence of a face record for the aligners.
Landmarks landmarks_of(const std::array<float, 10>& v) {
  Landmarks out;
  for (int i = 0; i < 5; ++i)
    out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

// Checks a record against its blob. The expected box is clamped first, since a blob near an edge
// implies a box that leaves the frame while records keep fractions from 0 to 1. A tolerance of
// 1e-4 is about 0.05 pixel on a 512 pixel side. It also demands an absent jersey number, so it
// suits runs that yield none. A failed ASSERT leaves this helper and not the calling test.
void expect_face(const FaceRecord& face, const Expected& e, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(face.x, std::clamp(e.x, 0.0, 1.0), 1e-4);
  EXPECT_NEAR(face.y, std::clamp(e.y, 0.0, 1.0), 1e-4);
  EXPECT_NEAR(face.w, std::clamp(e.w, 0.0, 1.0), 1e-4);
  EXPECT_NEAR(face.h, std::clamp(e.h, 0.0, 1.0), 1e-4);
  EXPECT_NEAR(face.score, e.score, 0.02);
  for (int i = 0; i < 10; ++i)
    EXPECT_NEAR(face.landmarks[i], e.landmarks[i], 0.05) << "landmark value " << i;
  ASSERT_EQ(face.embedding.size(), kEmbeddingDims);
  // The start value 0.0 makes the sum accumulate in double. With a float start the rounding would
  // eat into the 1e-5 tolerance.
  const double norm = std::sqrt(std::inner_product(face.embedding.begin(), face.embedding.end(),
                                                   face.embedding.begin(), 0.0));
  EXPECT_NEAR(norm, 1.0, 1e-5);
  // Has to be fatal, because the next check dereferences the focus.
  ASSERT_TRUE(face.focus.has_value());
  EXPECT_GT(*face.focus, 0.0); // a blob's edges inside a real photo
  EXPECT_EQ(face.jersey, std::nullopt);
}

// Reports one worst difference instead of a failure per element. The fatal size check comes first,
// as the loop indexes both vectors by the length of the first.
void expect_near_all(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  float worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    worst = std::max(worst, std::abs(got[i] - want[i]));
  EXPECT_LT(worst, 1e-5f);
}

// An engine on the blob detectors; the folder stays for the detector pool.
struct TestEngine {
  // Declared before the engine and so destroyed after it: members go in reverse order, and the
  // folder outlasts whatever in the engine still reads models from it.
  std::unique_ptr<ModelsFolder> dir = std::make_unique<ModelsFolder>();
  std::unique_ptr<LocalEngine> engine;
  LocalEngine& operator*() { return *engine; }
};

// Puts the blob graph under the file name the loader looks for. The jersey models are added on
// request as a pair, which is what switches the number step on.
TestEngine blob_engine(DetectorKind kind, bool jersey = false) {
  TestEngine t;
  if (kind == DetectorKind::Scrfd)
    t.dir->add("scrfd_10g_bnkps.onnx", "scrfd_blobs.onnx");
  else
    t.dir->add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
  t.dir->add("vyn_face_rec_v0.onnx");
  if (jersey) {
    t.dir->add("vyn_jersey_det_v1.onnx");
    t.dir->add("vyn_jersey_read_v1.onnx");
  }
  // The choice of detector is read from the environment, so the variable has to be in place before
  // the load. The guard lives until this function returns and covers that call.
  ScopedEnv detector("VYN_FACE_DETECTOR", kind == DetectorKind::Scrfd ? "scrfd" : nullptr);
  t.engine = load_local_engine({t.dir->path(), test_runtime_library()});
  // Without this check a test could run on the wrong detector and fail later on box positions, far
  // from the cause.
  EXPECT_EQ(t.engine->detector_kind(), kind);
  return t;
}

// An engine on sessions of the test's choosing, for the runs that must fail.
std::unique_ptr<LocalEngine> engine_of(DetectorKind kind, const std::string& detector,
                                       const std::string& recogniser) {
  // The sessions below are built directly and not through load_local_engine, so the runtime
  // library has to be loaded here first.
  load_onnx_runtime(test_runtime_library());
  const fs::path dir = lumora::testing::test_models_dir();
  // Handing over finished parts lets a test pair a model with a role it does not fit, such as a
  // 640 pixel graph as the own detector. The mismatch then shows when the session runs.
  EngineParts parts;
  parts.detector_kind = kind;
  parts.detector = build_cpu_session(dir / detector, "detector");
  parts.detector_model_path = dir / detector;
  parts.recogniser = build_cpu_session(dir / recogniser, "adaface_ir101_ft_v5");
  parts.models_dir = dir;
  return std::make_unique<LocalEngine>(std::move(parts));
}

TEST(FacePipeline, AstronautBlobsAreTheFacesTheOwnDetectorImplies) {
  TestEngine engine = blob_engine(DetectorKind::VynFaceDet);
  Rgb8Image photo = astronaut();
  // Both blobs must be painted before the PNG is made below, since the engine sees those bytes and
  // nothing else of the photo.
  const VynGeometry geo(photo.width, photo.height); // 512 × 512: scale 1.875, no offset
  const Expected weak = geo.blob(photo, 22, 24, kWeakVynColour); // on the helmet
  const Expected strong = geo.blob(photo, 13, 6, kVynColour);    // on her face
  const std::vector<std::uint8_t> bytes = png_of(photo);

  LogCapture log;
  // Reading numbers is not skipped here, yet no reads come back, because this folder holds no
  // jersey models.
  const LocalDetectOutput out = run_local_detect(*engine, bytes, false, std::nullopt);
  ASSERT_EQ(out.faces.size(), 2u) << log.text();
  EXPECT_TRUE(out.reads.empty());
  expect_face(out.faces[0], strong, "the exact colour first");
  expect_face(out.faces[1], weak, "the weaker colour second");
  // Exact equality holds because the score of the pure colour is 1.05 before the clamp.
  EXPECT_EQ(out.faces[0].score, 1.0);

  // The photo is its own working image: both crops are the full image's.
  for (const FaceRecord& face : out.faces) {
    const auto aligned = align_face_similarity(photo.pixels, photo.width, photo.height,
                                               landmarks_of(face.landmarks));
    expect_near_all(face.embedding, expected_embedding(aligned));
    // Same pixels, same landmarks and same functions as in the pipeline, so the focus can be
    // compared without a tolerance.
    EXPECT_DOUBLE_EQ(*face.focus, focus_score(aligned));
  }
  EXPECT_TRUE(log.contains("vyn_face_det: 512x512 -> 512x512 "));
  EXPECT_TRUE(log.contains("local-detect: 512x512 2 faces — decode=")) << log.text();
  EXPECT_TRUE(log.contains(
      fmt::format("ocr-reads=0 focus=[{:.1f}, {:.1f}]", *out.faces[0].focus, *out.faces[1].focus)))
      << log.text();
}

// 3,000 × 2,000 upright: working image 2,500 × 1,666, content 960 × 640 at (0, 160).
struct LargePhoto {
  Rgb8Image upright;
  Expected strong, weak;
};

LargePhoto large_photo() {
  LargePhoto p;
  // Mid grey around the astronaut. The enlarged picture covers x 700 to 2235 and y 200 to 1735, so
  // it stays inside the frame.
  p.upright = {3000, 2000, std::vector<std::uint8_t>(3000 * 2000 * 3, 128)};
  const Rgb8Image small = astronaut();
  // Integer division repeats each source pixel in a 3 × 3 block: 512 × 3 = 1536.
  for (std::uint32_t y = 0; y < 1536; ++y) // the astronaut three times larger at (700, 200)
    for (std::uint32_t x = 0; x < 1536; ++x)
      std::copy_n(&small.pixels[((y / 3) * small.width + x / 3) * 3], 3,
                  &p.upright.pixels[((y + 200) * 3000 + x + 700) * 3]);
  const VynGeometry geo(3000, 2000);
  // Cell (13, 10) is canvas (432, 336) and lands near photo pixel (1351, 551), on the enlarged
  // astronaut. The blob is 48 / 0.384 · 1.2 = 150 pixels wide.
  p.strong = geo.blob(p.upright, 13, 10, kVynColour);
  p.weak = geo.blob(p.upright, 22, 15, kWeakVynColour);
  return p;
}

TEST(FacePipeline, JpegTurnedByExifIsDecodedOnceUprightAndEmbeddedFromTheWorkingImage) {
  TestEngine engine = blob_engine(DetectorKind::VynFaceDet);
  const LargePhoto p = large_photo();
  // Stored turned a quarter to the left; orientation 6 stands it up again.
  imaging::DecodedImage stored{3000, 2000, imaging::PixelLayout::Rgb8, p.upright.pixels, {}};
  // Orientations 8 and 6 are opposite quarter turns, so applying 8 here and letting the reader
  // apply 6 gives the upright photo back. The stored grid is 2000 × 3000.
  stored = imaging::apply_exif_orientation(std::move(stored), 8);
  // Proves the round trip on exact pixels, before JPEG compression makes such a comparison
  // impossible.
  ASSERT_EQ(imaging::apply_exif_orientation(stored, 6).samples8, p.upright.pixels);
  lumora::testing::TempDir dir;
  const fs::path path = dir / "turned.jpg";
  const auto jpeg = imaging::fixtures::jpeg(stored.width, stored.height, stored.samples8,
                                            imaging::fixtures::exif_block({.orientation = 6}));
  imaging::fixtures::write(path, jpeg);

  LogCapture log;
  const LocalDetectOutput out = run_local_detect_on_file(*engine, path, false);
  ASSERT_EQ(out.faces.size(), 2u) << log.text();
  expect_face(out.faces[0], p.strong, "strong");
  expect_face(out.faces[1], p.weak, "weak");
  EXPECT_TRUE(log.contains("vyn_face_det: 3000x2000 -> 2500x1666 ")) << log.text();
  EXPECT_TRUE(log.contains("local-detect: 3000x2000 2 faces")) << log.text();

  // Focus and detail on the photo, the embedding on the working image's crop.
  const Rgb8Image decoded = imaging::to_rgb8_over_white(imaging::decode_image_upright(path));
  const std::optional<Rgb8Image> working = local::vyn_working_image(decoded);
  ASSERT_TRUE(working.has_value());
  const VynGeometry geo(3000, 2000);
  for (const FaceRecord& face : out.faces) {
    const auto full =
        align_face_similarity(decoded.pixels, 3000, 2000, landmarks_of(face.landmarks));
    // The tolerance is relative, a thousandth of the score.
    EXPECT_NEAR(*face.focus, focus_score(full), 1e-3 * focus_score(full));
    const double detail = face_detail_score(
        decoded.pixels, 3000, 2000, landmarks_of(face.landmarks), LandmarkFit::LeastSquares);
    ASSERT_TRUE(face.detail.has_value());
    EXPECT_NEAR(*face.detail, detail, 1e-3 * detail);
    Landmarks in_working;
    // The inverse of the kx and ky step in photo_x and photo_y: photo x 1351.06 gives 1351.56 /
    // 1.2 − 0.5 = 1125.8 in the working image. The half pixels keep centres on centres.
    for (int i = 0; i < 5; ++i)
      in_working[i] = {float((face.landmarks[2 * i] + 0.5) / geo.kx - 0.5),
                       float((face.landmarks[2 * i + 1] + 0.5) / geo.ky - 0.5)};
    const auto crop =
        align_face_similarity(working->pixels, working->width, working->height, in_working);
    expect_near_all(face.embedding, expected_embedding(crop));
  }

  // The same bytes without their path are taken as stored: never turned.
  LogCapture unturned;
  // No path is passed, and the size in the log line below is the stored one, 2000 × 3000.
  const LocalDetectOutput as_stored = run_local_detect(*engine, jpeg, true, std::nullopt);
  EXPECT_TRUE(unturned.contains("local-detect: 2000x3000 ")) << unturned.text();
  // Whatever is found in the unturned grid must lie away from the upright position. No face at all
  // satisfies this too.
  for (const FaceRecord& face : as_stored.faces)
    EXPECT_GT(std::abs(face.x - p.strong.x) + std::abs(face.y - p.strong.y), 0.05);
}

TEST(FacePipeline, ScrfdFindsOneBlobPerStrideInItsOwnBoxes) {
  TestEngine engine = blob_engine(DetectorKind::Scrfd);
  Rgb8Image photo = astronaut();
  const ScrfdGeometry geo(photo.width, photo.height); // 512 × 512: scale 1.25
  // One blob per stride, each nearer or further from its stride's colour.
  const Expected e8 = geo.blob(photo, 8, 35, 18, kScrfdColours[0], kScrfdColours[0]);
  const Expected e16 = geo.blob(photo, 16, 10, 10, {0, 160, 225}, kScrfdColours[1]);
  const Expected e32 = geo.blob(photo, 32, 12, 11, {160, 255, 60}, kScrfdColours[2]);
  lumora::testing::TempDir dir;
  imaging::fixtures::write(dir / "astronaut.png", png_of(photo));

  LogCapture log;
  const LocalDetectOutput out = run_local_detect_on_file(*engine, dir / "astronaut.png", false);
  ASSERT_EQ(out.faces.size(), 3u) << log.text();
  expect_face(out.faces[0], e8, "stride 8");
  expect_face(out.faces[1], e16, "stride 16");
  expect_face(out.faces[2], e32, "stride 32");
  EXPECT_TRUE(log.contains("scrfd: letterbox=")) << log.text();
  EXPECT_TRUE(log.contains("local-detect: 512x512 3 faces")) << log.text();
  for (const FaceRecord& face : out.faces) {
    const auto aligned =
        align_face_robust(photo.pixels, photo.width, photo.height, landmarks_of(face.landmarks));
    expect_near_all(face.embedding, expected_embedding(aligned));
    EXPECT_DOUBLE_EQ(*face.focus, focus_score(aligned));
  }
}

TEST(EmbedBestFace, PicksTheBestQualifyingFaceByTheDetectorsThreshold) {
  TestEngine own = blob_engine(DetectorKind::VynFaceDet);
  TestEngine scrfd = blob_engine(DetectorKind::Scrfd);
  lumora::testing::TempDir dir;
  auto write = [&](const std::string& name, const Rgb8Image& image) {
    imaging::fixtures::write(dir / name, png_of(image));
    return dir / name;
  };
  const VynGeometry vyn(512, 512);
  const ScrfdGeometry sc(512, 512);

  // Two exact blobs score 1 both: the later one in pipeline order wins.
  Rgb8Image twins = astronaut();
  vyn.blob(twins, 13, 6, kVynColour);
  vyn.blob(twins, 22, 24, kVynColour);
  const fs::path twins_path = write("twins.png", twins);
  // Reading numbers is skipped, as only the embeddings are compared.
  const LocalDetectOutput all = run_local_detect_on_file(*own, twins_path, true);
  ASSERT_EQ(all.faces.size(), 2u);
  auto best = embed_best_face(*own, twins_path);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->score, 1.0);
  // Stored blobs are compared byte for byte, so the winner must have gone through the same crop
  // and recogniser as in the full run.
  EXPECT_EQ(best->blob, embedding_to_blob(all.faces[1].embedding));
  // Shows that the two embeddings differ. If they were equal, the check above could not tell which
  // twin won.
  EXPECT_NE(best->blob, embedding_to_blob(all.faces[0].embedding));

  // One strong and one weak: the strong one, wherever it stands.
  Rgb8Image mixed = astronaut();
  // The weak blob takes the earlier cell this time, so a pick by position would choose the wrong
  // face.
  vyn.blob(mixed, 13, 6, kWeakVynColour);
  vyn.blob(mixed, 22, 24, kVynColour);
  const fs::path mixed_path = write("mixed.png", mixed);
  best = embed_best_face(*own, mixed_path);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->score, 1.0);
  // The strong face comes first in the list although its cell is the later one: faces are ordered
  // by score.
  EXPECT_EQ(best->blob,
            embedding_to_blob(run_local_detect_on_file(*own, mixed_path, true).faces[0].embedding));

  // Only a face under 0.8: nothing for the own detector, the face for SCRFD.
  Rgb8Image weak = astronaut();
  vyn.blob(weak, 13, 6, kWeakVynColour);
  const fs::path weak_path = write("weak.png", weak);
  // The detector does report this face, scored about 0.756, so the empty answer below comes from
  // the choice of the best face and not from detection.
  ASSERT_EQ(run_local_detect_on_file(*own, weak_path, true).faces.size(), 1u);
  EXPECT_EQ(embed_best_face(*own, weak_path), std::nullopt);
  Rgb8Image weak_scrfd = astronaut();
  const Colour azure_ish = {0, 160, 200}; // ≈ 0.73
  // Location (25, 25) at stride 16 is canvas 400, photo pixel 320. The colour misses its target by
  // 55 levels: 1.05 − 1.5 · 55 / 255 = 0.73.
  sc.blob(weak_scrfd, 16, 25, 25, azure_ish, kScrfdColours[1]);
  best = embed_best_face(*scrfd, write("weak_scrfd.png", weak_scrfd));
  ASSERT_TRUE(best.has_value());
  EXPECT_NEAR(best->score, score_of(azure_ish, kScrfdColours[1]), 0.02);
  // Confirms that this face would have been refused at the own detector's limit of 0.8, so the two
  // limits differ.
  EXPECT_LT(best->score, 0.8);

  // The pipeline's errors pass through.
  try {
    embed_best_face(*own, dir / "missing.jpg");
    ADD_FAILURE() << "no error for a missing file";
  } catch (const ChainedError& e) {
    // what() carries the outermost message alone. The cause is held apart in causes().
    EXPECT_EQ(std::string(e.what()), "reading " + (dir / "missing.jpg").string());
  }
}

TEST(FacePipeline, JerseyStepRunsOnlyWithItsModelsAndItsReadsGoToTheFaces) {
  Rgb8Image photo = astronaut();
  const VynGeometry geo(512, 512);
  const Expected face = geo.blob(photo, 13, 6, kVynColour);
  const std::vector<std::uint8_t> bytes = png_of(photo);
  // A read centred just below the face, and a less confident one further down.
  const DetectRead below{"23", 0.9f, face.x, face.y + 1.1 * face.h, 0.0, 0.0};
  const DetectRead lower{"7", 0.8f, face.x, face.y + 2 * face.h, 0.0, 0.0};
  int calls = 0;
  std::optional<fs::path> seen_path;
  std::vector<PlayerRegion> seen_players;
  // Captures by reference, so the counter and the seen values reflect the latest call. The counter
  // is not reset between the runs below.
  ReadJerseys reader = [&](const Rgb8Image& image, const std::optional<fs::path>& path,
                           std::span<const PlayerRegion> players) {
    ++calls;
    seen_path = path;
    // A copy, since a span does not own the regions it points to and they may be gone after the
    // call.
    seen_players.assign(players.begin(), players.end());
    EXPECT_EQ(image.width, 512u);
    return std::vector<DetectRead>{below, lower};
  };

  TestEngine with_models = blob_engine(DetectorKind::VynFaceDet, true);
  LocalDetectOutput out = run_local_detect(*with_models, bytes, false, std::nullopt, reader);
  ASSERT_EQ(out.faces.size(), 1u);
  EXPECT_EQ(out.faces[0].jersey, "23");
  ASSERT_EQ(out.reads.size(), 2u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_path, std::nullopt);
  // The reader is told where the face's number would be.
  ASSERT_EQ(seen_players.size(), 1u);
  // The region starts at the top of the face and reaches three quarters of a face width past each
  // side: x1 is 0.3667 + 1.75 · 0.1667 = 0.6583.
  EXPECT_NEAR(seen_players[0].y0, face.y, 1e-3);
  EXPECT_NEAR(seen_players[0].x1, face.x + 1.75 * face.w, 1e-3);

  out = run_local_detect(*with_models, bytes, true, std::nullopt, reader);
  EXPECT_EQ(calls, 1) << "skip_ocr still read numbers";
  EXPECT_TRUE(out.reads.empty());
  EXPECT_EQ(out.faces.at(0).jersey, std::nullopt);

  // The same reader on a folder without the jersey models: the face is still found and embedded,
  // and the call count stays at 1.
  TestEngine without = blob_engine(DetectorKind::VynFaceDet);
  out = run_local_detect(*without, bytes, false, std::nullopt, reader);
  EXPECT_EQ(calls, 1) << "read numbers without the jersey models";
  EXPECT_EQ(out.faces.at(0).jersey, std::nullopt);
  EXPECT_EQ(out.faces.at(0).embedding.size(), kEmbeddingDims);

  LogCapture log;
  ReadJerseys failing = [](const Rgb8Image&, const std::optional<fs::path>&,
                           std::span<const PlayerRegion>) -> std::vector<DetectRead> {
    // The message and its cause show up in the log joined by a colon. An error from the reader
    // costs the numbers but not the faces.
    throw ChainedError("YOLO session.run", std::runtime_error("boom"));
  };
  out = run_local_detect(*with_models, bytes, false, std::nullopt, failing);
  EXPECT_EQ(out.faces.size(), 1u);
  EXPECT_TRUE(out.reads.empty());
  EXPECT_TRUE(log.contains("local-detect: full-image OCR failed: YOLO session.run: boom"))
      << log.text();

  // A photo without faces still hands back its reads, with the zero-face line.
  const std::vector<std::uint8_t> plain = png_of(astronaut());
  LogCapture zero;
  out = run_local_detect(*with_models, plain, false, std::nullopt, reader);
  EXPECT_TRUE(out.faces.empty());
  EXPECT_EQ(out.reads.size(), 2u);
  EXPECT_TRUE(zero.contains("local-detect: 512x512 0 faces — decode=")) << zero.text();
  EXPECT_TRUE(zero.contains("ms ocr-reads=2")) << zero.text();
}

// An engine on the blob face detector with the jersey pair whose reader reads
// nothing, so every photo goes to the helper found through LUMORA_TEXTSIGHT.
TestEngine fallback_engine(const fs::path& helper) {
  TestEngine t;
  t.dir->add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
  t.dir->add("vyn_face_rec_v0.onnx");
  t.dir->add("vyn_jersey_det_v1.onnx", "vyn_jersey_det_blobs.onnx");
  t.dir->add("vyn_jersey_read_v1.onnx", "vyn_jersey_read_blank.onnx");
  // Both variables must be set before the load: ocr_helper_location() is evaluated in the call
  // below and has to see the helper's path.
  ScopedEnv detector("VYN_FACE_DETECTOR", nullptr);
  ScopedEnv textsight("LUMORA_TEXTSIGHT", helper.c_str());
  t.engine = load_local_engine({t.dir->path(), test_runtime_library(), ocr_helper_location()});
  EXPECT_EQ(t.engine->ocr_helper_path(), helper);
  return t;
}

fs::path script(const fs::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement. The text is then on file before the
  // mode changes, and the script is no longer open for writing, which would make running it fail.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(FacePipeline, HelperNumbersOfATurnedPhotoLandUnderTheRightFace) {
  // Two faces side by side in the upright photo; the helper reads the stored
  // grid, which orientation 6 turns a quarter to the right.
  Rgb8Image upright = astronaut();
  const VynGeometry geo(512, 512);
  // Both faces sit at the same height, with boxes starting at x 0.1333 and 0.6667. A quarter turn
  // left out or made the wrong way would move the number off the right face.
  const Expected left = geo.blob(upright, 6, 6, kVynColour);
  const Expected right = geo.blob(upright, 22, 6, kVynColour);
  // A box the jersey detector finds (its cell (3, 15) at scale 1.25) and the
  // reader reads nothing in: the helper is asked all the same.
  paint(upright, 89.6, 396.8, 25.6, {0, 255, 0});
  imaging::DecodedImage stored{512, 512, imaging::PixelLayout::Rgb8, upright.pixels, {}};
  stored = imaging::apply_exif_orientation(std::move(stored), 8);
  lumora::testing::TempDir dir;
  const fs::path photo = dir / "portrait.jpg";
  // The photo is square, so a wrong turn cannot be noticed from its size and has to show in the
  // positions.
  imaging::fixtures::write(
      photo, imaging::fixtures::jpeg(512, 512, stored.samples8,
                                     imaging::fixtures::exif_block({.orientation = 6})));

  // Upright: the number just below the right face, the player around it.
  const double ux = right.x + right.w / 2 - 0.03, uy = right.y + 1.5 * right.h, side = 0.06;
  // The player box ends at y 0.8 and extends 0.05 past the face on both sides, which puts the
  // number well inside it.
  const double px = right.x - 0.05, py = right.y, pw = right.w + 0.1, ph = 0.8 - right.y;
  // In the stored grid (orientation 6 maps stored (x, y, w, h) to (1 − y − h, x, h, w)),
  // then with the helper's bottom-left origin.
  auto helper_box = [](double x, double y, double w, double h) {
    const double sx = y, sy = 1 - x - w, sw = h, sh = w;
    return fmt::format("{},{},{},{}", sx, 1 - sy - sh, sw, sh);
  };
  // The script prints a fixed answer of two lists, first the texts with their confidence and box,
  // then the person boxes. The single quotes keep the shell from touching the JSON.
  const fs::path helper = script(
      dir / "helper", fmt::format("printf '%s\\n' '[[[\"23\",0.8,{}]],[[{}]]]'",
                                  helper_box(ux, uy, side, side), helper_box(px, py, pw, ph)));
  TestEngine engine = fallback_engine(helper);

  LogCapture log;
  const LocalDetectOutput out = run_local_detect_on_file(*engine, photo, false);
  ASSERT_EQ(out.faces.size(), 2u) << log.text();
  ASSERT_EQ(out.reads.size(), 1u) << log.text();
  // The read comes back upright and with a top-left origin, so both conversions in helper_box have
  // been undone.
  EXPECT_NEAR(out.reads[0].x, ux, 1e-6);
  EXPECT_NEAR(out.reads[0].y, uy, 1e-6);
  // Both blobs have the same colour, so the order of the faces is not relied on and they are told
  // apart by x.
  const FaceRecord& on_right = out.faces[0].x > out.faces[1].x ? out.faces[0] : out.faces[1];
  const FaceRecord& on_left = out.faces[0].x > out.faces[1].x ? out.faces[1] : out.faces[0];
  EXPECT_NEAR(on_left.x, left.x, 1e-3);
  EXPECT_EQ(on_right.jersey, "23");
  EXPECT_EQ(on_left.jersey, std::nullopt);
  EXPECT_TRUE(log.contains("yolo diag: shape=[1, 5, 400] n=400 max_score=")) << log.text();
  // The jersey detector did keep a box. The missing number is therefore due to the reader, which
  // is the case that calls for the helper.
  EXPECT_FALSE(log.contains("candidates_kept=0")) << log.text();
  EXPECT_TRUE(
      log.contains("yolo returned 0 candidates — trying vision_ocr fallback for " + photo.string()))
      << log.text();
  EXPECT_TRUE(log.contains("vision_ocr fallback: persons=1 text_obs=1 accepted=1")) << log.text();

  // Without its path the photo is taken as stored and the helper never runs.
  LogCapture bytes_only;
  run_local_detect(*engine, imaging::fixtures::read(photo), false, std::nullopt);
  EXPECT_FALSE(bytes_only.contains("vision_ocr")) << bytes_only.text();
}

TEST(FacePipeline, AHelperPastItsTimeLimitLeavesThePhotoWithoutNumbers) {
  lumora::testing::TempDir dir;
  Rgb8Image photo = astronaut();
  VynGeometry(512, 512).blob(photo, 6, 6, kVynColour);
  paint(photo, 89.6, 396.8, 25.6, {0, 255, 0}); // a box the reader reads nothing in, on its chest
  imaging::fixtures::write(dir / "p.png", png_of(photo));
  // exec replaces the shell with sleep, so the process that is started is the one that hangs, with
  // no child left behind it.
  TestEngine engine = fallback_engine(script(dir / "hung", "exec sleep 30"));
  engine.engine->set_ocr_helper_timeout(std::chrono::milliseconds(200));

  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const LocalDetectOutput out = run_local_detect_on_file(*engine, dir / "p.png", false);
  // A generous bound that still lies well under the script's 30 seconds, so it fails if the call
  // waits for the helper to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(out.faces.size(), 1u);
  // The time limit costs only the numbers: the face keeps its embedding.
  EXPECT_EQ(out.faces[0].embedding.size(), kEmbeddingDims);
  EXPECT_TRUE(out.reads.empty());
  EXPECT_TRUE(log.contains("vision_ocr fallback failed for " + (dir / "p.png").string() +
                           ": vision_ocr exit None: no answer within 200 ms"))
      << log.text();
}

TEST(JerseyForFace, TheFirstReadCentredInTheBandBelowTheFace) {
  // Face box 0.5, 0.25, 0.125 × 0.125 (binary fractions, so bounds are exact):
  // 0.40625 ≤ cx ≤ 0.71875 and 0.375 ≤ cy ≤ 0.25 + k · 0.125.
  auto centred = [](std::string text, double cx, double cy) {
    return DetectRead{std::move(text), 0.9f, cx - 0.03125, cy - 0.0625, 0.0625, 0.125};
  };
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<DetectRead> reads;
    DetectorKind kind;
    std::optional<std::string> jersey;
  };
  // The sides reach 0.75 face widths out: 0.5 − 0.09375 = 0.40625 and 0.625 + 0.09375 = 0.71875.
  // The depth counts from the top of the face: 6 heights end at 0.25 + 0.75 = 1.0 for SCRFD, while
  // 1.025, at 6.2 heights, is still accepted for the own detector. Of several reads in the band
  // the first in the list wins, not the nearest. A read whose centre is not a number belongs to no
  // face.
  const std::vector<Case> cases = {
      {"left bound", {centred("4", 0.40625, 0.5)}, DetectorKind::Scrfd, "4"},
      {"past the left", {centred("4", 0.40615, 0.5)}, DetectorKind::Scrfd, {}},
      {"top bound", {centred("4", 0.6, 0.375)}, DetectorKind::Scrfd, "4"},
      {"inside the face's height", {centred("4", 0.6, 0.3749)}, DetectorKind::Scrfd, {}},
      {"right bound", {centred("4", 0.71875, 0.5)}, DetectorKind::VynFaceDet, "4"},
      {"past the right", {centred("4", 0.71885, 0.5)}, DetectorKind::VynFaceDet, {}},
      {"6.2 h for the own detector", {centred("9", 0.6, 1.025)}, DetectorKind::VynFaceDet, "9"},
      {"6.2 h for SCRFD", {centred("9", 0.6, 1.025)}, DetectorKind::Scrfd, {}},
      {"6 h for SCRFD", {centred("9", 0.6, 1.0)}, DetectorKind::Scrfd, "9"},
      {"the first of two wins",
       {centred("10", 0.6, 0.7), centred("11", 0.6, 0.5)},
       DetectorKind::Scrfd,
       "10"},
      {"a read outside is passed over",
       {centred("1", 0.9, 0.5), centred("2", 0.5, 0.45)},
       DetectorKind::Scrfd,
       "2"},
      {"no number coordinate",
       {DetectRead{"5", 0.9f, nan, 0.45, 0.0625, 0.125}},
       DetectorKind::Scrfd,
       {}},
      {"no reads", {}, DetectorKind::Scrfd, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jersey_for_face(0.5, 0.25, 0.125, 0.125, c.reads, c.kind), c.jersey) << c.what;
}

// The helper costs a second or so a photo: it is asked only where the jersey
// pair left a box it could not read on a player: a face and the chest under
// it, or anywhere on a photo without a face (a player seen from behind).
TEST(FacePipeline, TheHelperIsAskedOnlyForAnUnreadBoxOnAPlayer) {
  lumora::testing::TempDir dir;
  const fs::path marker = dir / "asked";
  // Appends its first argument to the marker file and answers with nothing found. The file thus
  // tells whether the helper ran, how often and for which photo.
  const fs::path helper =
      script(dir / "helper", "echo \"$1\" >> '" + marker.string() +
                                 "'; echo '{\"observations\":[],\"persons\":[]}'");
  TestEngine engine = fallback_engine(helper);
  const VynGeometry geo(512, 512);
  struct Case {
    const char* what;
    bool face;                   // a face at canvas cell (6, 6): 68 to 153 px across and down
    std::optional<double> box_y; // the centre of a green box at x 89.6 px, 25.6 px a side
    bool asked;
  };
  // Box centre 396.8 is under the face, which ends at 153 pixels. Centre 64 lies above the face's
  // top edge at 68, outside the player's region, so it gives no reason to ask.
  const std::vector<Case> cases = {
      {"an unread box on the face's chest", true, 396.8, true},
      {"the same box on a photo without a face", false, 396.8, true},
      {"an unread box above the face, off its player", true, 64.0, false},
      {"a face and no box at all", true, std::nullopt, false},
      {"neither face nor box", false, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    Rgb8Image photo = astronaut();
    if (c.face) geo.blob(photo, 6, 6, kVynColour);
    if (c.box_y) paint(photo, 89.6, *c.box_y, 25.6, {0, 255, 0});
    // Each case has its own file name, which ties the log line and the marker's content to that
    // case.
    const fs::path file = dir / fmt::format("p{}.png", n++);
    imaging::fixtures::write(file, png_of(photo));
    // The script appends, so a marker left from the case before would look like a call in this
    // one. Removing a file that does not exist is no error.
    fs::remove(marker);

    LogCapture log;
    const LocalDetectOutput out = run_local_detect_on_file(*engine, file, false);
    EXPECT_EQ(out.faces.size(), c.face ? 1u : 0u) << c.what;
    EXPECT_TRUE(out.reads.empty()) << c.what;
    EXPECT_EQ(fs::exists(marker), c.asked) << c.what << "\n" << log.text();
    const std::string skipped =
        "no unread number box on a player — vision_ocr fallback skipped for " + file.string();
    EXPECT_EQ(log.contains(skipped), !c.asked) << c.what << "\n" << log.text();
    if (c.asked) {
      // Equality with a single line shows that the helper was started once and given the photo's
      // path.
      EXPECT_EQ(lumora::testing::read_file(marker), file.string() + "\n") << c.what;
    }
  }
}

TEST(PlayerRegion, TheFaceAndTheJerseyBandUnderItWhileAChestOfItIsInTheFrame) {
  // Faces of binary fractions, so bounds are exact.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double x, y, w, h;
    DetectorKind kind;
    std::optional<PlayerRegion> player;
  };
  // For SCRFD the region ends six face heights below the top of the face: 0.0625 + 6 · 0.125 =
  // 0.8125. At y 0.75 the face ends at 0.875 and exactly one height, 0.125, is left under it,
  // which still counts. At 0.8125 just 0.0625 is left and there is no player.
  const std::vector<Case> cases = {
      {"own detector", 0.5, 0.25, 0.125, 0.125, DetectorKind::VynFaceDet,
       PlayerRegion{0.40625, 0.25, 0.71875, 1.0}},
      {"SCRFD reaches less deep", 0.5, 0.0625, 0.125, 0.125, DetectorKind::Scrfd,
       PlayerRegion{0.40625, 0.0625, 0.71875, 0.8125}},
      {"clipped to the frame's sides", 0.0, 0.25, 0.125, 0.125, DetectorKind::VynFaceDet,
       PlayerRegion{0.0, 0.25, 0.21875, 1.0}},
      {"exactly a face's height of chest in the frame", 0.5, 0.75, 0.125, 0.125,
       DetectorKind::VynFaceDet, PlayerRegion{0.40625, 0.75, 0.71875, 1.0}},
      {"less than that: no player", 0.5, 0.8125, 0.125, 0.125, DetectorKind::VynFaceDet, {}},
      {"a face at the bottom edge", 0.5, 0.875, 0.125, 0.125, DetectorKind::VynFaceDet, {}},
      {"no number coordinate", 0.5, nan, 0.125, 0.125, DetectorKind::VynFaceDet, {}},
  };
  for (const Case& c : cases) {
    const std::optional<PlayerRegion> got = player_region(c.x, c.y, c.w, c.h, c.kind);
    ASSERT_EQ(got.has_value(), c.player.has_value()) << c.what;
    // Cases that expect no player end here, since the lines below dereference both values. The
    // fatal check above has made sure that both sides agree.
    if (!got) continue;
    EXPECT_EQ(got->x0, c.player->x0) << c.what;
    EXPECT_EQ(got->y0, c.player->y0) << c.what;
    EXPECT_EQ(got->x1, c.player->x1) << c.what;
    EXPECT_EQ(got->y1, c.player->y1) << c.what;
  }
}

TEST(FacePipeline, FacesThatCannotBeEmbeddedAreLoggedAndLeftOut) {
  Rgb8Image photo = astronaut();
  VynGeometry(512, 512).blob(photo, 13, 6, kVynColour);
  const std::vector<std::uint8_t> bytes = png_of(photo);
  struct Case {
    const char* recogniser;
    std::string logged;
  };
  // Both models load as a recogniser and fail later: one when it is run, the other when its output
  // is read as floats.
  const std::vector<Case> cases = {
      // A 960-pixel input: the run itself fails.
      {"vyn_face_det_v1.onnx", "embedding failed for face: recognizer session.run: "},
      {"int_output_112.onnx", "embedding failed for face: extracting recognizer output tensor: "
                              "element type 7 is not 32-bit float"},
  };
  for (const Case& c : cases) {
    auto engine = engine_of(DetectorKind::VynFaceDet, "vyn_face_det_blobs.onnx", c.recogniser);
    LogCapture log;
    const LocalDetectOutput out = run_local_detect(*engine, bytes, false, std::nullopt);
    // The blob is detected, but a face without an embedding is left out, and the call returns
    // normally instead of throwing.
    EXPECT_TRUE(out.faces.empty()) << c.recogniser;
    EXPECT_TRUE(log.contains(c.logged)) << c.recogniser << "\n" << log.text();
    // The logged count is of the faces that were kept, not of those detected.
    EXPECT_TRUE(log.contains("local-detect: 512x512 0 faces — decode=")) << log.text();
  }
}

TEST(FacePipeline, FailuresOfThePhotoOrTheDetectorEndTheCall) {
  lumora::testing::TempDir dir;
  const std::vector<std::uint8_t> photo = png_of(astronaut());
  struct Case {
    const char* what;
    DetectorKind kind;
    const char* detector;
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::string first_cause; // its start
  };
  // Each stage is made to fail in turn: decoding, running the detector and reading its output, for
  // both detectors. An empty first cause stands for text that comes from the runtime and is not
  // fixed here.
  const std::vector<Case> cases = {
      {"no image",
       DetectorKind::VynFaceDet,
       "vyn_face_det_blobs.onnx",
       {1, 2, 3},
       "decoding image",
       "unsupported image format"},
      // A 640-pixel own detector: its run fails.
      {"own run", DetectorKind::VynFaceDet, "vyn_jersey_det_v1.onnx", photo,
       "vyn_face_det session.run", ""},
      {"own output", DetectorKind::VynFaceDet, "int_output_960.onnx", photo,
       "extracting vyn_face_det output0", "element type 7 is not 32-bit float"},
      {"SCRFD run", DetectorKind::Scrfd, "vyn_face_det_blobs.onnx", photo, "SCRFD session.run", ""},
      {"SCRFD output", DetectorKind::Scrfd, "int_output_640.onnx", photo,
       "extracting tensor score_8", "element type 7 is not 32-bit float"},
  };
  for (const Case& c : cases) {
    auto engine = engine_of(c.kind, c.detector, "vyn_face_rec_v0.onnx");
    try {
      run_local_detect(*engine, c.bytes, true, std::nullopt);
      // Reached only if nothing was thrown. It records the failure and lets the other cases run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ChainedError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.what;
      // Fatal, because the next lines take the first cause.
      ASSERT_FALSE(e.causes().empty()) << c.what;
      EXPECT_THAT(e.causes()[0], ::testing::StartsWith(c.first_cause)) << c.what;
      // StartsWith accepts any text for an empty prefix, so this line still demands a real message
      // in the two run cases.
      EXPECT_FALSE(e.causes()[0].empty()) << c.what;
    }
  }
  auto engine =
      engine_of(DetectorKind::VynFaceDet, "vyn_face_det_blobs.onnx", "vyn_face_rec_v0.onnx");
  try {
    run_local_detect_on_file(*engine, dir / "gone.jpg", false);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const ChainedError& e) {
    EXPECT_EQ(std::string(e.what()), "reading " + (dir / "gone.jpg").string());
    // Exactly one cause is expected, the operating system's own message for a missing file.
    EXPECT_THAT(e.causes(), ::testing::ElementsAre("No such file or directory"));
  }
}

} // namespace
} // namespace lumora::face
