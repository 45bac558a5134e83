#pragma once
// The kit-colour rules: the skin test, the colour distance and the distance to
// a learned kit cluster. Standard headers only, so that a program which links
// nothing of the application can include them and apply the same rules.
#include <cmath>
#include <cstdint>

namespace lumora::face {

// A pixel of the warm, moderately saturated tones of skin.
inline bool is_skin_tone(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return g < r && b < g && r - b >= 16 && r > 80 && r - b <= 59;
}

// One learned kit colour of a team: the centre, packed 0xRRGGBB, and how many
// samples were merged into it.
struct KitCluster {
  std::uint32_t rgb = 0;
  std::int64_t count = 0;
};

// Weighted RGB distance of two packed colours (red and blue weighted by the
// mean red), in unsigned 32-bit arithmetic as the stored thresholds assume.
inline float color_distance(std::uint32_t c1, std::uint32_t c2) {
  const std::uint32_t r1 = (c1 >> 16) & 255, g1 = (c1 >> 8) & 255, b1 = c1 & 255;
  const std::uint32_t r2 = (c2 >> 16) & 255, g2 = (c2 >> 8) & 255, b2 = c2 & 255;
  const std::uint32_t rmean = (r1 + r2) >> 1;
  // Differences wrap, but their squares come out right modulo 2^32.
  const std::uint32_t dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  const std::uint32_t sum =
      ((dr * dr * (rmean + 512)) >> 8) + 4 * dg * dg + ((db * db * (767 - rmean)) >> 8);
  return std::sqrt(static_cast<float>(sum));
}

// A cluster built from fewer than 20 samples counts as up to 100 farther away.
inline float kit_distance(std::uint32_t color, const KitCluster& cluster) {
  const float penalty = cluster.count >= 20
                            ? 0.0f
                            : 5.0f * static_cast<float>(20.0 - static_cast<double>(cluster.count));
  return color_distance(color, cluster.rgb) + penalty;
}

} // namespace lumora::face
