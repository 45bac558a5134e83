#pragma once
// The own detector's alignment: the least-squares similarity of all five
// landmarks in 64-bit floats and a fixed-point bilinear warp, the same
// arithmetic as OpenCV's warpAffine (INTER_LINEAR, black border).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "face/local/aligner.hpp"

namespace lumora::face {

// Image to template coordinates: [[a, −b, tx], [b, a, ty]].
struct Similarity {
  double a = 1;
  double b = 0;
  double tx = 0;
  double ty = 0;

  std::array<double, 6> matrix() const { return {a, -b, tx, b, a, ty}; }
};

// Throws "landmarks are degenerate (all five on one spot)" when the
// landmarks have no spread or a non-finite coefficient comes out.
Similarity estimate_similarity(const Landmarks& landmarks);

// The 112 × 112 crop through the inverse of a 2 × 3 image-to-template matrix
// (row-major m0..m5); throws "similarity transform is singular" when the
// matrix or its inverse cannot be used.
std::vector<std::uint8_t> warp_face_fixed(std::span<const std::uint8_t> image, std::uint32_t width,
                                          std::uint32_t height,
                                          const std::array<double, 6>& transform);

// Checks the buffer, then estimate_similarity and warp_face_fixed.
std::vector<std::uint8_t> align_face_similarity(std::span<const std::uint8_t> image,
                                                std::uint32_t width, std::uint32_t height,
                                                const Landmarks& landmarks);

} // namespace lumora::face
