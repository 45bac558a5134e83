#pragma once
// The detection job: every photo of one job through the engine, a few at a
// time, each result stored as it finishes (face gates, one decision per face,
// face rows, jersey-only suggestions, the photo's subjects, kit-colour samples
// and status), with a progress event per photo.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/detections.hpp"
#include "db/pool.hpp"
#include "face/local/engine.hpp"
#include "face/local/pipeline.hpp"
#include "processing/detect/decision.hpp"
#include "processing/detect/jersey_only.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing {

inline constexpr std::size_t kDetectPhotosInFlight = 6;
inline constexpr std::string_view kDetectProgressEvent = "detection-progress";
inline constexpr std::string_view kNoEngineText =
    "local engine unavailable — detection requires the on-device models";

struct DetectJobResult {
  std::uint64_t total_photos = 0;
  std::uint64_t processed = 0;
  std::uint64_t errored = 0;
  std::uint64_t faces_total = 0;
  std::uint64_t auto_approved = 0;
  std::uint64_t review = 0;
  std::uint64_t unmatched = 0;
  // Stored faces of kept photos whose decision changed when matched again
  // against the job's people as they are now, by their new decision.
  std::uint64_t rematched = 0;
  std::uint64_t rematched_auto_approved = 0;
  std::uint64_t rematched_review = 0;
  std::uint64_t rematched_unmatched = 0;
  // The people the run could name: subjects with a reference in its scope.
  std::uint64_t people = 0;
  // Review decisions on photos found again: carried to their faces, or dropped.
  std::uint64_t decisions_kept = 0;
  std::uint64_t decisions_dropped = 0;
};
json to_json(const DetectJobResult& result);

// Everything set up once per run and read by the storage of every photo.
struct DetectRunSettings {
  std::int64_t job_id = 0;
  MatchContext match; // references, jersey map, categories, combined kit, thresholds
  float quality_threshold = 0.7f;
  float focus_threshold = 0;
  float min_bbox_fraction = 0;
  float noise_floor = 0.30f;
  bool references_v2 = true;
  bool job_scope = true;
  bool team_color_disabled = true; // skips the kit-colour samples
  bool use_color_model = false;
  WearerIndex wearers;
  double body_depth = kBodyDepthOwnDetector;
  std::string model_version;
};

struct PhotoCounts {
  std::uint64_t faces = 0;
  std::uint64_t auto_approved = 0;
  std::uint64_t review = 0; // "auto" faces plus jersey-only suggestions
  std::uint64_t unmatched = 0;
  std::uint64_t suggestions = 0;
  std::uint64_t candidate_rows = 0;
  std::uint64_t decisions_kept = 0;    // carried over to a face found again at the same place
  std::uint64_t decisions_dropped = 0; // their face not found again
};

// A face found again overlapping a decided one by at least this much (over
// their union) is the same face.
inline constexpr double kSamePlaceOverlap = 0.5;

// One auto-approved face, for the photo's subjects and its colour samples.
struct ApprovedFace {
  std::int64_t subject_id = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

// The gates a face passes before its decision: the detector's score and the
// face focus when a focus threshold is set. A face small beside the photo's
// largest passes all the same (a real face of a group photo often is): it is
// matched and stored like any, and Review sets it aside while nobody names it.
struct FaceGates {
  float quality_threshold = 0.7f;
  float focus_threshold = 0;
  float min_area = 0; // 0: no face counts as small

  FaceGates(const std::vector<face::FaceRecord>& faces, float quality_threshold,
            float focus_threshold, float min_bbox_fraction);
  bool pass(const face::FaceRecord& face) const;
  bool small(const face::FaceRecord& face) const;
};

// A face candidate that keeps jersey-only suggestions off its photo.
bool face_owns_photo(const MatchDecision& decision, float noise_floor);

// Appends the references of the scope and model version to match, decoded:
// with references_v2 every reference as primary and the non-alternates as
// headshots too, else the non-alternates as primary only. Answers how many
// alternates were loaded. A BLOB that does not decode throws CommandError.
std::size_t load_reference_embeddings(db::DbPool& pool, const db::EmbeddingScope& scope,
                                      const std::string& model_version, bool references_v2,
                                      MatchContext& match);

// Stores one finished photo. Throws when a step that ends the job fails (the
// transaction is rolled back first); focus and colour problems are only logged.
// The photo ends "matched" when it has names, else "unmatched"; identity, the
// file's hash as it was read, becomes the photo's stored hash.
PhotoCounts store_photo_result(AppState& app, const DetectRunSettings& run, std::int64_t photo_id,
                               const std::string& path, const face::LocalDetectOutput& output,
                               const std::optional<std::string>& identity = std::nullopt);

struct RematchCounts {
  std::uint64_t changed = 0;
  std::uint64_t auto_approved = 0;
  std::uint64_t review = 0;
  std::uint64_t unmatched = 0;
};

// The engine-decided faces of photos an incremental run keeps, matched again
// from their stored embeddings against the run's people and thresholds; faces
// someone confirmed, reassigned or rejected are left as they are. The photos'
// automatic names and status follow the faces that changed.
RematchCounts rematch_kept_photos(db::DbPool& pool, const DetectRunSettings& run,
                                  const std::vector<std::int64_t>& photos);

// Shirt colours of the auto-approved faces of the file, stored as samples of
// their subjects' teams. Never throws: every problem is logged.
void sample_auto_approved_colors(AppState& app, const std::filesystem::path& file,
                                 const std::vector<ApprovedFace>& faces, bool use_color_model);

// The file the worker decodes: the rendition of camera raw files, layered
// documents and view-only formats (the photo itself when none can be made),
// TIFF, HEIC and everything else the photo itself.
std::filesystem::path detection_source_path(AppState& app, const std::string& path);

// One photo through the pipeline, jersey reading included. Errors are
// std::runtime_error with the text for the photo's row: kNoEngineText, or
// "local detect failed for {path}: {cause}".
face::LocalDetectOutput local_detect_worker(AppState& app, const std::string& path,
                                            face::LocalEngine* engine);

// The whole run; throws CommandError with the text the command answers. An
// incremental run (full false) finds faces only in photos that are new, changed
// since their faces were found, or without a result, and keeps every other
// photo's faces and decisions, matching its undecided faces again against the
// job's people as they are now; a full run finds them again in every photo.
DetectJobResult detect_job_run(AppState& app, std::int64_t job_id, bool full = false);

// The review decisions the next incremental run puts at risk: those on the
// photos it would find faces in again (changed since), by photo. A face found
// again at the same place keeps its decision; the others are dropped.
struct DecisionsAtRisk {
  std::uint64_t photos = 0;
  std::uint64_t decisions = 0;
};
DecisionsAtRisk decisions_at_risk(db::DbPool& pool, std::int64_t job_id);

// Read as the detection job reads its disable_*_for_jobs keys: true for "true"
// in any case, "1", a missing row or a failed read.
bool disable_flag_for_jobs(db::Connection& conn, std::string_view key);

} // namespace lumora::processing
