/*
 * Finds faces in an RGB photo by running the caller's model on a fixed square input and turning
 * its raw columns into scored boxes and landmarks. detect_faces_vyn sets the order: buffer check,
 * optional shrink, letterbox geometry, packing, model call, decoding. The same VynLetterbox must
 * serve packing and decoding, because decoding undoes the scale and padding that packing applied.
 * Coordinates pass from canvas to working image to photo, and nothing is kept between calls.
 */
#include "face/local/vyn_detector.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "logging/log.hpp"

namespace lumora::face::local {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::face::local::vyn_detector";
// Values per candidate: centre x, centre y, width, height, one score and ten landmark coordinates,
// 4 + 1 + 10 = 15.
constexpr std::int64_t kRows = 15;
constexpr float kScoreThreshold = 0.5f;
constexpr float kIouThreshold = 0.4f;
constexpr std::uint8_t kPadValue = 114;

// cv::Mat over pixels the caller keeps; OpenCV only reads it as a source.
cv::Mat wrap(const imaging::Rgb8Image& image) {
  return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3,
                 const_cast<std::uint8_t*>(image.pixels.data()));
}

// Box corners and landmarks are in canvas pixels, padding included, until the end of
// vyn_decode_output maps them back.
struct Candidate {
  float x1, y1, x2, y2;
  float score;
  std::array<float, 10> landmarks;
  float area() const { return (x2 - x1) * (y2 - y1); }
};

// Intersection over union in 32-bit floats: the 0.4 it is compared with is the
// float 0.4, so that a pair at exactly 0.4 is not suppressed.
float iou(const Candidate& a, const Candidate& b) {
  // Without the floor at 0, two boxes apart on both axes would multiply two negative overlaps into
  // a positive intersection.
  const float iw = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
  const float ih = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
  const float inter = iw * ih;
  // The 1e-9 floor avoids 0 / 0 for two boxes without area. Two 10 × 10 boxes shifted by 5 along
  // one axis give 50 / 150 = 0.33, so both survive suppression.
  return inter / std::max(a.area() + b.area() - inter, 1e-9f);
}

// A NaN area would break the ordering the sort relies on; it sorts last.
float area_key(const Candidate& c) {
  const float a = c.area();
  return std::isnan(a) ? -std::numeric_limits<float>::infinity() : a;
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

} // namespace

void check_rgb8_input(const imaging::Rgb8Image& image) {
  // Widened before multiplying: 40,000 × 40,000 × 3 is 4.8 billion and would wrap in 32 bits. A
  // buffer longer than needed is accepted.
  const std::uint64_t need = std::uint64_t(image.width) * image.height * 3;
  if (image.width < 1 || image.height < 1 || image.pixels.size() < need)
    throw DetectorError(fmt::format("source buffer {} bytes is too small for {}×{} RGB",
                                    image.pixels.size(), image.width, image.height));
}

ImageSize vyn_working_size(ImageSize input) {
  const std::uint32_t longer = std::max(input.width, input.height);
  if (longer <= kVynWorkingMaxSide) return input;
  // Sides are truncated, not rounded: 4000 × 3001 gives f = 0.625 and a height of 1875.625, so the
  // working size is 2500 × 1875.
  const double f = static_cast<double>(kVynWorkingMaxSide) / longer;
  const auto w = static_cast<std::uint32_t>(input.width * f);
  const auto h = static_cast<std::uint32_t>(input.height * f);
  // A very thin strip is left unshrunk rather than losing a side: 10000 × 3 would get a height of
  // 0.75, truncated to 0. The working image may then exceed the maximum side.
  if (w < 1 || h < 1) return input;
  return {w, h};
}

std::optional<imaging::Rgb8Image> vyn_working_image(const imaging::Rgb8Image& image) {
  const ImageSize size = vyn_working_size({image.width, image.height});
  if (size == ImageSize{image.width, image.height}) return std::nullopt;
  imaging::Rgb8Image out{size.width, size.height,
                         std::vector<std::uint8_t>(std::size_t(size.width) * size.height * 3)};
  // dst is a header over out's own pixels. Its size and type already match the request, so
  // cv::resize fills that buffer instead of allocating another one.
  cv::Mat dst = wrap(out);
  // INTER_LINEAR is the centre-aligned 11-bit fixed-point bilinear rule; at
  // exactly 2× OpenCV takes its 2 × 2 average, which gives the same bytes.
  cv::resize(wrap(image), dst, dst.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

VynLetterbox vyn_letterbox(ImageSize working) {
  VynLetterbox lb;
  // Needs a non-empty size. The scale may enlarge: 480 × 320 gives 2.0, content 960 × 640 and
  // pad_y 160, while 2500 × 1500 gives 0.384, content 960 × 576 and pad_y 192.
  lb.scale = static_cast<double>(kVynInputSide) / std::max(working.width, working.height);
  auto side = [&](std::uint32_t s) {
    const double v = std::nearbyint(lb.scale * s); // halves to even
    // The lower bound keeps at least one pixel of content when a thin strip rounds to 0.
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, double(kVynInputSide)));
  };
  lb.content = {side(working.width), side(working.height)};
  // An odd remainder puts the extra pixel on the right or bottom: content 575 high leaves 192 rows
  // above and 193 below.
  lb.pad_x = (kVynInputSide - lb.content.width) / 2;
  lb.pad_y = (kVynInputSide - lb.content.height) / 2;
  return lb;
}

Tensor vyn_pack_input(const imaging::Rgb8Image& working, const VynLetterbox& letterbox) {
  constexpr int kSide = static_cast<int>(kVynInputSide);
  cv::Mat canvas(kSide, kSide, CV_8UC3, cv::Scalar::all(kPadValue));
  cv::Mat content = canvas(cv::Rect(
      static_cast<int>(letterbox.pad_x), static_cast<int>(letterbox.pad_y),
      static_cast<int>(letterbox.content.width), static_cast<int>(letterbox.content.height)));
  // INTER_AREA is the area rule: the 2 × 2 average at exactly 2×, area
  // averaging when shrinking otherwise, its own bilinear weights when growing.
  // It writes straight into the canvas.
  cv::resize(wrap(working), content, content.size(), 0, 0, cv::INTER_AREA);

  // A byte has only 256 values, so each division is done once here instead of for every channel of
  // every pixel.
  float lut[256];
  for (int v = 0; v < 256; ++v)
    lut[v] = static_cast<float>(v) / 255.0f;
  Tensor t;
  t.shape = {1, 3, kSide, kSide};
  const std::size_t plane = std::size_t(kSide) * kSide;
  t.data.resize(plane * 3);
  // The planes lie one after another in a single allocation, so the data must not be resized while
  // these pointers are in use.
  float* r = t.data.data();
  float* g = r + plane;
  float* b = g + plane;
  for (int y = 0; y < kSide; ++y) {
    const std::uint8_t* p = canvas.ptr<std::uint8_t>(y);
    const std::size_t row = std::size_t(y) * kSide;
    for (int x = 0; x < kSide; ++x, p += 3) {
      r[row + x] = lut[p[0]];
      g[row + x] = lut[p[1]];
      b[row + x] = lut[p[2]];
    }
  }
  return t;
}

VynFaces vyn_decode_output(const std::vector<Tensor>& outputs, const VynLetterbox& letterbox,
                           ImageSize full, ImageSize working) {
  auto found = std::find_if(outputs.begin(), outputs.end(),
                            [](const Tensor& t) { return t.name == "output0"; });
  if (found == outputs.end()) throw DetectorError("extracting vyn_face_det output0");
  const Tensor& out = *found;
  if (out.shape.size() != 3 || out.shape[0] != 1 || out.shape[1] != kRows)
    throw DetectorError(fmt::format("vyn_face_det output0 has shape {}, want [1, {}, A]",
                                    shape_text(out.shape), kRows));
  checked_size(out);
  const auto n = static_cast<std::size_t>(out.shape[2]);
  // Values are stored row by row with one column per candidate: with n = 100, the score of
  // candidate 7 is at 4 × 100 + 7 = 407.
  auto at = [&](std::size_t row, std::size_t col) { return out.data[row * n + col]; };

  std::vector<Candidate> candidates;
  for (std::size_t c = 0; c < n; ++c) {
    const float score = at(4, c);
    // Written as a negation so that a NaN score is dropped too; exactly 0.5 passes.
    if (!(score >= kScoreThreshold)) continue;
    const float cx = at(0, c), cy = at(1, c), w = at(2, c), h = at(3, c);
    Candidate cand{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, score, {}};
    for (std::size_t k = 0; k < 10; ++k)
      cand.landmarks[k] = at(5 + k, c);
    candidates.push_back(cand);
  }
  // Suppression is greedy and relies on this order: a box can only be removed by one that scores
  // at least as high. The stable sort leaves ties in the model's column order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    // Compared with kept boxes only, so a box that was itself suppressed cannot remove another.
    const bool suppressed = std::any_of(
        kept.begin(), kept.end(), [&](const Candidate& k) { return iou(c, k) > kIouThreshold; });
    if (!suppressed) kept.push_back(c);
  }
  // The cap keeps the largest faces, not the most confident ones.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    return area_key(a) > area_key(b);
  });
  if (kept.size() > kMaxFaces) kept.resize(kMaxFaces);
  // Choosing by area disturbed the score order that callers are promised, so it is restored here.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  const float s = static_cast<float>(letterbox.scale);
  const float pad[2] = {static_cast<float>(letterbox.pad_x), static_cast<float>(letterbox.pad_y)};
  // One ratio per axis, since truncating the working size makes them differ slightly: 4000 × 3001
  // shrunk to 2500 × 1875 gives 1.6 and about 1.6005.
  const double k[2] = {double(full.width) / working.width, double(full.height) / working.height};
  const float ww = static_cast<float>(working.width), wh = static_cast<float>(working.height);
  auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };

  VynFaces result;
  for (const Candidate& c : kept) {
    FaceDetection face;
    std::array<float, 10> wl{};
    for (std::size_t i = 0; i < 10; ++i) {
      const std::size_t axis = i % 2;
      // Pixel centres, not corners, map between the three images.
      wl[i] = (c.landmarks[i] + 0.5f - pad[axis]) / s - 0.5f;
      // With a ratio of 2, working coordinate 10 becomes 2 × 10.5 − 0.5 = 20.5 in the photo.
      face.landmarks[i] = static_cast<float>(k[axis] * (double(wl[i]) + 0.5) - 0.5);
    }
    // Box corners are edges rather than pixel centres, so no half-pixel shift applies.
    const float x1 = (c.x1 - pad[0]) / s, y1 = (c.y1 - pad[1]) / s;
    const float x2 = (c.x2 - pad[0]) / s, y2 = (c.y2 - pad[1]) / s;
    // Fractions of the working image serve for the photo as well, so the box needs no k.
    face.x = unit(x1 / ww);
    face.y = unit(y1 / wh);
    face.w = unit((x2 - x1) / ww);
    face.h = unit((y2 - y1) / wh);
    face.score = c.score;
    result.faces.push_back(face);
    result.working_landmarks.push_back(wl);
  }
  return result;
}

OwnDetectorOutput detect_faces_vyn(const imaging::Rgb8Image& image, const RunModel& run_model,
                                   std::string_view log_name) {
  const auto start = std::chrono::steady_clock::now();
  check_rgb8_input(image);
  OwnDetectorOutput out;
  out.downscaled = vyn_working_image(image);
  // Refers either to the caller's image or into out.downscaled, which must therefore stay
  // unchanged until packing is done.
  const imaging::Rgb8Image& working = out.working_image(image);
  const ImageSize full{image.width, image.height};
  const ImageSize work{working.width, working.height};
  const VynLetterbox letterbox = vyn_letterbox(work);
  const Tensor input = vyn_pack_input(working, letterbox);
  // Covers the buffer check and the shrink as well as the packing.
  const long long pack_ms = elapsed_ms(start);

  const auto run_start = std::chrono::steady_clock::now();
  const std::vector<Tensor> outputs = run_model(input);
  const long long run_ms = elapsed_ms(run_start);

  VynFaces faces = vyn_decode_output(outputs, letterbox, full, work);
  out.faces = std::move(faces.faces);
  out.working_landmarks = std::move(faces.working_landmarks);
  log::info(kTarget, "{}: {}x{} -> {}x{} letterbox+pack={}ms ort.run={}ms faces={}", log_name,
            full.width, full.height, work.width, work.height, pack_ms, run_ms, out.faces.size());
  return out;
}

} // namespace lumora::face::local
