#pragma once
// Face alignment: a similarity transform maps a face's five landmarks onto a
// fixed template and the photo is resampled into the 112 × 112 RGB crop that
// the focus score and the recogniser read. This header holds what both
// variants share and the robust variant used with SCRFD; the plain
// least-squares variant of the own detector is in vyn_align.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::face {

class AlignError : public std::runtime_error {
public:
  explicit AlignError(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr int kAlignedSide = 112;
inline constexpr std::size_t kAlignedFaceBytes = std::size_t(kAlignedSide) * kAlignedSide * 3;

struct Landmark {
  float x = 0;
  float y = 0;
};

// Pixel coordinates in the image being aligned, in template order: eye on
// the image's left, eye on the image's right, nose tip, mouth corner on the
// left, mouth corner on the right.
using Landmarks = std::array<Landmark, 5>;

// The published five-point reference of 112 × 112 face recognisers.
inline constexpr Landmarks kFaceTemplate = {{{38.2946f, 51.6963f},
                                             {73.5318f, 51.5014f},
                                             {56.0252f, 71.7366f},
                                             {41.5493f, 92.3655f},
                                             {70.7299f, 92.2041f}}};
// The template's centroid, taken in 64-bit floats.
inline constexpr double kTemplateCentroidX = 56.02615966796875;
inline constexpr double kTemplateCentroidY = 71.90078125;

// Throws "source buffer {} bytes is too small for {}×{} RGB" unless width and
// height are at least 1 and the buffer holds width × height packed RGB pixels.
void check_rgb_source(std::span<const std::uint8_t> image, std::uint32_t width,
                      std::uint32_t height);

// Image to template coordinates: [[a, −b, tx], [b, a, ty]], in 32-bit floats.
struct SimilarityF {
  float a = 1;
  float b = 0;
  float tx = 0;
  float ty = 0;
};

struct RobustFit {
  SimilarityF transform;
  std::vector<int> used; // the landmark indices the final fit rests on, ascending
};

// The largest set of landmarks that one pair's exact similarity maps within
// 3 pixels of their template points (all five when no pair is usable), then
// the least-squares similarity over them. Throws "similarity refit on inliers
// failed" when the chosen landmarks (nearly) coincide.
RobustFit fit_similarity_robust(const Landmarks& landmarks);

// The crop through the exact inverse of the transform in 32-bit floats;
// throws "similarity transform is singular" when a² + b² is (nearly) zero.
std::vector<std::uint8_t> warp_face_float(std::span<const std::uint8_t> image, std::uint32_t width,
                                          std::uint32_t height, const SimilarityF& transform);

// fit_similarity_robust then warp_face_float: 37,632 bytes, 112 rows of 112
// RGB pixels, or an AlignError.
std::vector<std::uint8_t> align_face_robust(std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height,
                                            const Landmarks& landmarks);

} // namespace lumora::face
