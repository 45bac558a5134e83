#pragma once
// Kit colours learned from identified faces: the chest region below a face,
// one stored sample per face, and a team's recent samples condensed into at
// most four clusters. The rules themselves are in face/color_rules.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "face/color_rules.hpp"
#include "imaging/decode.hpp"

namespace lumora::face {

inline constexpr std::size_t kMaxKitClusters = 4;
// Colours at most this far from a cluster's centre join it.
inline constexpr float kKitMergeDistance = 80.0f;

// Category id -> its clusters, most samples first.
using KitClusterMap = std::map<std::int64_t, std::vector<KitCluster>>;

// Twice the face's width wide (half a width left of the face, one to its
// right) and three face heights tall from the chin, cut at the image's edges.
// The box is in fractions of the image; none when nothing of it is left.
std::optional<imaging::Rgb8Image> chest_crop(const imaging::Rgb8Image& image, float x, float y,
                                             float w, float h);

// Greedy clustering of (colour, sample count) pairs, largest counts first;
// pairs counting below 1 are skipped. At most four clusters, most samples first.
std::vector<KitCluster>
cluster_kit_colors(std::vector<std::pair<std::uint32_t, std::int64_t>> pairs);

// The clusters of each category from its samples of the last year, near-white
// colours left out. Only categories with a usable sample appear; no ids, no query.
KitClusterMap kit_color_clusters(db::Connection& conn,
                                 const std::vector<std::int64_t>& category_ids);

// Source "auto_approved" (detection job) or "confirmed" (review).
void insert_color_sample(db::Connection& conn, std::int64_t category_id, std::uint32_t color_rgb,
                         std::optional<std::int64_t> face_detection_id, std::string_view source);

} // namespace lumora::face
