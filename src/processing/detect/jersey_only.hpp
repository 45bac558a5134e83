#pragma once
// Jersey-only suggestions: when no face owns a photo, the numbers read in it
// may still name the player. Which reads count as evidence, who wears each
// number in scope, and a plain explanation of every outcome; plus the two
// roster lookups behind jersey matching.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/detections.hpp"
#include "db/sqlite.hpp"
#include "processing/detect/decision.hpp"

namespace lumora::processing {

// How many face heights below the top of a face a player's body reaches.
inline constexpr double kBodyDepthOwnDetector = 6.3;
inline constexpr double kBodyDepthScrfd = 6.0;
// More wearers of a number on one team than this are not offered as a choice.
inline constexpr std::size_t kMaxPickOne = 3;

// One number read in the photo; the box in fractions of the upright image.
struct JerseyRead {
  std::string text;
  double confidence = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

struct FaceBox {
  double x = 0, y = 0, w = 0, h = 0;
};

using JerseyWearer = db::JerseyRosterRow; // number trimmed
// Number -> its wearers, each subject in at most one list.
using WearerIndex = std::map<std::string, std::vector<JerseyWearer>, std::less<>>;

struct JerseyOnlySuggestion {
  std::string number; // as read
  double confidence = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::vector<std::int64_t> candidates; // one subject, or two or three to pick from, ascending
};

struct JerseyOnlyResult {
  std::vector<JerseyOnlySuggestion> suggestions;
  std::vector<std::string> explanations;
};

// Staff left out. Scope exactly "global" is the whole library; any other text
// means the job's assigned subjects. Database errors are thrown.
std::vector<JerseyWearer> jersey_wearers(db::Connection& conn, std::string_view scope,
                                         std::int64_t job_id);

// Subject -> number as stored, staff included; same scopes as jersey_wearers.
JerseyNumbers jersey_numbers_in_scope(db::Connection& conn, std::string_view scope,
                                      std::int64_t job_id);

// Numbers trimmed, empty ones skipped; a subject's first row wins.
WearerIndex index_jersey_wearers(std::span<const JerseyWearer> rows);

// body_depth: kBodyDepthOwnDetector or kBodyDepthScrfd; job_scope: the match
// scope is not "global".
JerseyOnlyResult pick_jersey_only_subject(std::span<const JerseyRead> reads,
                                          std::span<const FaceBox> faces, bool face_owns_photo,
                                          const WearerIndex& index,
                                          const std::set<std::int64_t>& rejected, double body_depth,
                                          bool job_scope);

} // namespace lumora::processing
