#pragma once
// Whole-frame sharpness: the score of a frame, the sensitivity tiers that turn
// scores into thresholds, the marker that tells a browse thumbnail whose
// pixels must not be scored, and the record of a frame score.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/photo_state.hpp"
#include "db/pool.hpp"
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

// What a face's focus is scored by.
enum class FaceFocusScore {
  CropLaplacian, // the Laplacian variance of the aligned crop (face::focus_score)
  Detail,        // the face's detail against its own contrast (face::face_detail_score)
};

// The face check's rules for the detector that found the faces: which face
// score, whose scale follows the detector's boxes and crop, the tiers'
// thresholds on it, and how far under its detection gate a face may count (a
// detector that scores non-faces just under its gate must not have them
// decide a photo's verdict).
struct DetectorFocusProfile {
  std::string_view name; // "generic" or the detector it is for
  // What the face_focus_thresholds setting records for the stored face scores;
  // a new text for every change of the score or its thresholds, so that scores
  // taken under the old rules are taken again.
  std::string_view rules;
  FaceFocusScore score;
  double lenient, moderate, strict; // the face thresholds of the tiers
  // How far under the detection gate a face large enough beside the main one
  // still counts for the score (never for the count).
  float score_band;
};

// The profile of a detector name as start-up logs it; any other gets the generic one.
const DetectorFocusProfile& detector_focus_profile(std::string_view detector);

// The tier text as stored under blur_sensitivity; "lenient" when there is none
// or it cannot be read.
std::string read_blur_sensitivity(db::Connection& conn);
// The profile the stored face scores were taken with (the face_focus_thresholds
// setting); the generic one when none is recorded, it cannot be read, or it
// names rules no profile has any more.
const DetectorFocusProfile& stored_focus_profile(db::Connection& conn);
// The thresholds of a tier text; any text but the four tiers means "lenient".
db::FocusThresholds thresholds_for_tier(const std::string& tier,
                                        const DetectorFocusProfile& profile);
// The stored tier with the stored profile.
db::FocusThresholds blur_thresholds_for_tier(db::Connection& conn);

// When the loaded detector's profile differs from the one the stored face
// scores were taken with, those scores are due again (the next Focus check
// scans their faces) and every automatic verdict is recomputed with the new
// profile's thresholds, in one transaction on the writer (logged, never thrown).
// Scores of another kind than the new profile's are dropped meanwhile: no
// threshold of one scale says anything about a number of the other.
void reconcile_focus_profile(db::DbPool& pool, std::string_view detector);

struct FaceCandidate {
  std::optional<double> focus; // none when the face could not be scored
  float score = 0;             // the detector's
  float area = 0;              // box width × height, in any unit shared by the photo's faces
};

struct FaceVerdict {
  std::optional<double> face_score;
  std::int64_t face_count = 0;
};

// The sharpest main face decides. Main faces are those at the detection gate
// the naming takes faces at; faces under a quarter of the largest of them, or
// more than the profile's band under the gate, never count.
FaceVerdict face_verdict(std::span<const FaceCandidate> faces, float detection_gate,
                         const DetectorFocusProfile& profile);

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
