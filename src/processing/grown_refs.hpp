#pragma once
// The grown-references shadow trial: after a detection job, references grown
// from the organisation's earlier captioned folders are built, every stored
// face of the job is decided again with and without them, and the outcome is
// logged into four tables that nothing else reads. The job's own rows and
// references are never touched.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "face/color.hpp"
#include "processing/detect/decision.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing {

inline constexpr std::string_view kGrownRefsLogTarget = "lumora_local_lib::processing::grown_refs";
inline constexpr std::string_view kGrownRefsSettingKey = "grown_refs_shadow_enabled";

inline constexpr std::size_t kGrownRefsMaxFolders = 60;
inline constexpr std::size_t kGrownRefsPerSubject = 10;
inline constexpr std::size_t kGrownRefsNameChunk = 400;
inline constexpr std::int64_t kSecondsPerDay = 86400;

// One stored face of the job, its embedding decoded.
struct JobFaceRow {
  std::int64_t detection_id = 0;
  std::int64_t photo_id = 0;
  std::string file_path;
  std::vector<float> embedding;
  std::optional<std::string> ocr_number;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
};

// The unit-length mean of one subject's admitted faces from one earlier folder.
struct GrownReference {
  std::int64_t subject_id = 0;
  std::int64_t source_job_id = 0; // the folder's latest earlier job
  std::vector<float> vector;
  std::vector<std::int64_t> source_photo_ids; // in admission order
};

// The grown references in build order and the counters of the runs row.
struct GrownRefSources {
  std::vector<GrownReference> references;
  std::uint64_t roster_subjects = 0;
  std::uint64_t run_days = 0;
  std::uint64_t sources_looked_at = 0;
  std::uint64_t captioned_photos = 0;
  std::uint64_t name_not_on_roster = 0;
  std::uint64_t no_capture_time = 0;
  std::uint64_t same_day = 0;
  std::uint64_t no_stored_face = 0;
  std::uint64_t headshots_disagree = 0;
  std::uint64_t admitted_faces = 0;
  std::uint64_t reference_count = 0;
  std::uint64_t subjects_with_reference = 0;
};

// What the detection job hands over: a snapshot of its run.
struct GrownRefsTrialInput {
  std::int64_t job_id = 0;
  std::string model_version;
  std::vector<ReferenceEmbedding> headshot_references;
  JerseyNumbers jersey_numbers;
  SubjectCategories subject_categories;
  face::KitClusterMap kit_clusters;
  float auto_approve = 0.35f;
  float match = 0.25f;
  bool jersey_boost = true;
  bool colour_boost = false;
};

// Thrown when the application shuts down mid-trial; nothing more is written.
struct GrownRefsStopped : std::runtime_error {
  GrownRefsStopped() : std::runtime_error("the application is shutting down") {}
};

// The job's faces of the model version in id order; rows whose embedding does
// not decode (jersey-only rows among them) are left out.
std::vector<JobFaceRow> job_face_rows(db::Connection& conn, std::int64_t job_id,
                                      const std::string& model_version);

// The grown references of the job's earlier folders, with the counters of why
// captioned files were turned away. Throws db errors, and GrownRefsStopped
// when stop is requested between folders.
GrownRefSources collect_grown_ref_sources(db::Connection& conn, std::int64_t job_id,
                                          const std::string& model_version,
                                          std::span<const ReferenceEmbedding> references,
                                          float match_threshold, std::stop_token stop = {});

// The form in which two person names compare equal: typographic variants
// folded, marks dropped, lower-cased, white space collapsed to single blanks.
std::string person_name_key(std::string_view name);

// The form in which roster names and teams are compared with spoken words:
// NFKD without marks, a few letters with no decomposition spelt plainly ("ø"
// as "o", "ß" as "s", "ł" as "l"), typographic apostrophes and dashes made
// ASCII, then lower-cased. Not trimmed.
std::string fold_name(std::string_view name);

// Whether one folder lies inside the other (or is it), by whole path
// components and in any letter case.
bool folder_paths_overlap(std::string_view a, std::string_view b);

// The unit-length mean of vectors of one length; none when there is nothing
// to average or the sum is zero or not finite.
std::optional<std::vector<float>>
embedding_centroid(const std::vector<std::vector<float>>& vectors);

// The whole trial, inline. Never throws: a failure is logged as a skipped
// trial and leaves the previous run's rows as they were.
void grown_refs_trial(AppState& app, const GrownRefsTrialInput& input);

// Whether the detection job starts the trial: on unless the setting reads
// "false", "off" or "0"; a read error counts as on.
bool grown_refs_enabled(AppState& app);

// Runs the trial as owned background work of the application's task pool.
void start_grown_refs_trial(AppState& app, GrownRefsTrialInput input);

} // namespace lumora::processing
