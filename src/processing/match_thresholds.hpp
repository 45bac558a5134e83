#pragma once
// The thresholds that split a face's best score into auto-approved, review and
// unmatched. The readers never fail: a missing, unreadable or unparsable
// setting yields its default, so a damaged setting can never stop a job.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::processing {

inline constexpr float kDefaultAutoStampThreshold = 0.35f;
inline constexpr float kDefaultMatchThreshold = 0.25f;
// Above any cosine score: a face can never be auto-approved.
inline constexpr float kAutoApproveOff = 1.01f;
inline constexpr float kDefaultCandidateNoiseFloor = 0.30f;
inline constexpr float kDefaultFocusScoreThreshold = 0.0f;
inline constexpr float kDefaultDetectionQualityThreshold = 0.7f;
inline constexpr float kDefaultMinBboxPctOfLargest = 0.0f;

// The defaults of the thresholds for the recogniser that made the embeddings:
// a 128-value descriptor puts different people far closer than the 512-value
// recognisers the generic values were set for. Settings a user changed win.
struct RecogniserThresholds {
  std::string_view name; // "generic" or the model version it is for
  float auto_approve;
  float match;
  float noise_floor;
  float stored_noise_floor; // what a new database holds (the generic seed is 0.25)
  float poor_reference;     // reference admission: least similarity to the others
  float level_low, level_medium, level_high;
};

// The profile of a model version; an unknown or empty version gets the generic one.
const RecogniserThresholds& recogniser_thresholds(std::string_view model_version);

// When the loaded recogniser's profile differs from the one the stored
// thresholds were set for, every threshold setting still at the old profile's
// default moves to the new one's (one transaction on the writer; logged, never
// thrown). A value the user changed stays.
void reconcile_recogniser_settings(db::DbPool& pool, std::string_view model_version);

struct MatchThresholds {
  float auto_approve = kDefaultAutoStampThreshold; // at or above: auto-approved
  float match = kDefaultMatchThreshold;            // at or above (below auto): review
};

// The standard decimal text form of a 32-bit float (sign, digits, fraction,
// exponent, the words for infinity and not-a-number), the whole text or nothing.
std::optional<float> parse_f32(std::string_view text);

// Runs on a connection whose lock the caller holds. A level other than exactly
// "low", "medium" or "high" counts as none.
// model_version picks the levels' values and the defaults of missing settings.
MatchThresholds match_thresholds(db::Connection& conn, std::optional<std::string_view> level,
                                 std::string_view model_version = {});

// The job's confidence level (none for a missing job or any failure), then
// match_thresholds of it.
MatchThresholds job_match_thresholds(db::Connection& conn, std::int64_t job_id,
                                     std::string_view model_version = {});

// The face gates and the noise floor, each one query on a read-only connection
// of the pool. Only the noise floor is trimmed before it is parsed.

// The best-candidate score at which a face owns its photo; the profile's floor
// unless the setting is a number in 0..1.
float read_candidate_noise_floor(db::DbPool& pool, std::string_view model_version = {});
// The least focus (Laplacian variance) of a kept face; 0 keeps every face.
float read_focus_score_threshold(db::DbPool& pool);
// The least detector score of a kept face.
float read_detection_quality_threshold(db::DbPool& pool);
// The least face size as a fraction of the photo's largest face, clamped to 0..1.
float read_min_bbox_pct_of_largest(db::DbPool& pool);

} // namespace lumora::processing
