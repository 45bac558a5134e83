/*
 * Checks how sampled shirt colours become a few kit clusters per category and how far a colour
 * lies from such a cluster. A chest crop is cut below a face box, samples are stored per category,
 * and recent usable samples are grouped into clusters that the distance function compares against.
 * The distance, crop and clustering tests work on plain values. The two fixture tests go through
 * the database, with the first reading back as clusters what it inserted as single samples.
 */
#include <array>
#include <cmath>

#include "face/color.hpp"
#include "matching_db.hpp"

namespace lumora::matching_test {
namespace {

// Packs a colour as 0xRRGGBB. Each channel has to stay within 0 to 255, since a larger one would
// spill into the channel above it.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}

// The penalty is 5 for each sample a cluster has short of 20: a count of 3 gives 17 × 5 = 85, a
// count of 0 gives 100, and 20 or 500 give none. It is added after the square root, so even an
// identical colour is far from a thin cluster.
TEST(KitDistance, WeightedDistancePlusAPenaltyForSmallClusters) {
  struct Case {
    std::uint32_t color;
    face::KitCluster cluster;
    float expected;
  } cases[] = {
      {rgb(10, 20, 30), {rgb(10, 20, 30), 20}, 0.0f},
      {rgb(10, 20, 30), {rgb(10, 20, 30), 500}, 0.0f},
      {rgb(10, 20, 30), {rgb(10, 20, 30), 3}, 85.0f},
      {rgb(10, 20, 30), {rgb(10, 20, 30), 0}, 100.0f},
      // rmean 237: (35² × 749) >> 8 = 3584.
      {rgb(255, 0, 0), {rgb(220, 0, 0), 20}, std::sqrt(3584.0f)},
      {rgb(220, 0, 0), {rgb(255, 0, 0), 3}, std::sqrt(3584.0f) + 85.0f},
      // Black to white: 162308 + 260100 + 162562.
      {rgb(0, 0, 0), {rgb(255, 255, 255), 20}, std::sqrt(584970.0f)},
      {rgb(0, 255, 0), {rgb(0, 0, 0), 20}, 510.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(face::kit_distance(c.color, c.cluster), c.expected)
        << std::hex << c.color << " to " << c.cluster.rgb << " ×" << std::dec << c.cluster.count;
  // The plain distance carries no penalty; the value is √3584, about 59.87.
  EXPECT_NEAR(face::color_distance(rgb(255, 0, 0), rgb(220, 0, 0)), 60.0f, 0.2f);
}

// A 100 × 100 image whose pixel (x, y) is (x, y, 7).
imaging::Rgb8Image gradient() {
  // Each pixel holds its own coordinates, so the first and last pixel of a crop show where it was
  // cut. The size of 100 keeps both coordinates within a byte.
  imaging::Rgb8Image img;
  img.width = img.height = 100;
  for (std::uint8_t y = 0; y < 100; ++y)
    for (std::uint8_t x = 0; x < 100; ++x)
      img.pixels.insert(img.pixels.end(), {x, y, 7});
  return img;
}

// For the first case the face spans 40 to 50 across, its centre is 45, and one face width to each
// side gives 35 to 55. The crop starts at the lower edge of the face, 30, and runs 3 × 10 pixels
// down.
TEST(ChestCrop, TwoFaceWidthsWideThreeFaceHeightsBelowTheChin) {
  struct Case {
    const char* name;
    // The face box is in fractions of the image and may reach outside it. At x 0 the crop would
    // run from −5 to 15 and is cut to a width of 15.
    float x, y, w, h;
    // Empty when nothing is left to cut or the box is unusable, as with a zero width, a negative
    // height or NaN. An infinite width is still accepted and clamped to the full image.
    std::optional<std::array<std::uint32_t, 4>> crop; // left, top, width, height
  } cases[] = {
      {"inside the image", 0.4f, 0.2f, 0.1f, 0.1f, std::array<std::uint32_t, 4>{35, 30, 20, 30}},
      {"cut at the left edge", 0.0f, 0.2f, 0.1f, 0.1f, std::array<std::uint32_t, 4>{0, 30, 15, 30}},
      {"cut at the right and bottom edges", 0.9f, 0.7f, 0.1f, 0.1f,
       std::array<std::uint32_t, 4>{85, 80, 15, 20}},
      {"fractional pixels are truncated", 0.40625f, 0.2f, 0.1f, 0.1f,
       std::array<std::uint32_t, 4>{35, 30, 20, 30}},
      {"a face touching the bottom", 0.4f, 0.9f, 0.1f, 0.1f, std::nullopt},
      {"a box below the image", 0.4f, 1.2f, 0.1f, 0.1f, std::nullopt},
      {"a box right of the image", 1.5f, 0.2f, 0.1f, 0.1f, std::nullopt},
      {"a box of no width", 0.4f, 0.2f, 0.0f, 0.1f, std::nullopt},
      {"a negative height", 0.4f, 0.5f, 0.1f, -0.1f, std::nullopt},
      {"not a number", NAN, 0.2f, 0.1f, 0.1f, std::nullopt},
      {"an infinite width spans the image", 0.4f, 0.2f, INFINITY, 0.1f,
       std::array<std::uint32_t, 4>{0, 30, 100, 30}},
  };
  const imaging::Rgb8Image img = gradient();
  for (const Case& c : cases) {
    auto got = face::chest_crop(img, c.x, c.y, c.w, c.h);
    ASSERT_EQ(got.has_value(), c.crop.has_value()) << c.name;
    // Both sides agree at this point, so an empty result is a pass and there are no pixels to look
    // at.
    if (!got) continue;
    const auto [left, top, width, height] = *c.crop;
    EXPECT_EQ(got->width, width) << c.name;
    EXPECT_EQ(got->height, height) << c.name;
    // Three bytes per pixel with no padding between rows. It must stop on a mismatch because the
    // checks below index into this buffer.
    ASSERT_EQ(got->pixels.size(), std::size_t{width} * height * 3) << c.name;
    EXPECT_EQ(got->pixels[0], left) << c.name;
    EXPECT_EQ(got->pixels[1], top) << c.name;
    const std::size_t last = got->pixels.size() - 3;
    // The last pixel lies one short of left + width: 35 + 20 − 1 = 54 in the first case.
    EXPECT_EQ(got->pixels[last], left + width - 1) << c.name;
    EXPECT_EQ(got->pixels[last + 1], top + height - 1) << c.name;
  }
  // The same box as in the first case, so it is the empty image that leads to no crop.
  EXPECT_FALSE(face::chest_crop(imaging::Rgb8Image{}, 0.4f, 0.2f, 0.1f, 0.1f));
}

// Merging averages by count: 10 × 255 and 5 × 220 over 15 samples give a red of 243. With four
// clusters taken, yellow joins green at a distance of about 403 although that is far beyond 80,
// and its 6 samples pull the red channel to 6 × 255 / 15 = 102.
TEST(KitClusters, GreedyMergeIntoAtMostFour) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::int64_t>>;
  struct Case {
    const char* name;
    Pairs pairs;
    // Ordered by count, largest first. The blue passed in first ends up last, and the merged green
    // with 15 moves ahead of the red with 10.
    std::vector<std::pair<std::uint32_t, std::int64_t>> expected;
  } cases[] = {
      {"nothing", {}, {}},
      {"two reds merge, blue stays alone",
       {{rgb(0, 0, 255), 3}, {rgb(220, 0, 0), 5}, {rgb(255, 0, 0), 10}},
       {{rgb(243, 0, 0), 15}, {rgb(0, 0, 255), 3}}},
      {"a fifth colour joins its nearest cluster",
       {{rgb(255, 0, 0), 10},
        {rgb(0, 255, 0), 9},
        {rgb(0, 0, 255), 8},
        {rgb(0, 0, 0), 7},
        {rgb(255, 255, 0), 6}},
       {{rgb(102, 255, 0), 15}, {rgb(255, 0, 0), 10}, {rgb(0, 0, 255), 8}, {rgb(0, 0, 0), 7}}},
      {"counts below 1 are skipped",
       {{rgb(255, 0, 0), 0}, {rgb(0, 0, 255), 2}},
       {{rgb(0, 0, 255), 2}}},
      {"80 away still merges, the centre rounded half away from zero",
       // rmean 127 for 255/0 on green alone: 4 × 40² = 6400, distance exactly 80.
       {{rgb(0, 0, 0), 1}, {rgb(0, 40, 0), 1}},
       {{rgb(0, 20, 0), 2}}},
      {"41 on green is beyond 80",
       {{rgb(0, 0, 0), 1}, {rgb(0, 41, 0), 1}},
       {{rgb(0, 0, 0), 1}, {rgb(0, 41, 0), 1}}},
  };
  for (const Case& c : cases) {
    auto got = face::cluster_kit_colors(c.pairs);
    std::vector<std::pair<std::uint32_t, std::int64_t>> flat;
    for (const face::KitCluster& k : got)
      flat.emplace_back(k.rgb, k.count);
    EXPECT_EQ(flat, c.expected) << c.name;
  }
}

using KitSamples = MatchingDb;

// The expected reds match the plain clustering test: 10 samples of one red plus 4 + 1 of the
// other, since auto-approved and confirmed samples both count.
TEST_F(KitSamples, ClustersComeFromTheLastYearsUsableSamples) {
  const std::int64_t red = category("Red"), blue = category("Blue"), other = category("Other");
  auto w = pool->writer();
  auto add = [&](std::int64_t cat, std::uint32_t color, int times,
                 const char* source = "auto_approved") {
    // One row per sample, because the cluster counts come from the number of rows.
    for (int i = 0; i < times; ++i)
      face::insert_color_sample(w.conn(), cat, color, std::nullopt, source);
  };
  add(red, rgb(255, 0, 0), 10);
  add(red, rgb(220, 0, 0), 4);
  add(red, rgb(220, 0, 0), 1, "confirmed");
  add(red, rgb(0, 0, 255), 3);
  // The 50 rows here and in the next call outnumber the rest, so either colour would lead the
  // result if it slipped through.
  add(red, rgb(255, 255, 255), 50);       // near-white: left out
  add(red, rgb(0, 255, 0), 50, "manual"); // not a learned source
  // Written with plain SQL to set the sampling time, which the insert helper isn't given in these
  // tests. 400 days is past the one-year window.
  db::execute(w.conn(),
              "INSERT INTO category_color_samples (category_id, color_rgb, sampled_at) VALUES "
              "(?1, ?2, datetime('now', '-400 days'))",
              {red, static_cast<std::int64_t>(rgb(0, 0, 0))});
  add(blue, rgb(255, 255, 190), 2); // channel sum exactly 700: kept
  add(other, rgb(1, 2, 3), 5);      // not asked for
  // Id 999 has no samples and gets no entry, rather than an empty list, so two keys are expected
  // for three ids.
  const auto clusters = face::kit_color_clusters(w.conn(), {red, blue, 999});
  ASSERT_EQ(clusters.size(), 2u);
  std::vector<std::pair<std::uint32_t, std::int64_t>> reds, blues;
  for (const auto& k : clusters.at(red))
    reds.emplace_back(k.rgb, k.count);
  for (const auto& k : clusters.at(blue))
    blues.emplace_back(k.rgb, k.count);
  EXPECT_EQ(reds, (std::vector<std::pair<std::uint32_t, std::int64_t>>{{rgb(243, 0, 0), 15},
                                                                       {rgb(0, 0, 255), 3}}));
  EXPECT_EQ(blues, (std::vector<std::pair<std::uint32_t, std::int64_t>>{{rgb(255, 255, 190), 2}}));
  EXPECT_TRUE(face::kit_color_clusters(w.conn(), {}).empty());
}

TEST_F(KitSamples, ASampleIsStoredWithItsSourceAndFace) {
  const std::int64_t cat = category("Red");
  auto w = pool->writer();
  // The three bytes differ, so swapped channels would show up in the stored value. The missing
  // face id has to be stored as NULL.
  face::insert_color_sample(w.conn(), cat, 0x123456, std::nullopt, "auto_approved");
  auto row = db::query_row(w.conn(),
                           "SELECT category_id, color_rgb, face_detection_id IS NULL, source FROM "
                           "category_color_samples",
                           {}, [](const db::Row& r) {
                             // The indexes follow the column order of the SELECT, so both have to
                             // change together.
                             return std::make_tuple(r.get<std::int64_t>(0), r.get<std::int64_t>(1),
                                                    r.get<bool>(2), r.get<std::string>(3));
                           });
  EXPECT_EQ(row, std::make_tuple(cat, std::int64_t{0x123456}, true, std::string("auto_approved")));
  EXPECT_THROW(face::insert_color_sample(w.conn(), 999, 0x123456, std::nullopt, "confirmed"),
               db::Error); // no such category
}

} // namespace
} // namespace lumora::matching_test
