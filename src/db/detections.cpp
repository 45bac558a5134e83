/*
 * Reads faces, reference embeddings, jersey numbers, photo subjects and metadata names, and sums
 * them up as reports and calibration counts. For most record types one field list serves both
 * from_row and to_json, and its order has to be the column order of the queries that feed it.
 * Shared SQL pieces are joined to a whole statement per call, so a piece's leading AND or open
 * WHERE is part of its contract. Only photo_subjects_replace and photo_iptc_person_insert change
 * rows; calibration judges face matches by the names in photo_iptc_persons, not by photo_subjects.
 */
#include "db/detections.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {
namespace {

// The fourth column is 1 when the source path starts with "alternate:" and 0 otherwise, also for a
// NULL path. The join gives scoped_embeddings the alias s for its staff and id tests, and drops
// embeddings whose subject has no row.
constexpr std::string_view kFlaggedSelect =
    "SELECT fe.id, fe.subject_id, fe.embedding, CASE WHEN COALESCE(fe.source_image_path, '') "
    "LIKE 'alternate:%' THEN 1 ELSE 0 END FROM face_embeddings fe JOIN subjects s ON "
    "s.id = fe.subject_id";

// Has no flag column, so its rows cannot say which of them are alternates; embedding_rows_collect
// therefore pairs it with kNotAlternate.
constexpr std::string_view kPlainSelect =
    "SELECT fe.id, fe.subject_id, fe.embedding FROM face_embeddings fe JOIN subjects s ON "
    "s.id = fe.subject_id";

// COALESCE matters here: NULL NOT LIKE gives NULL, which a WHERE treats as false, so without it
// references with no source path would vanish together with the alternates.
constexpr std::string_view kNotAlternate =
    " AND COALESCE(fe.source_image_path, '') NOT LIKE 'alternate:%'";

// Runs one of the three scoped embedding texts; tail follows the version test.
template <class Map>
auto scoped_embeddings(Connection &conn, std::string_view select, const EmbeddingScope &scope,
                       const std::string &model_version, std::string_view tail, Map map) {
  // Each scope leaves out staff, with a NULL is_staff read as not staff, and takes a single model
  // version, since vectors of different models cannot be compared. The version is ?2 beside a job
  // id but ?1 in the library form, which binds nothing else.
  switch (scope.kind) {
  case EmbeddingScope::Kind::JobRoster:
    return query_list(conn,
                      fmt::format("{} JOIN job_assignments ja ON ja.subject_id = s.id WHERE "
                                  "ja.job_id = ?1 AND COALESCE(s.is_staff, 0) = 0 AND "
                                  "fe.model_version = ?2{}",
                                  select, tail),
                      {scope.job_id, model_version}, map);
  case EmbeddingScope::Kind::Library:
    return query_list(conn,
                      fmt::format("{} WHERE COALESCE(s.is_staff, 0) = 0 AND "
                                  "fe.model_version = ?1{}",
                                  select, tail),
                      {model_version}, map);
  case EmbeddingScope::Kind::SubjectIds: break;
  }
  // The text is formatted twice: the doubled braces leave this fmt::format as {0} and {1}, which
  // query_list_in then fills for the ids and for the number of the version's parameter. For that
  // reason select and tail must not hold braces of their own.
  return query_list_in(conn,
                       fmt::format("{} WHERE s.id IN ({{0}}) AND COALESCE(s.is_staff, 0) = 0 AND "
                                   "fe.model_version = ?{{1}}{}",
                                   select, tail),
                       scope.subject_ids, {model_version}, map);
}

// DISTINCT folds the repeats that the join to job_assignments brings when a subject is assigned to
// the job more than once. TRIM cleans the answer as well as the test, so " 12 " is handed out as
// "12".
constexpr std::string_view kJerseyBase =
    "SELECT DISTINCT s.id, TRIM(s.jersey_number), s.subcategory_id, s.category_id FROM "
    "subjects s";

// Carries no leading AND, because the library form puts it straight after WHERE and the other
// forms write their own. A number of only spaces trims to '' and is dropped just as NULL is.
constexpr std::string_view kJerseyTail =
    "COALESCE(s.is_staff, 0) = 0 AND s.jersey_number IS NOT NULL AND "
    "TRIM(s.jersey_number) <> ''";

// Face counts of one job: over its faces, and for the two agreement counts
// over faces matched to a subject that has a jersey number.
constexpr std::string_view kJobFaces =
    "FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE jp.job_id = j.id";
// The inner join drops faces without a matched subject, so the agreed and disagreed counts need
// not add up to ocr_numbers_read.
constexpr std::string_view kJobMatchedFaces =
    "FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id "
    "JOIN subjects s ON s.id = fd.matched_subject_id WHERE jp.job_id = j.id";
// The length test holds the count to faces that have an embedding, the same ones faces_total
// counts, so ocr_numbers_read cannot exceed it.
constexpr std::string_view kOcrRead =
    "length(fd.embedding) > 0 AND fd.ocr_number IS NOT NULL AND fd.ocr_number != ''";

// Each count is a subselect of its own tied to j.id, not a join, so the rows of one cannot
// multiply another and a job without faces still gets a row with zeros. The columns have to keep
// the order of kJobReportRowFields: the first ten have no alias, so only their position links them
// to a field.
std::string job_report_sql() {
  // A job with NULL cascade columns reports 0 calls and the thresholds 0.40 and 0.30. The last
  // count takes the alternates, of any model version, of subjects assigned to a photo of the job;
  // the IN test counts each embedding once even when its subject is on many photos.
  return fmt::format(
      "SELECT j.id, j.external_id, j.name, j.shoot_date, j.status, "
      "COALESCE(j.cascade_aws_calls_made, 0), "
      "COALESCE(j.cascade_aws_calls_skipped_high, 0), "
      "COALESCE(j.cascade_aws_calls_skipped_low, 0), "
      "COALESCE(j.cascade_high_threshold, 0.40), "
      "COALESCE(j.cascade_low_threshold, 0.30), "
      "(SELECT COUNT(*) {0} AND length(fd.embedding) > 0) AS faces_total, "
      "(SELECT COUNT(*) {0} AND fd.match_source_cascade = 'adaface_direct') "
      "AS faces_adaface_direct, "
      "(SELECT COUNT(*) {0} AND fd.match_source_cascade = 'borderline') AS faces_borderline, "
      "(SELECT COUNT(*) {0} AND fd.match_source_cascade = 'below_floor') AS faces_below_floor, "
      "(SELECT COUNT(*) {0} AND {2}) AS ocr_numbers_read, "
      "(SELECT COUNT(*) {1} AND {2} AND s.jersey_number IS NOT NULL AND "
      "fd.ocr_number = s.jersey_number) AS ocr_agreed_with_match, "
      "(SELECT COUNT(*) {1} AND {2} AND s.jersey_number IS NOT NULL AND "
      "fd.ocr_number != s.jersey_number) AS ocr_disagreed_with_match, "
      "(SELECT COUNT(*) FROM face_embeddings fe WHERE fe.source_image_path LIKE 'alternate:%' "
      "AND fe.subject_id IN (SELECT DISTINCT ps.subject_id FROM photo_subjects ps "
      "JOIN job_photos jp ON jp.id = ps.photo_id WHERE jp.job_id = j.id)) AS alternates_in_use "
      "FROM jobs j WHERE j.organization_id = ?1 ORDER BY j.id DESC",
      kJobFaces, kJobMatchedFaces, kOcrRead);
}

} // namespace

// --- Faces -------------------------------------------------------------------

constexpr auto kFaceDetectionFields = std::tuple{
    field("id", &FaceDetection::id),
    field("photo_id", &FaceDetection::photo_id),
    field("bbox_x", &FaceDetection::bbox_x),
    field("bbox_y", &FaceDetection::bbox_y),
    field("bbox_w", &FaceDetection::bbox_w),
    field("bbox_h", &FaceDetection::bbox_h),
    field("quality", &FaceDetection::quality),
    field("matched_subject_id", &FaceDetection::matched_subject_id),
    field("match_confidence", &FaceDetection::match_confidence),
    field("match_source", &FaceDetection::match_source),
    field("created_at", &FaceDetection::created_at),
};

// A select that feeds this has to list kFaceDetectionColumns in the order of the field list, so a
// new field goes into both at the same place.
FaceDetection FaceDetection::from_row(const Row& r) {
  return record_from_row(r, kFaceDetectionFields);
}

json to_json(const FaceDetection& f) { return record_to_json(f, kFaceDetectionFields); }

// Returns the photo's faces from every engine, matched or not; sorting by id keeps the list in the
// same order from call to call.
std::vector<FaceDetection> face_detection_rows_collect(Connection &conn, std::int64_t photo_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM face_detections WHERE photo_id = ?1 ORDER BY id",
                                kFaceDetectionColumns),
                    {photo_id}, FaceDetection::from_row);
}

// Must follow kReviewRowColumns, which review_queue_query selects. The matched subject's name and
// external id come through a LEFT JOIN, so their members have to take NULL for a face without a
// match.
constexpr auto kReviewRowFields = std::tuple{
    field("id", &ReviewRow::id),
    field("photo_id", &ReviewRow::photo_id),
    field("file_path", &ReviewRow::file_path),
    field("bbox_x", &ReviewRow::bbox_x),
    field("bbox_y", &ReviewRow::bbox_y),
    field("bbox_w", &ReviewRow::bbox_w),
    field("bbox_h", &ReviewRow::bbox_h),
    field("quality", &ReviewRow::quality),
    field("matched_subject_id", &ReviewRow::matched_subject_id),
    field("matched_subject_name", &ReviewRow::matched_subject_name),
    field("matched_subject_external_id", &ReviewRow::matched_subject_external_id),
    field("match_confidence", &ReviewRow::match_confidence),
    field("match_source", &ReviewRow::match_source),
    field("iptc_persons", &ReviewRow::iptc_persons),
    field("ocr_miss_visible_jersey", &ReviewRow::ocr_miss_visible_jersey),
    field("excluded_from_calibration", &ReviewRow::excluded_from_calibration),
    field("ocr_number", &ReviewRow::ocr_number),
    field("largest_face_area", &ReviewRow::largest_face_area),
};

ReviewRow ReviewRow::from_row(const Row& r) { return record_from_row(r, kReviewRowFields); }

json to_json(const ReviewRow& f) { return record_to_json(f, kReviewRowFields); }

// Builds the text and its values side by side. The ? marks have no numbers and bind in order of
// appearance, so each clause has to add its values in the same step as its text. A filter with a
// job, an engine and two match sources gives four marks and four values; an empty filter selects
// the faces of all jobs.
ReviewQueueQuery review_queue_query(const ReviewQueueFilter &filter) {
  ReviewQueueQuery q;
  // The LEFT JOIN keeps faces with no matched subject in the queue. WHERE 1=1 lets each condition
  // below begin with AND, whichever of them are present.
  q.sql = fmt::format("SELECT {} FROM face_detections fd JOIN job_photos jp ON jp.id = "
                      "fd.photo_id LEFT JOIN subjects s ON s.id = fd.matched_subject_id "
                      "WHERE 1=1",
                      kReviewRowColumns);
  if (filter.job_id) {
    q.sql += " AND jp.job_id = ?";
    q.params.add(*filter.job_id);
  }
  // An empty engine text counts as no engine filter, the same as an absent one.
  if (filter.engine && !filter.engine->empty()) {
    q.sql += " AND fd.engine = ?";
    q.params.add(*filter.engine);
  }
  // Skipped for an empty list, because IN () matches no row while an empty list here means no
  // restriction.
  if (!filter.match_sources.empty()) {
    q.sql += " AND fd.match_source IN (";
    q.sql += placeholders(filter.match_sources.size());
    q.sql += ")";
    q.params.add_all(filter.match_sources);
  }
  // The weakest matches come first. SQLite sorts NULL below every number, so faces without a
  // confidence lead, for example NULL, 0.31, 0.58.
  q.sql += " ORDER BY fd.match_confidence ASC";
  return q;
}

// Takes SQL that is already built, such as the text and values from review_queue_query. It has to
// select kReviewRowColumns in their order, as ReviewRow::from_row relies on it.
std::vector<ReviewRow> job_face_rows_collect(Connection &conn, std::string_view sql,
                                             const Params &params) {
  return query_list(conn, sql, params, ReviewRow::from_row);
}

std::vector<ReviewRow> job_face_rows_collect(Connection &conn, const ReviewQueueFilter &filter) {
  ReviewQueueQuery q = review_queue_query(filter);
  return job_face_rows_collect(conn, q.sql, q.params);
}

constexpr auto kFaceBoxRowFields = std::tuple{
    field("id", &FaceBoxRow::id),         field("bbox_x", &FaceBoxRow::bbox_x),
    field("bbox_y", &FaceBoxRow::bbox_y), field("bbox_w", &FaceBoxRow::bbox_w),
    field("bbox_h", &FaceBoxRow::bbox_h),
};

FaceBoxRow FaceBoxRow::from_row(const Row& r) { return record_from_row(r, kFaceBoxRowFields); }

json to_json(const FaceBoxRow& b) { return record_to_json(b, kFaceBoxRowFields); }

// Finds photos by the exact path text. When several job_photos rows share the path, as with one
// file in two jobs, the faces of all of them come back in one list without a set order.
std::vector<FaceBoxRow> face_bbox_rows_collect(Connection &conn, const std::string &file_path) {
  return query_list(conn,
                    "SELECT fd.id, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM "
                    "face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE "
                    "jp.file_path = ?1",
                    {file_path}, FaceBoxRow::from_row);
}

// --- Reference embeddings ----------------------------------------------------

constexpr auto kEmbeddingRowFields = std::tuple{
    field("id", &EmbeddingRow::id),
    field("subject_id", &EmbeddingRow::subject_id),
    field("embedding", &EmbeddingRow::embedding),
};

// The three queries that use this select id, subject_id and embedding in that order, and a new one
// has to do the same.
EmbeddingRow EmbeddingRow::from_row(const Row& r) {
  return record_from_row(r, kEmbeddingRowFields);
}

json to_json(const EmbeddingRow& e) { return record_to_json(e, kEmbeddingRowFields); }

// The last field is filled from the CASE column of kFlaggedSelect, which has no name there, so it
// has to stay fourth in both places.
constexpr auto kFlaggedEmbeddingRowFields = std::tuple{
    field("id", &FlaggedEmbeddingRow::id),
    field("subject_id", &FlaggedEmbeddingRow::subject_id),
    field("embedding", &FlaggedEmbeddingRow::embedding),
    field("is_alternate", &FlaggedEmbeddingRow::is_alternate),
};

FlaggedEmbeddingRow FlaggedEmbeddingRow::from_row(const Row& r) {
  return record_from_row(r, kFlaggedEmbeddingRowFields);
}

json to_json(const FlaggedEmbeddingRow& e) { return record_to_json(e, kFlaggedEmbeddingRowFields); }

// The empty tail lets alternates through, each marked by is_alternate, so a caller can treat them
// apart from the ordinary references.
std::vector<FlaggedEmbeddingRow>
reference_embedding_rows_collect_flagged(Connection &conn, const EmbeddingScope &scope,
                                         const std::string &model_version) {
  return scoped_embeddings(conn, kFlaggedSelect, scope, model_version, "",
                           FlaggedEmbeddingRow::from_row);
}

// Cuts the alternates in SQL, so a subject whose references in this model version are all
// alternates does not appear at all.
std::vector<EmbeddingRow> embedding_rows_collect(Connection &conn, const EmbeddingScope &scope,
                                                 const std::string &model_version) {
  return scoped_embeddings(conn, kPlainSelect, scope, model_version, kNotAlternate,
                           EmbeddingRow::from_row);
}

// Applies none of the scope rules: staff, alternates and all model versions are in the list.
// EmbeddingRow does not carry the version, so a caller cannot tell afterwards which vectors belong
// together.
std::vector<EmbeddingRow> embedding_rows_collect_every(Connection &conn) {
  return query_list(conn, "SELECT id, subject_id, embedding FROM face_embeddings", {},
                    EmbeddingRow::from_row);
}

// Counts across all model versions. A NULL source path fails the LIKE test and is not counted, and
// an unknown subject gives 0.
std::int64_t subject_alternate_count(Connection& conn, std::int64_t subject_id) {
  return query_scalar<std::int64_t>(conn,
                                    "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 "
                                    "AND source_image_path LIKE 'alternate:%'",
                                    {subject_id});
}

// Narrows by subject and model version only, so alternates are included and staff subjects are
// answered too. A row with a NULL embedding is kept as its id with an empty optional, which the
// caller has to check before using the vector.
std::vector<std::pair<std::int64_t, std::optional<Blob>>>
subject_reference_blobs_collect(Connection& conn, std::int64_t subject_id,
                                const std::string& model_version) {
  return query_list(
      conn,
      "SELECT id, embedding FROM face_embeddings WHERE subject_id = ?1 AND model_version = ?2",
      {subject_id, model_version}, [](const Row& r) {
        return std::make_pair(r.get<std::int64_t>(0), r.get<std::optional<Blob>>(1));
      });
}

// --- Jersey numbers ----------------------------------------------------------

constexpr auto kJerseyRosterRowFields = std::tuple{
    field("subject_id", &JerseyRosterRow::subject_id),
    field("jersey_number", &JerseyRosterRow::jersey_number),
    field("subcategory_id", &JerseyRosterRow::subcategory_id),
    field("category_id", &JerseyRosterRow::category_id),
};

JerseyRosterRow JerseyRosterRow::from_row(const Row& r) {
  return record_from_row(r, kJerseyRosterRowFields);
}

json to_json(const JerseyRosterRow& row) { return record_to_json(row, kJerseyRosterRowFields); }

std::vector<JerseyRosterRow> jersey_roster_rows_collect(Connection &conn) {
  // The library form binds nothing: the count check refuses any stray value.
  return query_list(conn, fmt::format("{} WHERE {}", kJerseyBase, kJerseyTail), {},
                    JerseyRosterRow::from_row);
}

// The doubled braces keep {0} for query_list_in, as in scoped_embeddings. Staff and subjects
// without a number give no row, so the result can be shorter than ids and has to be matched by
// subject_id, not by position.
std::vector<JerseyRosterRow> jersey_roster_rows_collect(Connection &conn,
                                                        const std::vector<std::int64_t> &ids) {
  return query_list_in(conn,
                       fmt::format("{} WHERE s.id IN ({{0}}) AND {}", kJerseyBase, kJerseyTail),
                       ids, {}, JerseyRosterRow::from_row);
}

// Goes by job_assignments, so a subject who is seen in the job's photos but not assigned to the
// job is missing here.
std::vector<JerseyRosterRow> job_jersey_roster_rows_collect(Connection& conn, std::int64_t job_id) {
  return query_list(conn,
                    fmt::format("{} JOIN job_assignments ja ON ja.subject_id = s.id WHERE "
                                "ja.job_id = ?1 AND {}",
                                kJerseyBase, kJerseyTail),
                    {job_id}, JerseyRosterRow::from_row);
}

// Unlike the roster queries, this keeps staff and hands out the number untrimmed: " 12" stays "
// 12", and a number of only spaces is still an entry. Trim before comparing it with a roster
// number.
std::map<std::int64_t, std::string> jersey_numbers_collect(Connection& conn) {
  return query_map<std::int64_t>(
      conn,
      "SELECT id, jersey_number FROM subjects WHERE jersey_number IS NOT NULL AND "
      "jersey_number <> ''",
      {}, [](const Row& r) { return r.get<std::string>(1); });
}

// Same untrimmed texts, staff included, for the subjects assigned to one job. A subject assigned
// twice still has one entry, as the id is the map's key.
std::map<std::int64_t, std::string> job_jersey_numbers_collect(Connection& conn,
                                                               std::int64_t job_id) {
  return query_map<std::int64_t>(
      conn,
      "SELECT s.id, s.jersey_number FROM subjects s JOIN job_assignments ja ON "
      "ja.subject_id = s.id WHERE ja.job_id = ?1 AND s.jersey_number IS NOT NULL AND "
      "s.jersey_number <> ''",
      {job_id}, [](const Row& r) { return r.get<std::string>(1); });
}

// --- Photo subjects and IPTC persons -----------------------------------------

constexpr auto kPhotoSubjectRowFields = std::tuple{
    field("id", &PhotoSubjectRow::id),
    field("photo_id", &PhotoSubjectRow::photo_id),
    field("subject_id", &PhotoSubjectRow::subject_id),
    field("confidence", &PhotoSubjectRow::confidence),
    field("source", &PhotoSubjectRow::source),
    field("subject_external_id", &PhotoSubjectRow::subject_external_id),
    field("subject_display_name", &PhotoSubjectRow::subject_display_name),
};

PhotoSubjectRow PhotoSubjectRow::from_row(const Row& r) {
  return record_from_row(r, kPhotoSubjectRowFields);
}

json to_json(const PhotoSubjectRow& p) { return record_to_json(p, kPhotoSubjectRowFields); }

// The stored row with its created_at and no subject names; PhotoSubjectRow is the form that is
// joined with the subject.
constexpr auto kPhotoSubjectFields = std::tuple{
    field("id", &PhotoSubject::id),
    field("photo_id", &PhotoSubject::photo_id),
    field("subject_id", &PhotoSubject::subject_id),
    field("confidence", &PhotoSubject::confidence),
    field("source", &PhotoSubject::source),
    field("created_at", &PhotoSubject::created_at),
};

PhotoSubject PhotoSubject::from_row(const Row& r) {
  return record_from_row(r, kPhotoSubjectFields);
}

json to_json(const PhotoSubject& p) { return record_to_json(p, kPhotoSubjectFields); }

constexpr auto kSubjectPhotoRowFields = std::tuple{
    field("photo_id", &SubjectPhotoRow::photo_id),
    field("job_id", &SubjectPhotoRow::job_id),
    field("file_path", &SubjectPhotoRow::file_path),
    field("status", &SubjectPhotoRow::status),
    field("processed_at", &SubjectPhotoRow::processed_at),
    field("job_name", &SubjectPhotoRow::job_name),
    field("job_external_id", &SubjectPhotoRow::job_external_id),
};

SubjectPhotoRow SubjectPhotoRow::from_row(const Row& r) {
  return record_from_row(r, kSubjectPhotoRowFields);
}

json to_json(const SubjectPhotoRow& p) { return record_to_json(p, kSubjectPhotoRowFields); }

// The display name and external id belong to the resolved subject and are NULL as long as the name
// has none.
constexpr auto kPhotoIptcPersonRowFields = std::tuple{
    field("id", &PhotoIptcPersonRow::id),
    field("photo_id", &PhotoIptcPersonRow::photo_id),
    field("iptc_name", &PhotoIptcPersonRow::iptc_name),
    field("resolved_subject_id", &PhotoIptcPersonRow::resolved_subject_id),
    field("resolved_display_name", &PhotoIptcPersonRow::resolved_display_name),
    field("resolved_external_id", &PhotoIptcPersonRow::resolved_external_id),
    field("created_at", &PhotoIptcPersonRow::created_at),
};

PhotoIptcPersonRow PhotoIptcPersonRow::from_row(const Row& r) {
  return record_from_row(r, kPhotoIptcPersonRowFields);
}

json to_json(const PhotoIptcPersonRow& p) { return record_to_json(p, kPhotoIptcPersonRowFields); }

// NOCASE folds only ASCII letters, so a name that begins with an accented letter sorts after those
// with z. The inner join leaves out an assignment whose subject has no row.
std::vector<PhotoSubjectRow> photo_subject_rows_collect(Connection &conn, std::int64_t photo_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM photo_subjects ps JOIN subjects s ON "
                                "s.id = ps.subject_id WHERE ps.photo_id = ?1 "
                                "ORDER BY s.display_name COLLATE NOCASE",
                                kPhotoSubjectRowColumns),
                    {photo_id}, PhotoSubjectRow::from_row);
}

// Replaces the photo's whole list, whatever the source of the old rows was: automatic assignments
// go too, along with their confidence, and every new row is marked "manual". An empty list just
// clears the photo.
std::vector<PhotoSubject> photo_subjects_replace(Connection &conn, std::int64_t photo_id,
                                                 const std::vector<std::int64_t> &subject_ids) {
  // The delete and the inserts share one transaction, so other connections do not see the photo
  // without subjects in between, and a failed insert does not cost it the old list.
  transaction(conn, [&] {
    execute(conn, "DELETE FROM photo_subjects WHERE photo_id = ?1", {photo_id});
    // A plain INSERT without OR IGNORE: a repeated id is not filtered out here, so callers should
    // pass each subject once.
    for (std::int64_t subject_id : subject_ids) {
      execute(conn, "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, ?3)",
              {photo_id, subject_id, "manual"});
    }
  });
  // Read back from the table because the ids and created_at are set by the database, not by the
  // insert above.
  return query_list(
      conn, fmt::format("SELECT {} FROM photo_subjects WHERE photo_id = ?1", kPhotoSubjectColumns),
      {photo_id}, PhotoSubject::from_row);
}

// One row for each assignment, so a file that belongs to two jobs shows up under both. The latest
// shoot comes first, and jobs without a shoot date come last, since NULL is lowest in SQLite and
// the order is descending.
std::vector<SubjectPhotoRow> subject_photo_rows_collect(Connection &conn, std::int64_t subject_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM photo_subjects ps JOIN job_photos jp ON "
                                "jp.id = ps.photo_id JOIN jobs j ON j.id = jp.job_id WHERE "
                                "ps.subject_id = ?1 ORDER BY j.shoot_date DESC, jp.file_path",
                                kSubjectPhotoRowColumns),
                    {subject_id}, SubjectPhotoRow::from_row);
}

// The LEFT JOIN keeps names that have no subject yet; an inner join would hide exactly those that
// are still to be resolved.
std::vector<PhotoIptcPersonRow> photo_iptc_person_rows_collect(Connection &conn,
                                                               std::int64_t photo_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM photo_iptc_persons pip LEFT JOIN subjects s ON "
                                "s.id = pip.resolved_subject_id WHERE pip.photo_id = ?1 "
                                "ORDER BY pip.iptc_name COLLATE NOCASE",
                                kPhotoIptcPersonRowColumns),
                    {photo_id}, PhotoIptcPersonRow::from_row);
}

// --- Reports -----------------------------------------------------------------

constexpr auto kJobReportRowFields = std::tuple{
    field("job_id", &JobReportRow::job_id),
    field("external_id", &JobReportRow::external_id),
    field("name", &JobReportRow::name),
    field("shoot_date", &JobReportRow::shoot_date),
    field("status", &JobReportRow::status),
    field("aws_calls_made", &JobReportRow::aws_calls_made),
    field("aws_calls_skipped_high", &JobReportRow::aws_calls_skipped_high),
    field("aws_calls_skipped_low", &JobReportRow::aws_calls_skipped_low),
    field("cascade_high_threshold", &JobReportRow::cascade_high_threshold),
    field("cascade_low_threshold", &JobReportRow::cascade_low_threshold),
    field("faces_total", &JobReportRow::faces_total),
    field("faces_adaface_direct", &JobReportRow::faces_adaface_direct),
    field("faces_borderline", &JobReportRow::faces_borderline),
    field("faces_below_floor", &JobReportRow::faces_below_floor),
    field("ocr_numbers_read", &JobReportRow::ocr_numbers_read),
    field("ocr_agreed_with_match", &JobReportRow::ocr_agreed_with_match),
    field("ocr_disagreed_with_match", &JobReportRow::ocr_disagreed_with_match),
    field("alternates_in_use", &JobReportRow::alternates_in_use),
};

JobReportRow JobReportRow::from_row(const Row& r) {
  return record_from_row(r, kJobReportRowFields);
}

json to_json(const JobReportRow& r) { return record_to_json(r, kJobReportRowFields); }

// The last three fields are aggregates of subject_report_rows_collect. last_seen is NULL for a
// subject with no counted job, while the two counts are then 0.
constexpr auto kSubjectReportRowFields = std::tuple{
    field("subject_id", &SubjectReportRow::subject_id),
    field("external_id", &SubjectReportRow::external_id),
    field("display_name", &SubjectReportRow::display_name),
    field("team_or_group", &SubjectReportRow::team_or_group),
    field("jersey_number", &SubjectReportRow::jersey_number),
    field("is_staff", &SubjectReportRow::is_staff),
    field("photo_count", &SubjectReportRow::photo_count),
    field("job_count", &SubjectReportRow::job_count),
    field("last_seen", &SubjectReportRow::last_seen),
};

SubjectReportRow SubjectReportRow::from_row(const Row& r) {
  return record_from_row(r, kSubjectReportRowFields);
}

json to_json(const SubjectReportRow& r) { return record_to_json(r, kSubjectReportRowFields); }

// Covers one organization's jobs, highest id first; jobs without photos are included.
std::vector<JobReportRow> job_report_rows_collect(Connection &conn, std::int64_t organization_id) {
  return query_list(conn, job_report_sql(), {organization_id}, JobReportRow::from_row);
}

// Lists every subject of the organization, also those without photos. An absent date arrives as
// NULL and leaves that side open; given dates are inclusive and compared as stored, so they need
// the same form as shoot_date. A job without a shoot date counts only when both bounds are absent,
// because comparing NULL is never true.
std::vector<SubjectReportRow>
subject_report_rows_collect(Connection &conn, std::int64_t organization_id,
                            const std::optional<std::string> &start_date,
                            const std::optional<std::string> &end_date) {
  // The job conditions stand in the ON clause, since in WHERE they would remove subjects with no
  // passing job. A failing job leaves j.id NULL, and COUNT skips the NULL that the CASE then
  // yields. With 3 photos in a job inside the dates and 2 in one outside, photo_count is 3 and
  // job_count 1. DISTINCT is needed because each job repeats once per photo.
  return query_list(
      conn,
      // Only assignments whose job passes every condition count: a photo of
      // another organization's job, or of a job outside the dates, is no photo
      // of this report.
      "SELECT s.id, s.external_id, s.display_name, s.team_or_group, s.jersey_number, s.is_staff, "
      "COUNT(DISTINCT CASE WHEN j.id IS NOT NULL THEN ps.photo_id END) AS photo_count, "
      "COUNT(DISTINCT j.id) AS job_count, MAX(j.shoot_date) AS last_seen FROM subjects s "
      "LEFT JOIN photo_subjects ps ON ps.subject_id = s.id "
      "LEFT JOIN job_photos jp ON jp.id = ps.photo_id "
      "LEFT JOIN jobs j ON j.id = jp.job_id AND j.organization_id = s.organization_id AND "
      "(?2 IS NULL OR j.shoot_date >= ?2) AND (?3 IS NULL OR j.shoot_date <= ?3) "
      "WHERE s.organization_id = ?1 GROUP BY s.id "
      "ORDER BY photo_count DESC, s.display_name COLLATE NOCASE, s.id",
      {organization_id, start_date, end_date}, SubjectReportRow::from_row);
}

} // namespace lumora::db

namespace lumora::db {

// --- Person names from metadata ----------------------------------------------

std::vector<std::pair<std::int64_t, std::string>>
job_unscanned_photos_collect(Connection& conn, std::int64_t job_id) {
  // A photo counts as unscanned while it has no row in photo_iptc_persons. The test sees stored
  // names only, so a photo for which none was stored is listed again on the next call.
  return query_list(conn,
                    "SELECT jp.id, jp.file_path FROM job_photos jp WHERE jp.job_id = ?1 AND NOT "
                    "EXISTS ( SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = jp.id ) "
                    "ORDER BY jp.id",
                    {job_id}, [](const Row& r) {
                      return std::make_pair(r.get<std::int64_t>(0), r.get<std::string>(1));
                    });
}

namespace {
// Expects the name in column 0 and the id in column 1, the reverse of the usual id-first order;
// both queries below select them that way.
std::pair<std::string, std::int64_t> name_and_id(const Row& r) {
  return {r.get<std::string>(0), r.get<std::int64_t>(1)};
}
} // namespace

std::vector<std::pair<std::string, std::int64_t>>
job_roster_subject_names_collect(Connection& conn, std::int64_t job_id) {
  // Answers pairs and not a map by name, so two subjects with the same display name both stay
  // visible to the caller.
  return query_list(conn,
                    "SELECT s.display_name, s.id FROM subjects s JOIN job_assignments ja ON "
                    "ja.subject_id = s.id WHERE ja.job_id = ?1",
                    {job_id}, name_and_id);
}

std::vector<std::pair<std::string, std::int64_t>>
organization_subject_names_collect(Connection& conn, std::int64_t organization_id) {
  // The wider set for matching names: every subject of the organization, staff included, whether
  // assigned to a job or not.
  return query_list(conn, "SELECT display_name, id FROM subjects WHERE organization_id = ?1",
                    {organization_id}, name_and_id);
}

// OR IGNORE skips a row that collides with a uniqueness rule of the table and raises no error. The
// row already there keeps its resolved subject, so this cannot be used to change a resolution
// later.
void photo_iptc_person_insert(Connection& conn, std::int64_t photo_id, const std::string& name,
                              std::optional<std::int64_t> resolved_subject_id) {
  execute(conn,
          "INSERT OR IGNORE INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) "
          "VALUES (?1, ?2, ?3)",
          {photo_id, name, resolved_subject_id});
}

// --- Calibration -------------------------------------------------------------

namespace {

// One similarity range: the label that is reported and the SQL condition that selects it, written
// without a leading AND.
struct Band {
  const char* label;
  const char* condition;
};

// The ranges include their lower bound and exclude the upper one, so each face falls in exactly
// one band: 0.595 belongs to "0.50-0.59" and 0.60 to "0.60+". The NULL band is needed because a
// NULL similarity fails every comparison. The order here is the order of the answer.
constexpr Band kCalibrationBands[] = {
    {"0.60+", "fd.adaface_top_similarity >= 0.60"},
    {"0.50-0.59", "fd.adaface_top_similarity >= 0.50 AND fd.adaface_top_similarity < 0.60"},
    {"0.40-0.49 auto", "fd.adaface_top_similarity >= 0.40 AND fd.adaface_top_similarity < 0.50"},
    {"0.30-0.39 border", "fd.adaface_top_similarity >= 0.30 AND fd.adaface_top_similarity < 0.40"},
    {"0.20-0.29", "fd.adaface_top_similarity >= 0.20 AND fd.adaface_top_similarity < 0.30"},
    {"< 0.20", "fd.adaface_top_similarity < 0.20"},
    {"null", "fd.adaface_top_similarity IS NULL"},
};

// The engine is formatted into the text, not bound, which leaves ?2 free for the background
// filter. Pass only fixed names such as the two used below, never input.
constexpr const char* kFacesOfJob =
    "SELECT COUNT(*) FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE "
    "jp.job_id = ?1 AND fd.engine = '{}'";
// A face counts only when neither it nor its photo is excluded.
constexpr const char* kCounted =
    " AND fd.excluded_from_calibration = 0 AND jp.excluded_from_calibration = 0";
// True when the matched subject's display name is among the names stored for the same photo. It
// compares the texts and does not look at resolved_subject_id.
constexpr const char* kNameMatches =
    "EXISTS ( SELECT 1 FROM subjects s_match JOIN photo_iptc_persons pip ON pip.iptc_name = "
    "s_match.display_name WHERE s_match.id = fd.matched_subject_id AND pip.photo_id = "
    "fd.photo_id )";
// Limits false positives to photos that have names, since without any there is nothing to
// contradict a match; those faces are counted by no_names instead.
constexpr const char* kPhotoHasNames =
    " AND EXISTS ( SELECT 1 FROM photo_iptc_persons pip2 WHERE pip2.photo_id = fd.photo_id )";
// Counts faces, not missing people, and only on photos with at least one resolved name. Take such
// a photo with three counted faces: one matched to that name, one to a subject not named there,
// one unmatched. That gives 1 true positive, 1 false positive and 2 false negatives, as the wrong
// match counts on both sides.
constexpr const char* kFalseNegative =
    " AND EXISTS ( SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = fd.photo_id AND "
    "pip.resolved_subject_id IS NOT NULL ) AND ( fd.matched_subject_id IS NULL OR NOT EXISTS ( "
    "SELECT 1 FROM subjects s_match JOIN photo_iptc_persons pip2 ON pip2.iptc_name = "
    "s_match.display_name WHERE s_match.id = fd.matched_subject_id AND pip2.photo_id = "
    "fd.photo_id ) )";
// Matched faces on photos without names, which can be judged neither right nor wrong. Together
// with tp and fp they make up all counted faces that have a match.
constexpr const char* kNoNames = " AND fd.matched_subject_id IS NOT NULL AND NOT EXISTS ( SELECT "
                                 "1 FROM photo_iptc_persons pip WHERE pip.photo_id = fd.photo_id )";

// The queries of one engine; the background filter (bound as ?2) ends each.
struct EngineQueries {
  // faces has to be declared before counted: members are initialised in order of declaration, and
  // counted is built from faces.
  std::string faces, counted;

  // fmt::runtime is used because the text comes from a constant and not from a literal at the
  // call; its only placeholder is the engine.
  explicit EngineQueries(const char* engine)
      : faces(fmt::format(fmt::runtime(kFacesOfJob), engine)), counted(faces + kCounted) {}
  std::string tp() const {
    return counted + " AND fd.matched_subject_id IS NOT NULL AND " + kNameMatches;
  }
  std::string fp() const {
    return counted + " AND fd.matched_subject_id IS NOT NULL AND NOT " + kNameMatches +
           kPhotoHasNames;
  }
  std::string false_negatives() const { return counted + kFalseNegative; }
  std::string no_names() const { return counted + kNoNames; }
};

} // namespace

// Works through many small COUNT queries put together from the pieces above. min_area_fraction
// drops small background faces relative to the biggest face of the same photo; zero or less turns
// that off.
CalibrationCounts calibration_counts_collect(Connection& conn, std::int64_t job_id,
                                             double min_area_fraction) {
  // With 0.25 and a biggest face of area 400, faces of area 100 and up stay. The biggest face is
  // taken from auraface also when aws faces are filtered; a photo without such a face gets the
  // limit 0, so all its faces stay.
  const bool filtered = min_area_fraction > 0;
  // The largest face is always the photo's biggest counted own-engine face.
  const std::string filter =
      filtered ? " AND fd.bbox_w * fd.bbox_h >= ?2 * COALESCE((SELECT MAX(fd2.bbox_w * "
                 "fd2.bbox_h) FROM face_detections fd2 WHERE fd2.photo_id = fd.photo_id AND "
                 "fd2.engine = 'auraface' AND fd2.excluded_from_calibration = 0), 0.0)"
               : "";
  // Two sets of values, because a statement without ?2 must not be given a second one.
  const Params plain{job_id};
  const Params with_filter = filtered ? Params{job_id, min_area_fraction} : Params{job_id};
  // The filter is added at the very end, so any band condition has to be in sql already. It refers
  // to fd, so queries that read only job_photos or photo_iptc_persons have to pass false.
  auto count = [&](const std::string& sql, bool use_filter) {
    return query_scalar<std::int64_t>(conn, use_filter ? sql + filter : sql,
                                      use_filter ? with_filter : plain);
  };

  // One snapshot for every count, whatever writes meanwhile.
  return transaction(conn, [&] {
    CalibrationCounts c;
    const EngineQueries own("auraface");
    c.photos = count("SELECT COUNT(*) FROM job_photos WHERE job_id = ?1", false);
    // DISTINCT because a photo has one row for each name.
    c.photos_with_iptc = count("SELECT COUNT(DISTINCT pip.photo_id) FROM photo_iptc_persons pip "
                               "JOIN job_photos jp ON jp.id = pip.photo_id WHERE jp.job_id = ?1",
                               false);
    // Built on faces and not on counted, so excluded faces are part of this total.
    c.detections_total = count(own.faces, true);
    // Looks at the face's own flag; faces that are out only because their photo is excluded are
    // not in this number.
    c.detections_excluded = count(own.faces + " AND fd.excluded_from_calibration = 1", false);
    c.ocr_miss_count = count(own.faces + " AND fd.ocr_miss_visible_jersey = 1", false);
    c.photo_ocr_miss_count = count(
        "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND ocr_miss_visible_jersey = 1", false);
    c.photo_excluded_count =
        count("SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND excluded_from_calibration = 1",
              false);
    // The conditions are fixed texts without parameters, so adding one does not shift the
    // numbering of ?1 and ?2.
    for (const Band& band : kCalibrationBands) {
      const std::string in_band = std::string(" AND ") + band.condition;
      CalibrationBandCounts b;
      b.band = band.label;
      // tp and fp can add up to less than this, because unmatched faces and matches on photos
      // without names are in neither.
      b.detections = count(own.faces + " AND fd.excluded_from_calibration = 0" + in_band, true);
      b.tp = count(own.tp() + in_band, true);
      b.fp = count(own.fp() + in_band, true);
      c.bands.push_back(std::move(b));
    }
    // These two are totals for the job and are not split by band.
    c.false_negatives = count(own.false_negatives(), true);
    c.false_positives_no_iptc = count(own.no_names(), true);

    const EngineQueries aws("aws");
    // EXISTS answers 0 or 1 and can stop at the first aws face, so the test is cheap for jobs that
    // never used that engine.
    c.aws_present = count("SELECT EXISTS(SELECT 1 FROM face_detections fd JOIN job_photos jp ON "
                          "jp.id = fd.photo_id WHERE jp.job_id = ?1 AND fd.engine = 'aws')",
                          false) != 0;
    // Without aws faces the aws numbers keep their initial values, so read aws_present first to
    // tell "not run" from a real zero. The aws side has no bands, as those are for the own
    // engine's faces.
    if (c.aws_present) {
      c.aws_detections_total = count(aws.faces, true);
      c.aws_detections_excluded = count(aws.faces + " AND fd.excluded_from_calibration = 1", true);
      c.aws_tp = count(aws.tp(), true);
      c.aws_fp = count(aws.fp(), true);
      c.aws_false_negatives = count(aws.false_negatives(), true);
      c.aws_false_positives_no_iptc = count(aws.no_names(), true);
    }
    return c;
  });
}

// --- Inspection and diagnosis ------------------------------------------------

DetectionEmbeddingRow detection_embedding_row(Connection& conn, std::int64_t detection_id) {
  return query_row(conn,
                   "SELECT embedding, matched_subject_id, match_confidence, model_version FROM "
                   "face_detections WHERE id = ?1",
                   {detection_id}, [](const Row& r) {
                     // A NULL embedding becomes an empty Blob, so test its size before comparing
                     // vectors. The values are listed in the order of the record's members and of
                     // the select.
                     return DetectionEmbeddingRow{r.get<std::optional<Blob>>(0).value_or(Blob{}),
                                                  r.get<std::optional<std::int64_t>>(1),
                                                  r.get<std::optional<double>>(2),
                                                  r.get<std::optional<std::string>>(3)};
                   });
}

// Staff and alternates are included; the single version is what makes the vectors comparable with
// each other.
std::vector<EmbeddingRow> embedding_rows_collect_version(Connection& conn,
                                                         const std::string& model_version) {
  return query_list(
      conn, "SELECT id, subject_id, embedding FROM face_embeddings WHERE model_version = ?1",
      {model_version}, EmbeddingRow::from_row);
}

// Nothing is answered for an unknown id, so a caller can tell a deleted subject from one with an
// empty name.
std::optional<SubjectLabelRow> subject_label_row(Connection& conn, std::int64_t subject_id) {
  return query_one(conn,
                   "SELECT display_name, external_id, COALESCE(is_staff, 0) FROM subjects WHERE id "
                   "= ?1",
                   {subject_id}, [](const Row& r) {
                     return SubjectLabelRow{r.get<std::string>(0), r.get<std::string>(1),
                                            r.get<std::int64_t>(2) != 0};
                   });
}

// Shows all the subject's references, across model versions and with alternates, so each row
// carries its version and source path. Compare only rows of the same version.
std::vector<DiagnoseReferenceRow> diagnose_reference_rows_collect(Connection& conn,
                                                                  std::int64_t subject_id) {
  return query_list(conn,
                    "SELECT id, source_image_path, embedding, model_version FROM face_embeddings "
                    "WHERE subject_id = ?1 ORDER BY id",
                    {subject_id}, [](const Row& r) {
                      // As in detection_embedding_row, a NULL embedding turns into an empty Blob
                      // and the row stays in the list, so a reference without a vector is still
                      // visible.
                      return DiagnoseReferenceRow{
                          r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1),
                          r.get<std::optional<Blob>>(2).value_or(Blob{}), r.get<std::string>(3)};
                    });
}

} // namespace lumora::db
