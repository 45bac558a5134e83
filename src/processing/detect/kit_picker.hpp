#pragma once
// Naming one person from the shirt colour around them, among candidates whose
// teams have learned kit colours. Header-only over the shared colour rules, so
// that the evaluation tool is built with it and links nothing of the
// application; the detection job does not use it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "face/color_rules.hpp"
#include "imaging/decode.hpp"

namespace lumora::processing::detect {

// x, y the top-left corner; all four fractions of the image width and height.
struct NormBox {
  double x = 0, y = 0, w = 0, h = 0;
};

using SubjectTeams = std::unordered_map<std::int64_t, std::int64_t>;
using TeamClusters = std::unordered_map<std::int64_t, std::vector<face::KitCluster>>;

inline constexpr float kKitPickMaxDistance = 120.0f;
inline constexpr float kKitPickSureDistance = 0.5f;
inline constexpr float kKitPickLead = 30.0f;
inline constexpr float kKitPickRatio = 1.6f;

namespace kit_picker_detail {

// Truncation toward zero that saturates, as a float-to-unsigned cast should:
// NaN and negatives give 0.
inline std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

} // namespace kit_picker_detail

// The subject whose team's kit is nearest the dominant colour of the box
// widened by half its size on every side, when it is near enough and clearly
// nearer than the next candidate; none otherwise.
inline std::optional<std::int64_t> pick_by_kit_color(const imaging::Rgb8Image& image,
                                                     const std::vector<std::int64_t>& candidates,
                                                     const SubjectTeams& subject_team,
                                                     const TeamClusters& team_clusters,
                                                     NormBox box) {
  using kit_picker_detail::to_u32;
  const double width = image.width, height = image.height;
  // fmax and fmin drop a NaN side, so a NaN box edge lands on the image edge.
  const std::uint32_t x0 = to_u32(std::fmax(box.x - box.w / 2, 0.0) * width);
  const std::uint32_t y0 = to_u32(std::fmax(box.y - box.h / 2, 0.0) * height);
  const std::uint32_t x1 = to_u32(std::fmin(box.x + box.w + box.w / 2, 1.0) * width);
  const std::uint32_t y1 = to_u32(std::fmin(box.y + box.h + box.h / 2, 1.0) * height);
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;

  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  const std::optional<std::uint32_t> shirt = face::dominant_kit_color(
      image.pixels.data() + static_cast<std::size_t>(y0) * stride + std::size_t{x0} * 3, x1 - x0,
      y1 - y0, stride);
  if (!shirt) return std::nullopt;

  std::optional<std::int64_t> best_id;
  std::optional<float> best, second;
  for (const std::int64_t id : candidates) {
    const auto team = subject_team.find(id);
    if (team == subject_team.end()) continue;
    const auto clusters = team_clusters.find(team->second);
    if (clusters == team_clusters.end() || clusters->second.empty()) continue;
    float d = face::kit_distance(*shirt, clusters->second.front());
    for (const face::KitCluster& c : clusters->second)
      d = std::fmin(d, face::kit_distance(*shirt, c));
    if (!best) {
      best = d, best_id = id;
    } else if (d < *best) {
      second = best;
      best = d, best_id = id;
    } else if (!second || d < *second) {
      second = d; // an equal distance lands here, so a tie never picks
    }
  }
  if (!best || !second || !(*best <= kKitPickMaxDistance)) return std::nullopt;
  const float lead = *second - *best;
  const float ratio = *second / *best;
  if (*best <= kKitPickSureDistance || lead >= kKitPickLead || ratio >= kKitPickRatio)
    return best_id;
  return std::nullopt;
}

} // namespace lumora::processing::detect
