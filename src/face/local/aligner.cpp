/*
 * Aligns a face by finding the rotation, uniform scale and shift that take its five landmarks onto
 * a fixed template, then resampling the image through the inverse. The fit tries every pair of
 * landmarks, keeps the largest set that agrees with one pair's transform, and refits on that set,
 * so a misplaced landmark needn't skew the result. Transforms run from source to aligned
 * coordinates throughout. Unusable buffers, fits and transforms are reported by throwing
 * AlignError.
 */
#include "face/local/aligner.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace lumora::face {

namespace {

constexpr const char* kRefitFailed = "similarity refit on inliers failed";
constexpr const char* kSingular = "similarity transform is singular";

// total is kept beside the transform because it is the fit's divisor: callers must check it before
// trusting the transform, as coinciding points make it zero.
struct PointFit {
  SimilarityF transform;
  float total = 0; // Σ |landmark − landmark mean|²
};

// Least squares over the chosen points, centred on their own means.
PointFit fit_points(const Landmarks& landmarks, std::span<const int> indices) {
  const float n = float(indices.size());
  float mx = 0, my = 0, tmx = 0, tmy = 0;
  for (int k : indices) {
    mx += landmarks[k].x;
    my += landmarks[k].y;
    tmx += kFaceTemplate[k].x;
    tmy += kFaceTemplate[k].y;
  }
  mx /= n;
  my /= n;
  tmx /= n;
  tmy /= n;
  float total = 0, dot = 0, cross = 0;
  for (int k : indices) {
    const float dx = landmarks[k].x - mx, dy = landmarks[k].y - my;
    const float ex = kFaceTemplate[k].x - tmx, ey = kFaceTemplate[k].y - tmy;
    total += dx * dx + dy * dy;
    // dot gathers the part of the template offsets along the landmark offsets, cross the part at
    // right angles. Offsets (1, 0) and (-1, 0) matched to (0, 2) and (0, -2) give total 2, dot 0
    // and cross 4, so a = 0 and b = 2: a quarter turn at double size.
    dot += dx * ex + dy * ey;
    cross += dx * ey - dy * ex;
  }
  PointFit fit;
  fit.total = total;
  fit.transform.a = dot / total;
  fit.transform.b = cross / total;
  // The shift is chosen so that the landmarks' mean lands exactly on the template's mean.
  fit.transform.tx = tmx - (fit.transform.a * mx - fit.transform.b * my);
  fit.transform.ty = tmy - (fit.transform.b * mx + fit.transform.a * my);
  return fit;
}

// All ten pairs of the five landmarks. Their order matters on ties, where the earlier pair wins.
constexpr std::array<std::pair<int, int>, 10> kPairs = {
    {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}};

std::vector<int> inliers_of(const Landmarks& landmarks, const SimilarityF& t) {
  std::vector<int> inliers;
  for (int k = 0; k < 5; ++k) {
    const float x = t.a * landmarks[k].x - t.b * landmarks[k].y + t.tx;
    const float y = t.b * landmarks[k].x + t.a * landmarks[k].y + t.ty;
    const float dx = x - kFaceTemplate[k].x, dy = y - kFaceTemplate[k].y;
    // The limit is squared: a landmark may land up to 3 aligned pixels from its template point. A
    // NaN distance fails the test, so such a point is no inlier.
    if (dx * dx + dy * dy <= 9.0f) inliers.push_back(k);
  }
  return inliers;
}

} // namespace

// For 10 × 10 pixels, 300 bytes pass, while 299 give 99 whole pixels and 9 full rows, which
// throws.
void check_rgb_source(std::span<const std::uint8_t> image, std::uint32_t width,
                      std::uint32_t height) {
  // Divided, not multiplied: width × height × 3 can overflow even 64 bits.
  if (width < 1 || height < 1 || image.size() / 3 / width < height)
    throw AlignError(fmt::format("source buffer {} bytes is too small for {}×{} RGB", image.size(),
                                 width, height));
}

RobustFit fit_similarity_robust(const Landmarks& landmarks) {
  std::vector<int> best;
  for (const auto& [i, k] : kPairs) {
    const int pair[2] = {i, k};
    const PointFit fit = fit_points(landmarks, pair);
    // Two landmarks at the same spot define neither scale nor rotation, so the pair is skipped.
    if (fit.total < 1e-9f) continue;
    std::vector<int> inliers = inliers_of(landmarks, fit.transform);
    if (inliers.size() > best.size()) best = std::move(inliers);
  }
  RobustFit result;
  // When no pair gathers two inliers, all five points are used. The chosen points aren't tested
  // again after the refit, so used lists what the transform was built from.
  result.used = best.size() >= 2 ? std::move(best) : std::vector<int>{0, 1, 2, 3, 4};
  const PointFit fit = fit_points(landmarks, result.used);
  // A non-finite landmark poisons the sums; that is a failed fit, not a transform.
  if (fit.total < 1e-9f || !std::isfinite(fit.total) || !std::isfinite(fit.transform.a) ||
      !std::isfinite(fit.transform.b) || !std::isfinite(fit.transform.tx) ||
      !std::isfinite(fit.transform.ty))
    throw AlignError(kRefitFailed);
  result.transform = fit.transform;
  return result;
}

std::vector<std::uint8_t> warp_face_float(std::span<const std::uint8_t> image, std::uint32_t width,
                                          std::uint32_t height, const SimilarityF& t) {
  check_rgb_source(image, width, height);
  const float a = t.a, b = t.b;
  // This is the square of the scale, and the inverse mapping divides by it.
  const float det = a * a + b * b;
  if (!(std::fabs(det) >= 1e-9f) || !std::isfinite(det) || !std::isfinite(t.tx) ||
      !std::isfinite(t.ty))
    throw AlignError(kSingular);

  std::vector<std::uint8_t> out(kAlignedFaceBytes, 0);
  const float fw = float(width), fh = float(height);
  for (int i = 0; i < kAlignedSide; ++i) {
    for (int j = 0; j < kAlignedSide; ++j) {
      // Maps each output pixel back to a source position, so the output has no holes. With a =
      // 0.5, b = 0 and no shift, output column 10, row 20 reads from column 20, row 40.
      const float x = (a * (float(j) - t.tx) + b * (float(i) - t.ty)) / det;
      const float y = (a * (float(i) - t.ty) - b * (float(j) - t.tx)) / det;
      const float xf = std::floor(x), yf = std::floor(y);
      // Compared as floats first so that far-off (or NaN) positions never reach an integer.
      if (!(xf >= -1.0f && xf < fw && yf >= -1.0f && yf < fh)) continue;
      const std::int64_t x0 = std::int64_t(xf), y0 = std::int64_t(yf);
      const float u = x - xf, v = y - yf;
      // Bilinear weights that sum to 1: u = 0.25 and v = 0.5 give 0.375, 0.125, 0.375 and 0.125.
      const float w[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
      const std::int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1};
      const std::int64_t ys[4] = {y0, y0, y0 + 1, y0 + 1};
      std::uint8_t* dst = &out[(std::size_t(i) * kAlignedSide + j) * 3];
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int n = 0; n < 4; ++n) {
          // Neighbours outside the image add nothing and the other weights aren't rescaled, so the
          // face fades to black across the border. The test must precede the casts, as a negative
          // index would become huge.
          if (xs[n] < 0 || ys[n] < 0 || xs[n] >= std::int64_t(width) ||
              ys[n] >= std::int64_t(height))
            continue;
          sum += w[n] * float(image[(std::size_t(ys[n]) * width + std::size_t(xs[n])) * 3 + c]);
        }
        // The cast drops the fraction instead of rounding: 127.9 becomes 127.
        dst[c] = std::uint8_t(std::clamp(sum, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> align_face_robust(std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height,
                                            const Landmarks& landmarks) {
  // Checked before the fit, so a bad buffer is reported ahead of bad landmarks.
  check_rgb_source(image, width, height);
  return warp_face_float(image, width, height, fit_similarity_robust(landmarks).transform);
}

} // namespace lumora::face
