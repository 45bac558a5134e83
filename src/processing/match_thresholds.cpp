#include "processing/match_thresholds.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::processing::match_thresholds";

constexpr RecogniserThresholds kGeneric{"generic",
                                        kDefaultAutoStampThreshold,
                                        kDefaultMatchThreshold,
                                        kDefaultCandidateNoiseFloor,
                                        0.25f,
                                        0.45f,
                                        0.35f,
                                        0.45f,
                                        0.5f};
// Cosines measured with the default detector on the 22 faces of six group
// photos, headshot crops against the faces in altered copies (half and 30 %
// size, turned 6 and -12 degrees, mirrored, darker, brighter, JPEG q30):
//   same face, other copy of its photo  p1 0.62, p5 0.82, median 0.94 (a mirrored profile 0.37)
//   same person in another photo        0.50 to 0.63 (one person, 18 faces)
//   different people, same photo        median 0.02, p99 0.43, max 0.49 (558 pairs)
//   different people, other photos      median -0.08, p99 0.38, max 0.49 (3,582 pairs)
//   an unknown face's best of 21 people median 0.33, p99 0.47, max 0.49 (198 faces)
// Review starts above every different person, auto-approval 0.1 above them;
// a poor reference looks less like the others than 99 % of different people.
constexpr RecogniserThresholds kFaceDesc128{
    "facedesc128_v1", 0.60f, 0.50f, 0.50f, 0.50f, 0.45f, 0.60f, 0.65f, 0.70f};

std::optional<float> level_value(std::string_view level, const RecogniserThresholds& profile) {
  if (level == "low") return profile.level_low;
  if (level == "medium") return profile.level_medium;
  if (level == "high") return profile.level_high;
  return std::nullopt;
}

std::optional<std::string> setting(db::Connection& conn, std::string_view key) {
  try {
    return db::settings_get_value(conn, key);
  } catch (const std::exception&) {
    return std::nullopt; // a damaged row reads as missing
  }
}

float setting_f32(db::Connection& conn, std::string_view key, float fallback) {
  auto text = setting(conn, key);
  if (!text) return fallback;
  return parse_f32(*text).value_or(fallback);
}

std::optional<std::string> pooled_setting(db::DbPool& pool, std::string_view key) {
  try {
    return db::settings_value_pooled(pool, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

float pooled_f32(db::DbPool& pool, std::string_view key, float fallback) {
  auto text = pooled_setting(pool, key);
  if (!text) return fallback;
  return parse_f32(*text).value_or(fallback);
}

} // namespace

const RecogniserThresholds& recogniser_thresholds(std::string_view model_version) {
  if (model_version == kFaceDesc128.name) return kFaceDesc128;
  return kGeneric;
}

void reconcile_recogniser_settings(db::DbPool& pool, std::string_view model_version) {
  const RecogniserThresholds& next = recogniser_thresholds(model_version);
  try {
    auto writer = pool.writer();
    db::Connection& conn = writer.conn();
    const std::optional<std::string> applied = setting(conn, "face_recogniser_thresholds");
    // Databases from before this setting were seeded with the generic values.
    const RecogniserThresholds& previous =
        recogniser_thresholds(applied ? std::string_view(*applied) : std::string_view());
    if (applied && previous.name == next.name) return;
    std::vector<std::string> moved;
    db::transaction(conn, [&] {
      // A value moves when it still is the old profile's default or what a
      // new database held for it.
      const struct {
        std::string_view key;
        float from, seeded, to;
      } keys[] = {
          {"auto_stamp_threshold", previous.auto_approve, previous.auto_approve, next.auto_approve},
          {"match_threshold", previous.match, previous.match, next.match},
          {"candidate_noise_floor", previous.noise_floor, previous.stored_noise_floor,
           next.stored_noise_floor}};
      const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-4f; };
      for (const auto& k : keys) {
        if (previous.name == next.name) break; // only the marker is new
        const std::optional<std::string> stored = setting(conn, k.key);
        const std::optional<float> value =
            stored ? parse_f32(trim_unicode_white_space(*stored)) : std::nullopt;
        // A missing row reads as the default anyway.
        if (!value || near(*value, k.to) || !(near(*value, k.from) || near(*value, k.seeded)))
          continue;
        db::settings_set_value(conn, k.key, fmt::format("{:.2f}", k.to));
        moved.push_back(fmt::format("{} {:.2f} -> {:.2f}", k.key, *value, k.to));
      }
      db::settings_set_value(conn, "face_recogniser_thresholds", std::string(next.name));
    });
    if (!moved.empty())
      log::info(kTarget, "thresholds for recogniser {}: {}", next.name, fmt::join(moved, ", "));
  } catch (const std::exception& e) {
    log::error(kTarget, "setting the thresholds for recogniser {} failed: {}", next.name, e.what());
  }
}

std::optional<float> parse_f32(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // from_chars takes "nan(...)" too; only the bare words count here.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  float value = 0;
  auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small zero, as a correctly rounded reader gives.
    std::string copy(body);
    value = static_cast<float>(std::strtod(copy.c_str(), nullptr));
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

MatchThresholds match_thresholds(db::Connection& conn, std::optional<std::string_view> level,
                                 std::string_view model_version) {
  const RecogniserThresholds& profile = recogniser_thresholds(model_version);
  MatchThresholds out;
  float a = setting_f32(conn, "auto_stamp_threshold", profile.auto_approve);
  out.match = setting_f32(conn, "match_threshold", profile.match);
  std::optional<float> l = level ? level_value(*level, profile) : std::nullopt;
  if (!l) {
    out.auto_approve = a;
    return out;
  }
  auto enabled = setting(conn, "auto_approve_enabled");
  bool off = (enabled && (*enabled == "0" || *enabled == "false")) || a > 1.0f;
  // fmax: a stored NaN still gives a threshold no score reaches.
  out.auto_approve = off ? std::fmax(a, kAutoApproveOff) : *l;
  return out;
}

MatchThresholds job_match_thresholds(db::Connection& conn, std::int64_t job_id,
                                     std::string_view model_version) {
  std::optional<std::string> level;
  try {
    level = db::query_one(conn, "SELECT confidence_level FROM jobs WHERE id = ?1", {job_id},
                          [](const db::Row& r) { return r.get<std::optional<std::string>>(0); })
                .value_or(std::nullopt);
  } catch (const std::exception&) {
    level.reset(); // no level on any failure
  }
  if (level) return match_thresholds(conn, std::string_view(*level), model_version);
  return match_thresholds(conn, std::nullopt, model_version);
}

float read_candidate_noise_floor(db::DbPool& pool, std::string_view model_version) {
  const float fallback = recogniser_thresholds(model_version).noise_floor;
  auto text = pooled_setting(pool, "candidate_noise_floor");
  if (!text) return fallback;
  auto v = parse_f32(trim_unicode_white_space(*text));
  // Written so that NaN falls back too.
  return v && *v >= 0.0f && *v <= 1.0f ? *v : fallback;
}

float read_focus_score_threshold(db::DbPool& pool) {
  return pooled_f32(pool, "focus_score_threshold", kDefaultFocusScoreThreshold);
}

float read_detection_quality_threshold(db::DbPool& pool) {
  return pooled_f32(pool, "detection_quality_threshold", kDefaultDetectionQualityThreshold);
}

float read_min_bbox_pct_of_largest(db::DbPool& pool) {
  float v = pooled_f32(pool, "min_bbox_pct_of_largest", kDefaultMinBboxPctOfLargest);
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

} // namespace lumora::processing
