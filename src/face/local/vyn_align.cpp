/*
 * Cuts an aligned face out of an RGB image in two steps: fit the similarity that best lays the
 * five landmarks on the face template, then resample the image through its inverse. Bad input
 * surfaces as an AlignError.
 */
#include "face/local/vyn_align.hpp"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace lumora::face {

// Least-squares fit about the two centroids; a and b hold scale and rotation together. Landmarks
// spread twice as wide as the template, unrotated, give dot / s = 0.5 and b = 0. The offset then
// puts their centroid on the template's.
Similarity estimate_similarity(const Landmarks& landmarks) {
  constexpr const char* kDegenerate = "landmarks are degenerate (all five on one spot)";
  double cx = 0, cy = 0;
  for (const Landmark& p : landmarks) {
    cx += p.x;
    cy += p.y;
  }
  cx /= 5;
  cy /= 5;
  double s = 0, dot = 0, cross = 0;
  for (std::size_t k = 0; k < landmarks.size(); ++k) {
    const double dx = landmarks[k].x - cx, dy = landmarks[k].y - cy;
    const double ex = kFaceTemplate[k].x - kTemplateCentroidX;
    const double ey = kFaceTemplate[k].y - kTemplateCentroidY;
    s += dx * dx + dy * dy;
    dot += dx * ex + dy * ey;
    cross += dx * ey - dy * ex;
  }
  // Written so that a NaN spread counts as degenerate too.
  if (!(s > 1e-12)) throw AlignError(kDegenerate);
  Similarity t;
  t.a = dot / s;
  t.b = cross / s;
  if (!std::isfinite(t.a) || !std::isfinite(t.b)) throw AlignError(kDegenerate);
  t.tx = kTemplateCentroidX - (t.a * cx - t.b * cy);
  t.ty = kTemplateCentroidY - (t.b * cx + t.a * cy);
  return t;
}

std::vector<std::uint8_t> warp_face_fixed(std::span<const std::uint8_t> image, std::uint32_t width,
                                          std::uint32_t height, const std::array<double, 6>& m) {
  check_rgb_source(image, width, height);
  constexpr const char* kSingular = "similarity transform is singular";
  const double det = m[0] * m[4] - m[1] * m[3];
  if (det == 0 || !std::isfinite(det)) throw AlignError(kSingular);
  // The inverse exactly as warpAffine forms it, so that both give the same positions.
  const double d = 1.0 / det;
  double inv[6];
  inv[0] = m[4] * d;
  inv[1] = m[1] * -d;
  inv[3] = m[3] * -d;
  inv[4] = m[0] * d;
  // For scale 2 and x offset 10, inv[0] is 0.5 and inv[2] is -5, so crop x 20 reads image x 5.
  inv[2] = -inv[0] * m[2] - inv[1] * m[5];
  inv[5] = -inv[3] * m[2] - inv[4] * m[5];
  // A tiny determinant or a huge offset leaves an inverse that cannot address any pixel.
  for (double v : inv)
    if (!std::isfinite(v)) throw AlignError(kSingular);

  std::vector<std::uint8_t> out(kAlignedFaceBytes);
  // warpAffine only reads its source; the header just cannot say const.
  const cv::Mat src(int(height), int(width), CV_8UC3, const_cast<std::uint8_t*>(image.data()));
  // dst wraps out's memory with the size and type warpAffine produces, so the pixels land in out
  // directly.
  cv::Mat dst(kAlignedSide, kAlignedSide, CV_8UC3, out.data());
  const cv::Mat inverse(2, 3, CV_64F, inv);
  // WARP_INVERSE_MAP says the matrix already leads from crop to image; without it OpenCV would
  // invert it again. Crop pixels that fall outside the image turn black.
  cv::warpAffine(src, dst, inverse, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

std::vector<std::uint8_t> align_face_similarity(std::span<const std::uint8_t> image,
                                                std::uint32_t width, std::uint32_t height,
                                                const Landmarks& landmarks) {
  check_rgb_source(image, width, height);
  return warp_face_fixed(image, width, height, estimate_similarity(landmarks).matrix());
}

} // namespace lumora::face
