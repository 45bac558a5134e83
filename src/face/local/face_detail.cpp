/*
 * Maps a face into template coordinates by its landmarks, samples a small grey grid there and
 * relates the grid's Laplacian variance to its plain variance. The fit runs from image to
 * template, so each sample point of the grid is taken back through the inverse before the photo is
 * read. Sampling must be complete before either statistic is computed, as both read the same grid.
 */
#include "face/local/face_detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "face/local/vyn_align.hpp"

namespace lumora::face {
namespace {

constexpr int kSide = 48;
constexpr double kX0 = 18, kY0 = 30, kSpan = 76; // template pixels
constexpr int kMaxSamples = 16;                  // per side of one output pixel

// Image to template: [[a, −b, tx], [b, a, ty]].
std::array<double, 4> fit_of(const Landmarks& landmarks, LandmarkFit fit) {
  if (fit == LandmarkFit::Robust) {
    const SimilarityF t = fit_similarity_robust(landmarks).transform;
    return {t.a, t.b, t.tx, t.ty};
  }
  const Similarity t = estimate_similarity(landmarks);
  return {t.a, t.b, t.tx, t.ty};
}

} // namespace

double face_detail_score(std::span<const std::uint8_t> image, std::uint32_t width,
                         std::uint32_t height, const Landmarks& landmarks, LandmarkFit fit) {
  check_rgb_source(image, width, height);
  const auto [a, b, tx, ty] = fit_of(landmarks, fit);
  const double det = a * a + b * b;
  // The negated comparison also catches a NaN determinant, which a plain det <= 1e-12 test would
  // let through. The inverse mapping below divides by det, so a zero scale must not get past this
  // line.
  if (!(det > 1e-12) || !std::isfinite(det)) throw AlignError("similarity transform is singular");

  // One output pixel spans this many image pixels; enough samples per side
  // that detail finer than an output pixel is averaged away, not aliased in.
  const double step = kSpan / kSide;
  const double image_step = step / std::sqrt(det);
  // √det is the fit's scale from image to template. At a scale of 0.5 one output pixel covers
  // 1.583 / 0.5 ≈ 3.17 image pixels, so k is 4 and 16 points are averaged.
  const int k = std::clamp(static_cast<int>(std::ceil(image_step)), 2, kMaxSamples);

  const auto grey_at = [&](double x, double y) {
    x = std::clamp(x, 0.0, double(width - 1));
    y = std::clamp(y, 0.0, double(height - 1));
    const auto x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);
    const std::uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = x - x0, fy = y - y0;
    const auto grey = [&](std::uint32_t px, std::uint32_t py) {
      const std::uint8_t* p = image.data() + (std::size_t(py) * width + px) * 3;
      return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    return (grey(x0, y0) * (1 - fx) + grey(x1, y0) * fx) * (1 - fy) +
           (grey(x0, y1) * (1 - fx) + grey(x1, y1) * fx) * fy;
  };

  std::vector<double> g(std::size_t(kSide) * kSide);
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      double sum = 0;
      for (int si = 0; si < k; ++si) {
        const double v = kY0 + (i + (si + 0.5) / k) * step - ty;
        for (int sj = 0; sj < k; ++sj) {
          const double u = kX0 + (j + (sj + 0.5) / k) * step - tx;
          sum += grey_at((a * u + b * v) / det, (a * v - b * u) / det);
        }
      }
      g[std::size_t(i) * kSide + j] = sum / (k * k);
    }
  }

  double mean = 0;
  for (double v : g)
    mean += v;
  mean /= double(g.size());
  double variance = 0;
  for (double v : g)
    variance += (v - mean) * (v - mean);
  variance /= double(g.size());

  double sum = 0, sum_sq = 0;
  // The outermost ring is skipped because its pixels lack a neighbour, which leaves 46 × 46 = 2116
  // values.
  for (int i = 1; i < kSide - 1; ++i) {
    for (int j = 1; j < kSide - 1; ++j) {
      const double* p = &g[std::size_t(i) * kSide + j];
      const double l = p[-kSide] + p[kSide] + p[-1] + p[1] - 4 * p[0];
      sum += l;
      sum_sq += l * l;
    }
  }
  constexpr double count = double(kSide - 2) * (kSide - 2);
  const double lap_mean = sum / count;
  const double lap_variance = std::max(sum_sq / count - lap_mean * lap_mean, 0.0);
  // Doubling the contrast multiplies both variances by 4, so their ratio barely moves; the added 1
  // also keeps a flat grid from dividing by zero.
  return 1000.0 * lap_variance / (variance + 1.0);
}

} // namespace lumora::face
