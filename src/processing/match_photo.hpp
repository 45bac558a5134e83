#pragma once
// One photo matched on demand against chosen subjects, with the detection
// job's gates, decision and jersey-only suggestion; nothing is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing {

struct MatchPhotoCandidate {
  std::uint64_t face_index = 0;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  double quality = 0;
  std::optional<std::string> ocr_number;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::string cascade_band;
  bool already_tagged = false;
  bool rejected = false;
};

struct MatchPhotoResult {
  std::string file_path;
  std::uint64_t faces_detected = 0;
  std::uint64_t faces_scored = 0;
  std::uint64_t roster_size = 0;
  std::vector<MatchPhotoCandidate> candidates;
};
json to_json(const MatchPhotoResult& result);

// Throws CommandError with the text the command answers.
MatchPhotoResult match_photo_run(AppState& app, db::DbPool& pool, const std::string& file_path,
                                 const std::vector<std::int64_t>& subject_ids,
                                 const std::optional<std::string>& confidence_level);

} // namespace lumora::processing
