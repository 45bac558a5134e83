/*
 * Finds faces in an RGB photo with one model run: the photo is scaled to fit a square canvas,
 * packed into colour planes, passed to the caller's model callback, and the raw heads are decoded
 * into boxes and landmarks. detect_faces_scrfd chains these steps and logs how long they take. The
 * letterbox computed first is used twice, to size the canvas content and to undo the scale after
 * decoding, so both steps must receive the same one. Model outputs of an unexpected layout end in
 * a DetectorError.
 */
#include "face/local/detector.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "imaging/resize.hpp"
#include "logging/log.hpp"

namespace lumora::face::local {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::face::local::detector";
constexpr float kScoreThreshold = 0.4f;
constexpr float kIouThreshold = 0.4f;
// The order matters: entry b is paired with the b-th largest row count. With two anchors per cell
// that is 2 × 80² = 12,800 rows for stride 8, 2 × 40² = 3,200 for 16 and 2 × 20² = 800 for 32.
constexpr std::array<std::uint32_t, 3> kStrides = {8, 16, 32};

// The steady clock keeps durations right when the system time is changed; the cast truncates, so
// 1.9 ms is logged as 1.
long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

enum class Head { Score, Box, Keypoints };

// Borrowed pointers into the caller's outputs; null marks a head not found in the bucket.
struct HeadSet {
  const Tensor* score = nullptr;
  const Tensor* box = nullptr;
  const Tensor* kps = nullptr;
};

// A box as top-left corner and size, and landmarks as alternating x and y, in canvas pixels until
// the final mapping.
struct Candidate {
  float x, y, w, h;
  std::array<float, 10> landmarks;
  float score;
};

// Decoded edges can be crossed, giving a negative width or height; such a box counts as empty.
float area(const Candidate& c) { return std::max(c.w, 0.0f) * std::max(c.h, 0.0f); }

// Intersection over union, strictly above the threshold. Two 10 × 10 boxes shifted by 5 share 50
// of 150 (0.33) and both stay; shifted by 4 they share 60 of 140 (0.43) and the weaker goes.
// Testing the union first avoids 0 / 0 for two empty boxes.
bool overlaps_too_much(const Candidate& a, const Candidate& b) {
  const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  const float inter = iw * ih;
  const float uni = area(a) + area(b) - inter;
  return uni > 0.0f && inter / uni > kIouThreshold;
}

} // namespace

// Both sides must be non-zero, as they are divisors. A 1280 × 960 image gives scale 0.5 and
// content 640 × 480.
ScrfdLetterbox scrfd_letterbox(ImageSize image) {
  constexpr float side = static_cast<float>(kScrfdInputSide);
  ScrfdLetterbox lb;
  lb.scale =
      std::min(side / static_cast<float>(image.width), side / static_cast<float>(image.height));
  // The products stay in 32-bit floats: 1.28f × 500 is 640 there, 639.99998 in doubles.
  auto fit = [&](std::uint32_t s) {
    // The cast truncates, so a very thin image could lose a side: 6400 × 5 has scale 0.1, and 0.5
    // becomes 0 before the clamp raises it to 1.
    const float v = lb.scale * static_cast<float>(s);
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(v), 1, kScrfdInputSide);
  };
  lb.content = {fit(image.width), fit(image.height)};
  return lb;
}

imaging::Rgb8Image scrfd_canvas(const imaging::Rgb8Image& image, const ScrfdLetterbox& letterbox) {
  const auto start = std::chrono::steady_clock::now();
  const imaging::Rgb8Image content = imaging::resample_rgb8(
      image, letterbox.content.width, letterbox.content.height, imaging::ResizeFilter::Bilinear);
  const long long resize_ms = elapsed_ms(start);
  const auto compose_start = std::chrono::steady_clock::now();
  // The vector is value-initialised to zeros, which makes the area outside the content black
  // without a fill.
  imaging::Rgb8Image canvas{
      kScrfdInputSide, kScrfdInputSide,
      std::vector<std::uint8_t>(std::size_t(kScrfdInputSide) * kScrfdInputSide * 3)};
  const std::size_t row = std::size_t(content.width) * 3;
  // Rows are copied one at a time because the canvas row is always 1,920 bytes while a content row
  // may be shorter. The clamp in scrfd_letterbox keeps the content inside the canvas.
  for (std::uint32_t y = 0; y < content.height; ++y)
    std::memcpy(canvas.pixels.data() + std::size_t(y) * kScrfdInputSide * 3,
                content.pixels.data() + y * row, row);
  log::info(kTarget, "letterbox-inner: src={}x{} dst={}x{} resize={}ms compose={}ms", image.width,
            image.height, content.width, content.height, resize_ms, elapsed_ms(compose_start));
  return canvas;
}

Tensor scrfd_pack_input(const imaging::Rgb8Image& canvas) {
  // A byte has 256 possible values, so the scaling is computed once for each; 0 maps to
  // -0.99609375 and 255 to 0.99609375.
  float lut[256];
  for (int v = 0; v < 256; ++v)
    lut[v] = (static_cast<float>(v) - 127.5f) / 128.0f;
  const std::size_t plane = std::size_t(canvas.width) * canvas.height;
  Tensor t;
  t.shape = {1, 3, canvas.height, canvas.width};
  t.data.resize(plane * 3);
  const std::uint8_t* p = canvas.pixels.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3) {
    t.data[i] = lut[p[0]];
    t.data[plane + i] = lut[p[1]];
    t.data[2 * plane + i] = lut[p[2]];
  }
  return t;
}

std::vector<FaceDetection> scrfd_decode_outputs(const std::vector<Tensor>& outputs,
                                                const ScrfdLetterbox& letterbox, ImageSize image) {
  // Points into outputs, which therefore has to outlive the decoding; rows is the number of
  // anchors the tensor covers.
  struct Classified {
    const Tensor* tensor;
    Head head;
    std::size_t rows;
  };
  std::vector<Classified> heads;
  std::vector<std::size_t> counts;
  for (const Tensor& t : outputs) {
    const std::int64_t last = t.shape.empty() ? 0 : t.shape.back();
    Head head;
    std::size_t per_row;
    // A tensor without a shape also lands here, its last dimension having been read as 0, and is
    // treated as one score per row.
    if (last == 0 || last == 1) {
      head = Head::Score, per_row = 1;
    } else if (last == 4) {
      head = Head::Box, per_row = 4;
    } else if (last == 10) {
      head = Head::Keypoints, per_row = 10;
    } else {
      throw DetectorError(fmt::format("output {} unexpected last-dim {} (shape {})", t.name, last,
                                      shape_text(t.shape)));
    }
    const std::size_t rows = checked_size(t) / per_row;
    heads.push_back({&t, head, rows});
    if (std::find(counts.begin(), counts.end(), rows) == counts.end()) counts.push_back(rows);
  }
  // Heads are matched to strides by size, not by name or output order: the finest grid has the
  // most rows, so descending order lines up with kStrides.
  std::sort(counts.begin(), counts.end(), std::greater<>());
  if (counts.size() != kStrides.size())
    throw DetectorError(
        fmt::format("expected 3 distinct stride bucket sizes, got [{}]", fmt::join(counts, ", ")));

  std::vector<Candidate> candidates;
  for (std::size_t b = 0; b < kStrides.size(); ++b) {
    const std::size_t rows = counts[b];
    HeadSet set;
    for (const Classified& c : heads) {
      if (c.rows != rows) continue;
      (c.head == Head::Score ? set.score : c.head == Head::Box ? set.box : set.kps) = c.tensor;
    }
    if (!set.score) throw DetectorError(fmt::format("stride bucket {}: missing score head", rows));
    if (!set.box) throw DetectorError(fmt::format("stride bucket {}: missing bbox head", rows));
    if (!set.kps) throw DetectorError(fmt::format("stride bucket {}: missing kps head", rows));
    const std::uint32_t stride = kStrides[b];
    const std::uint32_t grid = kScrfdInputSide / stride;
    // Any other count would put anchors off the grid the model was built on.
    if (rows != 2 * std::size_t(grid) * grid)
      throw DetectorError(fmt::format("stride bucket {}: want {} rows for stride {}", rows,
                                      2 * std::size_t(grid) * grid, stride));
    const float st = static_cast<float>(stride);
    const float* score = set.score->data.data();
    const float* box = set.box->data.data();
    const float* kps = set.kps->data.data();
    for (std::size_t a = 0; a < rows; ++a) {
      // Written as a negated comparison so that a NaN score is dropped too; one let through would
      // break the ordering the sort below relies on.
      if (!(score[a] >= kScoreThreshold)) continue;
      const std::size_t loc = a / 2;
      const float cx = static_cast<float>(loc % grid) * st;
      const float cy = static_cast<float>(loc / grid) * st;
      // Distances from the centre to the left, top, right and bottom edges, in strides. From (8,
      // 8) at stride 8, distances 1, 1, 2, 3 give corners (0, 0) and (24, 32).
      const float* d = box + a * 4;
      const float x1 = cx - d[0] * st, y1 = cy - d[1] * st;
      const float x2 = cx + d[2] * st, y2 = cy + d[3] * st;
      Candidate c{x1, y1, x2 - x1, y2 - y1, {}, score[a]};
      for (std::size_t k = 0; k < 10; ++k)
        c.landmarks[k] = (k % 2 == 0 ? cx : cy) + kps[a * 10 + k] * st;
      candidates.push_back(c);
    }
  }
  // Suppression below needs the best score first. Being stable, the sort leaves equal scores in
  // decoding order, finer strides first, so results are repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    // Candidates come best first, so stopping here drops the lowest-scoring ones and bounds the
    // comparisons per candidate.
    if (kept.size() == kMaxFaces) break;
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const Candidate& k) { return overlaps_too_much(c, k); }))
      kept.push_back(c);
  }

  // The content sits at the canvas origin, so dividing by the scale is enough and no offset is
  // subtracted. At scale 0.5, canvas x 320 is image x 640, or 0.5 of a 1280-wide image.
  const float s = letterbox.scale;
  const float iw = static_cast<float>(image.width), ih = static_cast<float>(image.height);
  auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  std::vector<FaceDetection> faces;
  for (const Candidate& c : kept) {
    FaceDetection f;
    // Landmarks stay in image pixels and are not clamped, so they may lie outside the image; the
    // box fields become fractions.
    for (std::size_t k = 0; k < 10; ++k)
      f.landmarks[k] = c.landmarks[k] / s;
    f.x = unit(c.x / s / iw);
    f.y = unit(c.y / s / ih);
    f.w = unit(c.w / s / iw);
    f.h = unit(c.h / s / ih);
    f.score = c.score;
    faces.push_back(f);
  }
  return faces;
}

std::vector<FaceDetection> detect_faces_scrfd(const imaging::Rgb8Image& image,
                                              const RunModel& run_model) {
  const auto start = std::chrono::steady_clock::now();
  check_rgb8_input(image);
  const ImageSize size{image.width, image.height};
  const ScrfdLetterbox letterbox = scrfd_letterbox(size);
  const imaging::Rgb8Image canvas = scrfd_canvas(image, letterbox);
  const long long letterbox_ms = elapsed_ms(start);

  const auto pack_start = std::chrono::steady_clock::now();
  const Tensor input = scrfd_pack_input(canvas);
  const long long pack_ms = elapsed_ms(pack_start);

  const auto run_start = std::chrono::steady_clock::now();
  const std::vector<Tensor> outputs = run_model(input);
  const long long run_ms = elapsed_ms(run_start);

  const auto post_start = std::chrono::steady_clock::now();
  std::vector<FaceDetection> faces = scrfd_decode_outputs(outputs, letterbox, size);
  log::info(kTarget, "scrfd: letterbox={}ms pack={}ms ort.run={}ms post={}ms", letterbox_ms,
            pack_ms, run_ms, elapsed_ms(post_start));
  return faces;
}

} // namespace lumora::face::local
