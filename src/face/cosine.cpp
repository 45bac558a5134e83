/*
 * Computes the dot product and both squared lengths in a single pass, then joins the partial sums
 * pairwise before dividing.
 */
#include "face/cosine.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lumora::face {

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) return 0.0f;
  const float* x = a.data();
  const float* y = b.data();
  const std::size_t n = a.size();
  // Independent chains let the additions overlap instead of waiting on each other.
  float dot[4] = {0, 0, 0, 0}, nx[4] = {0, 0, 0, 0}, ny[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      dot[k] += x[i + k] * y[i + k];
      nx[k] += x[i + k] * x[i + k];
      ny[k] += y[i + k] * y[i + k];
    }
  }
  // Takes the up to three values left after the blocks of four: for length 10, indexes 8 and 9 go
  // into the first chain.
  for (; i < n; ++i) {
    dot[0] += x[i] * y[i];
    nx[0] += x[i] * x[i];
    ny[0] += y[i] * y[i];
  }
  const float d = (dot[0] + dot[1]) + (dot[2] + dot[3]);
  const float na = std::sqrt((nx[0] + nx[1]) + (nx[2] + nx[3]));
  const float nb = std::sqrt((ny[0] + ny[1]) + (ny[2] + ny[3]));
  // The lower bound on the divisor makes an all-zero vector score 0 instead of dividing 0 by 0.
  return d / std::max(na * nb, 1e-12f);
}

} // namespace lumora::face
