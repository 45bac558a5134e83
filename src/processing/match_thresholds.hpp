#pragma once
// The thresholds that split a face's best score into auto-approved, review and
// unmatched. The readers never fail: a missing, unreadable or unparsable
// setting yields its default, so a damaged setting can never stop a job.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.hpp"

namespace lumora::processing {

inline constexpr float kDefaultAutoStampThreshold = 0.35f;
inline constexpr float kDefaultMatchThreshold = 0.25f;
// Above any cosine score: a face can never be auto-approved.
inline constexpr float kAutoApproveOff = 1.01f;

struct MatchThresholds {
  float auto_approve = kDefaultAutoStampThreshold; // at or above: auto-approved
  float match = kDefaultMatchThreshold;            // at or above (below auto): review
};

// The standard decimal text form of a 32-bit float (sign, digits, fraction,
// exponent, the words for infinity and not-a-number), the whole text or nothing.
std::optional<float> parse_f32(std::string_view text);

// Runs on a connection whose lock the caller holds. A level other than exactly
// "low", "medium" or "high" counts as none.
MatchThresholds match_thresholds(db::Connection& conn, std::optional<std::string_view> level);

// The job's confidence level (none for a missing job or any failure), then
// match_thresholds of it.
MatchThresholds job_match_thresholds(db::Connection& conn, std::int64_t job_id);

} // namespace lumora::processing
