#pragma once
// Typed queries of identification and review: faces, reference embeddings,
// jersey numbers, the people of each photo, and the recognition reports. All
// run on a connection the caller holds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

// --- Faces -------------------------------------------------------------------

inline constexpr std::string_view kFaceDetectionColumns =
    "id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, quality, matched_subject_id, "
    "match_confidence, match_source, created_at";

struct FaceDetection {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  double bbox_x = 0;
  double bbox_y = 0;
  double bbox_w = 0;
  double bbox_h = 0;
  std::optional<double> quality;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::string created_at;

  static FaceDetection from_row(const Row &r);
};
json to_json(const FaceDetection &face);

// A photo's faces in ascending id order.
std::vector<FaceDetection> face_detection_rows_collect(Connection &conn, std::int64_t photo_id);

inline constexpr std::string_view kReviewRowColumns =
    "fd.id, fd.photo_id, jp.file_path, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h, fd.quality, "
    "fd.matched_subject_id, s.display_name, s.external_id, fd.match_confidence, "
    "fd.match_source, ( SELECT GROUP_CONCAT(pip.iptc_name, ', ') FROM photo_iptc_persons pip "
    "WHERE pip.photo_id = fd.photo_id ) AS iptc_persons, fd.ocr_miss_visible_jersey, "
    "fd.excluded_from_calibration, fd.ocr_number, COALESCE(( SELECT MAX(f2.bbox_w * f2.bbox_h) "
    "FROM face_detections f2 WHERE f2.photo_id = fd.photo_id AND f2.match_source <> 'ocr_only' "
    "), 0.0) AS largest_face_area";

// One face in the review queue.
struct ReviewRow {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::string file_path;
  double bbox_x = 0;
  double bbox_y = 0;
  double bbox_w = 0;
  double bbox_h = 0;
  std::optional<double> quality;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<std::string> matched_subject_name;
  std::optional<std::string> matched_subject_external_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::optional<std::string> iptc_persons;
  bool ocr_miss_visible_jersey = false;
  bool excluded_from_calibration = false;
  std::optional<std::string> ocr_number;
  // The area of the photo's largest face, in the box's units (width × height).
  double largest_face_area = 0;

  static ReviewRow from_row(const Row &r);
};
json to_json(const ReviewRow &row);

// Filters of the review queue; an absent or empty one is left out.
struct ReviewQueueFilter {
  std::optional<std::int64_t> job_id;
  std::optional<std::string> engine;
  std::vector<std::string> match_sources;
};

struct ReviewQueueQuery {
  std::string sql;
  Params params;
};

// The queue's text from its fixed pieces, lowest confidence first.
ReviewQueueQuery review_queue_query(const ReviewQueueFilter &filter);

std::vector<ReviewRow> job_face_rows_collect(Connection &conn, std::string_view sql,
                                             const Params &params);
std::vector<ReviewRow> job_face_rows_collect(Connection &conn, const ReviewQueueFilter &filter);

struct FaceBoxRow {
  std::int64_t id = 0;
  double bbox_x = 0;
  double bbox_y = 0;
  double bbox_w = 0;
  double bbox_h = 0;

  static FaceBoxRow from_row(const Row &r);
};
json to_json(const FaceBoxRow &row);

// Every face of every job photo row with this path.
std::vector<FaceBoxRow> face_bbox_rows_collect(Connection &conn, const std::string &file_path);

// --- Reference embeddings ----------------------------------------------------

struct EmbeddingRow {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  Blob embedding; // as stored; decoding and its length check are the caller's

  static EmbeddingRow from_row(const Row &r);
};
json to_json(const EmbeddingRow &row);

struct FlaggedEmbeddingRow {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  Blob embedding;
  bool is_alternate = false; // promoted from a job photo ("alternate:" source)

  static FlaggedEmbeddingRow from_row(const Row &r);
};
json to_json(const FlaggedEmbeddingRow &row);

// Whose references to load; staff are always left out.
struct EmbeddingScope {
  enum class Kind { JobRoster, Library, SubjectIds };
  Kind kind = Kind::Library;
  std::int64_t job_id = 0;
  std::vector<std::int64_t> subject_ids;

  static EmbeddingScope job_roster(std::int64_t job_id) { return {Kind::JobRoster, job_id, {}}; }
  static EmbeddingScope library() { return {Kind::Library, 0, {}}; }
  static EmbeddingScope subjects(std::vector<std::int64_t> ids) {
    return {Kind::SubjectIds, 0, std::move(ids)};
  }
};

// References of one model version, alternates included and flagged.
std::vector<FlaggedEmbeddingRow>
reference_embedding_rows_collect_flagged(Connection &conn, const EmbeddingScope &scope,
                                         const std::string &model_version);
// References of one model version, alternates left out.
std::vector<EmbeddingRow> embedding_rows_collect(Connection &conn, const EmbeddingScope &scope,
                                                 const std::string &model_version);
// Every stored embedding, unfiltered.
std::vector<EmbeddingRow> embedding_rows_collect_every(Connection &conn);

// How many references of the subject were promoted from job photos.
std::int64_t subject_alternate_count(Connection& conn, std::int64_t subject_id);
// (id, embedding) of each of the subject's references of one model version,
// alternates and staff included; the BLOB as stored.
std::vector<std::pair<std::int64_t, std::optional<Blob>>>
subject_reference_blobs_collect(Connection& conn, std::int64_t subject_id,
                                const std::string& model_version);

// --- Jersey numbers ----------------------------------------------------------

struct JerseyRosterRow {
  std::int64_t subject_id = 0;
  std::string jersey_number; // trimmed, never empty
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::int64_t> category_id;

  static JerseyRosterRow from_row(const Row &r);
};
json to_json(const JerseyRosterRow &row);

// The whole library's wearers.
std::vector<JerseyRosterRow> jersey_roster_rows_collect(Connection &conn);
// The wearers among these subjects.
std::vector<JerseyRosterRow> jersey_roster_rows_collect(Connection &conn,
                                                        const std::vector<std::int64_t> &ids);
// The wearers assigned to a job.
std::vector<JerseyRosterRow> job_jersey_roster_rows_collect(Connection& conn, std::int64_t job_id);

// Subject id -> jersey number as stored (untrimmed), staff included; a later
// row of the same subject wins. The whole library, or a job's assigned subjects.
std::map<std::int64_t, std::string> jersey_numbers_collect(Connection& conn);
std::map<std::int64_t, std::string> job_jersey_numbers_collect(Connection& conn,
                                                               std::int64_t job_id);

// --- Photo subjects and IPTC persons -----------------------------------------

inline constexpr std::string_view kPhotoSubjectRowColumns =
    "ps.id, ps.photo_id, ps.subject_id, ps.confidence, ps.source, s.external_id, s.display_name";

struct PhotoSubjectRow {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::int64_t subject_id = 0;
  std::optional<double> confidence;
  std::string source;
  std::string subject_external_id;
  std::string subject_display_name;

  static PhotoSubjectRow from_row(const Row &r);
};
json to_json(const PhotoSubjectRow &row);

inline constexpr std::string_view kPhotoSubjectColumns =
    "id, photo_id, subject_id, confidence, source, created_at";

struct PhotoSubject {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::int64_t subject_id = 0;
  std::optional<double> confidence;
  std::string source;
  std::string created_at;

  static PhotoSubject from_row(const Row &r);
};
json to_json(const PhotoSubject &row);

inline constexpr std::string_view kSubjectPhotoRowColumns =
    "jp.id, jp.job_id, jp.file_path, jp.status, jp.processed_at, j.name, j.external_id";

struct SubjectPhotoRow {
  std::int64_t photo_id = 0;
  std::int64_t job_id = 0;
  std::string file_path;
  std::string status;
  std::optional<std::string> processed_at;
  std::string job_name;
  std::string job_external_id;

  static SubjectPhotoRow from_row(const Row &r);
};
json to_json(const SubjectPhotoRow &row);

inline constexpr std::string_view kPhotoIptcPersonRowColumns =
    "pip.id, pip.photo_id, pip.iptc_name, pip.resolved_subject_id, s.display_name, "
    "s.external_id, pip.created_at";

struct PhotoIptcPersonRow {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::string iptc_name;
  std::optional<std::int64_t> resolved_subject_id;
  std::optional<std::string> resolved_display_name;
  std::optional<std::string> resolved_external_id;
  std::string created_at;

  static PhotoIptcPersonRow from_row(const Row &r);
};
json to_json(const PhotoIptcPersonRow &row);

// A photo's subjects by name, ASCII case folded.
std::vector<PhotoSubjectRow> photo_subject_rows_collect(Connection &conn, std::int64_t photo_id);
// Replaces every subject of the photo with these, as manual tags, in one
// transaction; returns the photo's rows after the commit.
std::vector<PhotoSubject> photo_subjects_replace(Connection &conn, std::int64_t photo_id,
                                                 const std::vector<std::int64_t> &subject_ids);
// A subject's photos, newest shoot first (undated jobs last), then by path.
std::vector<SubjectPhotoRow> subject_photo_rows_collect(Connection &conn, std::int64_t subject_id);
std::vector<PhotoIptcPersonRow> photo_iptc_person_rows_collect(Connection &conn,
                                                               std::int64_t photo_id);

// --- Reports -----------------------------------------------------------------

struct JobReportRow {
  std::int64_t job_id = 0;
  std::string external_id;
  std::string name;
  std::optional<std::string> shoot_date;
  std::string status;
  std::int64_t aws_calls_made = 0;
  std::int64_t aws_calls_skipped_high = 0;
  std::int64_t aws_calls_skipped_low = 0;
  double cascade_high_threshold = 0;
  double cascade_low_threshold = 0;
  std::int64_t faces_total = 0;
  std::int64_t faces_adaface_direct = 0;
  std::int64_t faces_borderline = 0;
  std::int64_t faces_below_floor = 0;
  std::int64_t ocr_numbers_read = 0;
  std::int64_t ocr_agreed_with_match = 0;
  std::int64_t ocr_disagreed_with_match = 0;
  std::int64_t alternates_in_use = 0;

  static JobReportRow from_row(const Row &r);
};
json to_json(const JobReportRow &row);

struct SubjectReportRow {
  std::int64_t subject_id = 0;
  std::string external_id;
  std::string display_name;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  bool is_staff = false;
  std::int64_t photo_count = 0;
  std::int64_t job_count = 0;
  std::optional<std::string> last_seen;

  static SubjectReportRow from_row(const Row &r);
};
json to_json(const SubjectReportRow &row);

// An organization's jobs, newest first, with their cascade and face counts.
std::vector<JobReportRow> job_report_rows_collect(Connection &conn, std::int64_t organization_id);
// An organization's subjects, most photographed first, then by name without
// regard to ASCII case. Only the photos of the organization's jobs shot within
// the dates (compared as text, both inclusive) count.
std::vector<SubjectReportRow>
subject_report_rows_collect(Connection &conn, std::int64_t organization_id,
                            const std::optional<std::string> &start_date,
                            const std::optional<std::string> &end_date);

// --- Person names from metadata ----------------------------------------------

// The job's photos without any recorded name, by id: (id, file_path).
std::vector<std::pair<std::int64_t, std::string>> job_unscanned_photos_collect(Connection& conn,
                                                                               std::int64_t job_id);
// (display_name, id) of the subjects on the job's roster, in the database's order.
std::vector<std::pair<std::string, std::int64_t>>
job_roster_subject_names_collect(Connection& conn, std::int64_t job_id);
// (display_name, id) of every subject of the organization, in the database's order.
std::vector<std::pair<std::string, std::int64_t>>
organization_subject_names_collect(Connection& conn, std::int64_t organization_id);
// Records one name of a photo; a name the photo already has is left as it is.
void photo_iptc_person_insert(Connection& conn, std::int64_t photo_id, const std::string& name,
                              std::optional<std::int64_t> resolved_subject_id);

// --- Calibration -------------------------------------------------------------

struct CalibrationBandCounts {
  std::string band;
  std::int64_t detections = 0;
  std::int64_t tp = 0;
  std::int64_t fp = 0;
};

struct CalibrationCounts {
  std::int64_t photos = 0;
  std::int64_t photos_with_iptc = 0;
  std::int64_t detections_total = 0;
  std::int64_t detections_excluded = 0;
  std::vector<CalibrationBandCounts> bands;
  std::int64_t false_negatives = 0;
  std::int64_t false_positives_no_iptc = 0;
  std::int64_t ocr_miss_count = 0;
  std::int64_t photo_ocr_miss_count = 0;
  std::int64_t photo_excluded_count = 0;
  bool aws_present = false;
  std::int64_t aws_detections_total = 0;
  std::int64_t aws_detections_excluded = 0;
  std::int64_t aws_tp = 0;
  std::int64_t aws_fp = 0;
  std::int64_t aws_false_negatives = 0;
  std::int64_t aws_false_positives_no_iptc = 0;
};

// The counts of a job's calibration report, every query in one read
// transaction. min_area_fraction (0 to 1; 0 means no filter) drops faces
// smaller than that part of the largest own-engine face of their photo.
CalibrationCounts calibration_counts_collect(Connection& conn, std::int64_t job_id,
                                             double min_area_fraction);

// --- Inspection and diagnosis ------------------------------------------------

struct DetectionEmbeddingRow {
  Blob embedding; // as stored
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::optional<std::string> model_version;
};
// Throws the database layer's no-rows error for an unknown id.
DetectionEmbeddingRow detection_embedding_row(Connection& conn, std::int64_t detection_id);

// Every reference of one model version, staff and alternates included.
std::vector<EmbeddingRow> embedding_rows_collect_version(Connection& conn,
                                                         const std::string& model_version);

struct SubjectLabelRow {
  std::string display_name;
  std::string external_id;
  bool is_staff = false;
};
// None when the subject is gone.
std::optional<SubjectLabelRow> subject_label_row(Connection& conn, std::int64_t subject_id);

struct DiagnoseReferenceRow {
  std::int64_t id = 0;
  std::optional<std::string> source_image_path;
  Blob embedding;
  std::string model_version;
};
// The subject's references in id order.
std::vector<DiagnoseReferenceRow> diagnose_reference_rows_collect(Connection& conn,
                                                                  std::int64_t subject_id);

} // namespace lumora::db
