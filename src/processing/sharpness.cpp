#include "processing/sharpness.hpp"

#include <algorithm>
#include <cstring>

#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::sharpness {
namespace {

constexpr std::string_view kBrowseThumbsTarget = "lumora_local_lib::commands::browse_thumbs";
constexpr int kGrid = 5;

} // namespace

FrameScore frame_sharpness_score(const imaging::Rgb8Image& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  FrameScore out;
  out.scored_w = w;
  out.scored_h = h;
  out.low_confidence = std::max(w, h) < 400;
  if (w == 0 || h == 0) return out;

  std::vector<float> grey(static_cast<std::size_t>(w) * h);
  const std::uint8_t* px = image.pixels.data();
  for (std::size_t i = 0; i < grey.size(); ++i, px += 3)
    grey[i] = 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];

  float best = 0;
  for (std::uint32_t ti = 0; ti < kGrid; ++ti) {
    const std::uint32_t y0 = h * ti / kGrid, y1 = h * (ti + 1) / kGrid;
    for (std::uint32_t tj = 0; tj < kGrid; ++tj) {
      const std::uint32_t x0 = w * tj / kGrid, x1 = w * (tj + 1) / kGrid;
      if (y1 - y0 < 3 || x1 - x0 < 3) continue;
      double n = 0, sum = 0, sum_sq = 0;
      for (std::uint32_t y = y0 + 1; y + 2 <= y1; ++y) {
        const float* row = grey.data() + static_cast<std::size_t>(y) * w;
        const float* up = row - w;
        const float* down = row + w;
        for (std::uint32_t x = x0 + 1; x + 2 <= x1; ++x) {
          float l = up[x] + down[x] + row[x - 1] + row[x + 1] - 4.0f * row[x];
          sum += l;
          sum_sq += static_cast<double>(l) * l;
          n += 1;
        }
      }
      if (n == 0) continue;
      double mean = sum / n;
      double v = sum_sq / n - mean * mean;
      best = std::max(best, static_cast<float>(std::max(v, 0.0)));
    }
  }
  out.score = best;
  return out;
}

FrameScore frame_sharpness_score(const imaging::DecodedImage& image) {
  return frame_sharpness_score(imaging::to_rgb8_plain(image));
}

std::string read_blur_sensitivity(db::Connection& conn) {
  try {
    auto v = db::query_one(conn, "SELECT value FROM settings WHERE key = ?1", {"blur_sensitivity"},
                           [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
    if (v && *v) return **v;
  } catch (const std::exception&) {
  }
  return "lenient";
}

db::FocusThresholds thresholds_for_tier(const std::string& tier) {
  if (tier == "off") return {};
  if (tier == "moderate") return {150.0, 20.0};
  if (tier == "strict") return {300.0, 30.0};
  return {75.0, 10.0};
}

db::FocusThresholds blur_thresholds_for_tier(db::Connection& conn) {
  return thresholds_for_tier(read_blur_sensitivity(conn));
}

std::vector<std::uint8_t> insert_sharpness_marker(std::vector<std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
  jpeg.insert(jpeg.begin() + 2, std::begin(kSharpnessMarker), std::end(kSharpnessMarker));
  return jpeg;
}

bool has_sharpness_marker(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return false;
    const std::uint8_t marker = b[pos + 1];
    if (marker == 0xFF) { // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    const std::size_t length = (static_cast<std::size_t>(b[pos + 2]) << 8) | b[pos + 3];
    if (length < 2) return false;
    if (marker == 0xFE && length == 12 && pos + 2 + length <= b.size() &&
        std::memcmp(b.data() + pos + 4, kSharpnessMarker + 4, 10) == 0)
      return true;
    pos += 2 + length;
  }
  return false;
}

void blur_score_record(AppState& app, const std::string& photo_path, std::int64_t stamp,
                       const FrameScore& score) {
  if (!app.db) {
    log::warn(kBrowseThumbsTarget, "blur score: record {}: the database is not open", photo_path);
    return;
  }
  try {
    if (!app.db->with_reader([&](db::Connection& c) {
          return db::photo_focus_scored_mtime(c, photo_path, stamp, db::FocusScore::Frame);
        }))
      return;
  } catch (const std::exception&) {
    // The score is written when its freshness cannot be told.
  }
  try {
    auto w = app.db->writer();
    // Read under the same hold as the write: a tier changed in between would
    // otherwise leave this row with the old tier's verdict.
    db::photo_focus_upsert_frame_score(w.conn(), photo_path, score.score, score.scored_w,
                                       score.scored_h, score.low_confidence, stamp,
                                       blur_thresholds_for_tier(w.conn()));
  } catch (const std::exception& e) {
    log::warn(kBrowseThumbsTarget, "blur score: record {}: {}", photo_path, e.what());
  }
}

} // namespace lumora::sharpness
