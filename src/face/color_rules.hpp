#pragma once
// The kit-colour rules: the skin test, the shirt colour of a patch, the colour
// distance and the distance to a learned kit cluster. Standard headers only, so
// that a program which links nothing of the application can include them and
// apply the same rules.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace lumora::face {

// A pixel of the warm, moderately saturated tones of skin.
inline bool is_skin_tone(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return g < r && b < g && r - b >= 16 && r > 80 && r - b <= 59;
}

// The most frequent colour among the pixels that do not look like skin, over
// width × height pixels of 3 bytes (R, G, B) whose rows start row_stride bytes
// apart. Packed 0xRRGGBB, the centre of the winning 16-level bin (each channel
// level × 16 + 8); none for an empty patch or one that is all skin.
inline std::optional<std::uint32_t> dominant_kit_color(const std::uint8_t* pixels,
                                                       std::size_t width, std::size_t height,
                                                       std::size_t row_stride) {
  if (width == 0 || height == 0) return std::nullopt;
  std::array<std::uint32_t, 4096> bins{};
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* p = pixels + y * row_stride;
    for (std::size_t x = 0; x < width; ++x, p += 3) {
      if (is_skin_tone(p[0], p[1], p[2])) continue;
      std::uint32_t& c = bins[(p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4)];
      if (c != std::numeric_limits<std::uint32_t>::max()) ++c;
    }
  }
  std::size_t winner = 0;
  for (std::size_t i = 0; i < bins.size(); ++i)
    if (bins[i] >= bins[winner]) winner = i; // ties go to the higher bin
  if (bins[winner] == 0) return std::nullopt;
  const auto level = [](std::size_t l) { return static_cast<std::uint32_t>(l * 16 + 8); };
  return (level(winner >> 8) << 16) | (level((winner >> 4) & 15) << 8) | level(winner & 15);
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
