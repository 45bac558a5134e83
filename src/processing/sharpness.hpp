#pragma once
// Whole-frame sharpness: the score of a frame, the sensitivity tiers that turn
// scores into thresholds, the marker that tells a browse thumbnail whose
// pixels must not be scored, and the record of a frame score.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/photo_state.hpp"
#include "imaging/decode.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::sharpness {

struct FrameScore {
  float score = 0;
  std::uint32_t scored_w = 0;
  std::uint32_t scored_h = 0;
  bool low_confidence = false; // the longer side is under 400 pixels
};

// The largest variance of the 4-neighbour Laplacian over a 5 × 5 grid of tiles
// of the grey image: the sharpest region decides, not the average.
FrameScore frame_sharpness_score(const imaging::Rgb8Image& image);
FrameScore frame_sharpness_score(const imaging::DecodedImage& image); // converted plainly

// The tier text as stored under blur_sensitivity; "lenient" when there is none
// or it cannot be read.
std::string read_blur_sensitivity(db::Connection& conn);
// The thresholds of a tier text; any text but the four tiers means "lenient".
db::FocusThresholds thresholds_for_tier(const std::string& tier);
db::FocusThresholds blur_thresholds_for_tier(db::Connection& conn);

// The COM segment "VYN-SHARP1" placed right after SOI.
inline constexpr std::uint8_t kSharpnessMarker[14] = {0xFF, 0xFE, 0x00, 0x0C, 'V', 'Y', 'N',
                                                      '-',  'S',  'H',  'A',  'R', 'P', '1'};

// Bytes that do not begin with FF D8 are left as they are.
std::vector<std::uint8_t> insert_sharpness_marker(std::vector<std::uint8_t> jpeg);

// Walks the segments before the first scan of the head of a JPEG file.
bool has_sharpness_marker(std::span<const std::uint8_t> head);

// Writes the score unless the stored one carries this stamp; failures are logged.
void blur_score_record(AppState& app, const std::string& photo_path, std::int64_t stamp,
                       const FrameScore& score);

} // namespace lumora::sharpness
