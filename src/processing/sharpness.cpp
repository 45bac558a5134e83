#include "processing/sharpness.hpp"

#include <algorithm>
#include <cstring>

#include "db/query.hpp"
#include "db/settings.hpp"
#include "face/local/loader.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::sharpness {
namespace {

constexpr std::string_view kBrowseThumbsTarget = "lumora_local_lib::commands::browse_thumbs";
constexpr std::string_view kProfileTarget = "lumora_local_lib::processing::sharpness";
constexpr int kGrid = 5;

// The rules the stored face scores were taken under.
constexpr std::string_view kProfileKey = "face_focus_thresholds";

constexpr DetectorFocusProfile kGenericProfile{
    "generic", "generic", FaceFocusScore::CropLaplacian, 10.0, 20.0, 30.0, 0.1f};
// Measured with the default detector on the six demo photos (1,920 pixels
// wide, 3 to 5 faces of 160 to 250 pixels each), a photo's score being its
// sharpest main face's detail score:
//   as they are                                          405 to 672
//   sharp, altered: half size                            311 to 488
//                   30 % darker                          392 to 674
//                   turned 6 degrees, mirrored           429 to 657
//   (and a third of the size 249 to 361; 55 % darker, half the contrast, or
//   with sensor-like noise 391 to 681)
//   a Gaussian blur over each face, sigma 1.5 px         254 to 374
//                                   sigma 2 px           188 to 257
//                                   sigma 3 px           89 to 136 (151 noisy)
//                                   sigma 4 px           50 to 82
//                                   sigma 6 px           18 to 51
// the blurred ones scoring about the same at half size, darker, turned or
// mirrored. Lenient sits 1.3 times above every sigma 3 copy, noisy ones too,
// and 1.55 times under the smallest sharp copy; moderate takes 5 of the 6
// sigma 2 copies and strict 5 of the 6 sigma 1.5 ones, both still under every
// sharp photo as it is and every sharp copy but the third-size ones.
// The detector scores non-faces up to 0.69, just under its detection gate, and
// the sharpest face decides: only faces at the gate count.
constexpr DetectorFocusProfile kDefaultDetectorProfile{face::kDefaultDetectorName,
                                                       "blazeface_tiles_v1 face detail",
                                                       FaceFocusScore::Detail,
                                                       200.0,
                                                       240.0,
                                                       300.0,
                                                       0.0f};

std::optional<std::string> setting_text(db::Connection& conn, std::string_view key) {
  try {
    return db::settings_get_value(conn, key);
  } catch (const std::exception&) {
    return std::nullopt; // a damaged row reads as missing
  }
}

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

const DetectorFocusProfile& detector_focus_profile(std::string_view detector) {
  if (detector == kDefaultDetectorProfile.name) return kDefaultDetectorProfile;
  return kGenericProfile;
}

const DetectorFocusProfile& stored_focus_profile(db::Connection& conn) {
  const std::optional<std::string> applied = setting_text(conn, kProfileKey);
  if (applied && *applied == kDefaultDetectorProfile.rules) return kDefaultDetectorProfile;
  return kGenericProfile;
}

db::FocusThresholds thresholds_for_tier(const std::string& tier,
                                        const DetectorFocusProfile& profile) {
  if (tier == "off") return {};
  if (tier == "moderate") return {150.0, profile.moderate};
  if (tier == "strict") return {300.0, profile.strict};
  return {75.0, profile.lenient};
}

db::FocusThresholds blur_thresholds_for_tier(db::Connection& conn) {
  return thresholds_for_tier(read_blur_sensitivity(conn), stored_focus_profile(conn));
}

void reconcile_focus_profile(db::DbPool& pool, std::string_view detector) {
  const DetectorFocusProfile& next = detector_focus_profile(detector);
  try {
    auto writer = pool.writer();
    db::Connection& conn = writer.conn();
    const std::optional<std::string> applied = setting_text(conn, kProfileKey);
    if (applied && *applied == next.rules) return;
    const DetectorFocusProfile& previous = stored_focus_profile(conn);
    // Nothing recorded: the scores were taken under the generic rules. Rules
    // no profile has any more were another detector's or an older score's.
    const std::string previous_rules(applied ? std::string_view(*applied) : previous.rules);
    std::int64_t rescans = 0, recomputed = 0;
    db::transaction(conn, [&] {
      db::settings_set_value(conn, kProfileKey, std::string(next.rules));
      if (previous_rules == next.rules) return; // only the record is new
      // Scores taken under another profile's face rules would be judged by
      // thresholds they were not taken for.
      db::execute(conn,
                  previous.score == next.score
                      ? "UPDATE photo_focus SET face_mtime_ms = NULL WHERE face_mtime_ms IS NOT "
                        "NULL"
                      : "UPDATE photo_focus SET face_mtime_ms = NULL, face_score = NULL WHERE "
                        "face_mtime_ms IS NOT NULL OR face_score IS NOT NULL");
      rescans = conn.changes();
      recomputed = db::photo_focus_recompute_all(conn, blur_thresholds_for_tier(conn));
    });
    if (previous_rules != next.rules)
      log::info(kProfileTarget,
                "face focus rules {} -> {} for detector {}: {} face score(s) marked for rescan, "
                "{} verdict(s) recomputed",
                previous_rules, next.rules, detector, rescans, recomputed);
  } catch (const std::exception& e) {
    log::error(kProfileTarget, "setting the face focus rules for detector {} failed: {}", detector,
               e.what());
  }
}

FaceVerdict face_verdict(std::span<const FaceCandidate> faces, float detection_gate,
                         const DetectorFocusProfile& profile) {
  float largest = 0;
  for (const FaceCandidate& f : faces)
    if (f.score >= detection_gate) largest = std::max(largest, f.area);
  FaceVerdict out;
  if (largest <= 0) return out;
  const float floor = detection_gate - profile.score_band;
  for (const FaceCandidate& f : faces) {
    if (!f.focus || f.score < floor || f.area < 0.25f * largest) continue;
    out.face_score = std::max(out.face_score.value_or(*f.focus), *f.focus);
    if (f.score >= detection_gate) ++out.face_count;
  }
  return out;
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
