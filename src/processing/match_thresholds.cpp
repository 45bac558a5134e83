#include "processing/match_thresholds.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/text.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"

namespace lumora::processing {
namespace {

std::optional<float> level_value(std::string_view level) {
  if (level == "low") return 0.35f;
  if (level == "medium") return 0.45f;
  if (level == "high") return 0.5f;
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

MatchThresholds match_thresholds(db::Connection& conn, std::optional<std::string_view> level) {
  MatchThresholds out;
  float a = setting_f32(conn, "auto_stamp_threshold", kDefaultAutoStampThreshold);
  out.match = setting_f32(conn, "match_threshold", kDefaultMatchThreshold);
  std::optional<float> l = level ? level_value(*level) : std::nullopt;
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

MatchThresholds job_match_thresholds(db::Connection& conn, std::int64_t job_id) {
  std::optional<std::string> level;
  try {
    level = db::query_one(conn, "SELECT confidence_level FROM jobs WHERE id = ?1", {job_id},
                          [](const db::Row& r) { return r.get<std::optional<std::string>>(0); })
                .value_or(std::nullopt);
  } catch (const std::exception&) {
    level.reset(); // no level on any failure
  }
  if (level) return match_thresholds(conn, std::string_view(*level));
  return match_thresholds(conn, std::nullopt);
}

float read_candidate_noise_floor(db::DbPool& pool) {
  auto text = pooled_setting(pool, "candidate_noise_floor");
  if (!text) return kDefaultCandidateNoiseFloor;
  auto v = parse_f32(trim_unicode_white_space(*text));
  // Written so that NaN falls back too.
  return v && *v >= 0.0f && *v <= 1.0f ? *v : kDefaultCandidateNoiseFloor;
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
