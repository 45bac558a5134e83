/*
 * Turns a face box into a chest crop and a category's stored colour samples into a few kit
 * clusters. The database counts identical colours first, so clustering works on distinct colours
 * with counts rather than on single samples. Colours are packed as 0xRRGGBB at every boundary,
 * while cluster centres stay floating point until the end, so repeated merging doesn't add up
 * rounding errors. Rows written by insert_color_sample are what kit_color_clusters later reads
 * back.
 */
#include "face/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "db/query.hpp"

namespace lumora::face {
namespace {

// The brightness limit applies to the sum of the three channels: 255 + 255 + 190 = 700 still
// counts, while a grey of 240 sums to 720 and is left out.
constexpr std::string_view kClusterSamples =
    "SELECT category_id, color_rgb, COUNT(*) AS sample_count FROM category_color_samples "
    "WHERE sampled_at >= datetime('now', '-365 days') AND source IN ('auto_approved', "
    "'confirmed') AND category_id IN ({0}) AND ((color_rgb / 65536) + ((color_rgb / 256) % "
    "256) + (color_rgb % 256)) <= 700 GROUP BY category_id, color_rgb ORDER BY category_id, "
    "sample_count DESC";

struct Centre {
  std::array<float, 3> c;
  std::int64_t count;
};

std::uint32_t channel(float v) {
  // NaN lands on 0 like a value below the range.
  float r = std::round(v);
  // The range is tested before the cast because converting an out-of-range float to an unsigned
  // integer is undefined. 254.6 rounds to 255, and -3 gives 0.
  return r >= 255.0f ? 255u : r > 0.0f ? static_cast<std::uint32_t>(r) : 0u;
}

std::uint32_t pack(const std::array<float, 3>& c) {
  return (channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]);
}

} // namespace

std::optional<imaging::Rgb8Image> chest_crop(const imaging::Rgb8Image& image, float x, float y,
                                             float w, float h) {
  const float iw = static_cast<float>(image.width), ih = static_cast<float>(image.height);
  // The row copy below reads through raw pointers without checks, so a buffer shorter than its
  // stated size must stop here.
  if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3)
    return std::nullopt;
  // x and y are the box's top left corner. In a 1000 × 1000 image, a box at (0.4, 0.2) sized 0.1 ×
  // 0.1 gives columns 350 to 550 and rows 300 to 600.
  const float fx = x * iw, fy = y * ih, fw = w * iw, fh = h * ih;
  const float left = std::max(fx - 0.5f * fw, 0.0f);
  const float right = std::min(fx + 1.5f * fw, iw);
  const float top = std::max(fy + fh, 0.0f);
  const float bottom = std::min(fy + 4.0f * fh, ih);
  // Written so that a NaN anywhere in the box fails the test and gives none.
  if (!(right - left >= 1.0f) || !(bottom - top >= 1.0f)) return std::nullopt;
  const auto x0 = static_cast<std::uint32_t>(left), y0 = static_cast<std::uint32_t>(top);
  // The size is cut to whole pixels separately from the start: edges 10.7 and 20.9 give start 10
  // and width 10. The second bound keeps start plus width inside the image.
  const auto cw = std::min(static_cast<std::uint32_t>(right - left), image.width - x0);
  const auto ch = std::min(static_cast<std::uint32_t>(bottom - top), image.height - y0);
  if (cw == 0 || ch == 0) return std::nullopt;
  imaging::Rgb8Image crop;
  crop.width = cw;
  crop.height = ch;
  crop.pixels.reserve(static_cast<std::size_t>(cw) * ch * 3);
  for (std::uint32_t row = y0; row < y0 + ch; ++row) {
    const auto* p = image.pixels.data() + (static_cast<std::size_t>(row) * image.width + x0) * 3;
    crop.pixels.insert(crop.pixels.end(), p, p + static_cast<std::size_t>(cw) * 3);
  }
  return crop;
}

std::vector<KitCluster>
cluster_kit_colors(std::vector<std::pair<std::uint32_t, std::int64_t>> pairs) {
  // The largest counts come first because they seed the clusters that later colours join.
  // Stability keeps equal counts in the caller's order, so the same input gives the same clusters.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<Centre> clusters;
  for (const auto& [rgb, count] : pairs) {
    if (count < 1) continue;
    const std::array<float, 3> colour = {static_cast<float>((rgb >> 16) & 255),
                                         static_cast<float>((rgb >> 8) & 255),
                                         static_cast<float>(rgb & 255)};
    if (clusters.empty()) {
      clusters.push_back({colour, count});
      continue;
    }
    std::size_t nearest = 0;
    float best = 0;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      float d = color_distance(rgb & 0xFFFFFF, pack(clusters[i].c));
      if (i == 0 || d < best) {
        best = d;
        nearest = i;
      }
    }
    // Once the cluster limit is reached, even a distant colour joins its nearest cluster, so no
    // sample is dropped.
    if (best <= kKitMergeDistance || clusters.size() >= kMaxKitClusters) {
      Centre& c = clusters[nearest];
      // The centre moves as a count-weighted mean: a channel at 100 from 30 samples, joined by 140
      // from 10, becomes 110.
      const float cc = static_cast<float>(c.count), pc = static_cast<float>(count);
      for (std::size_t k = 0; k < 3; ++k)
        c.c[k] = (c.c[k] * cc + colour[k] * pc) / (cc + pc);
      c.count += count;
    } else {
      clusters.push_back({colour, count});
    }
  }
  // Merging can upset the initial order: with clusters of 10 and 9, a colour counting 5 that joins
  // the second makes it 14, which must now come first.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const Centre& a, const Centre& b) { return a.count > b.count; });
  std::vector<KitCluster> out;
  out.reserve(clusters.size());
  for (const Centre& c : clusters)
    out.push_back({pack(c.c), c.count});
  return out;
}

KitClusterMap kit_color_clusters(db::Connection& conn,
                                 const std::vector<std::int64_t>& category_ids) {
  struct Sample {
    std::int64_t category_id;
    std::int64_t rgb;
    std::int64_t count;
  };
  auto rows = db::query_list_in(conn, kClusterSamples, category_ids, {}, [](const db::Row& r) {
    return Sample{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2)};
  });
  std::map<std::int64_t, std::vector<std::pair<std::uint32_t, std::int64_t>>> by_category;
  for (const Sample& s : rows)
    by_category[s.category_id].emplace_back(static_cast<std::uint32_t>(s.rgb) & 0xFFFFFF, s.count);
  KitClusterMap out;
  for (auto& [category, pairs] : by_category) {
    auto clusters = cluster_kit_colors(std::move(pairs));
    if (!clusters.empty()) out.emplace(category, std::move(clusters));
  }
  return out;
}

void insert_color_sample(db::Connection& conn, std::int64_t category_id, std::uint32_t color_rgb,
                         std::optional<std::int64_t> face_detection_id, std::string_view source) {
  // sampled_at isn't set here, so it is left to the table, yet the cluster query filters on it.
  // That query also counts only the two sources it names.
  db::execute(conn,
              "INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id, "
              "source) VALUES (?1, ?2, ?3, ?4)",
              {category_id, static_cast<std::int64_t>(color_rgb), face_detection_id, source});
}

} // namespace lumora::face
