#include "db/detections.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {
namespace {

constexpr std::string_view kFlaggedSelect =
    "SELECT fe.id, fe.subject_id, fe.embedding, CASE WHEN COALESCE(fe.source_image_path, '') "
    "LIKE 'alternate:%' THEN 1 ELSE 0 END FROM face_embeddings fe JOIN subjects s ON "
    "s.id = fe.subject_id";

constexpr std::string_view kPlainSelect =
    "SELECT fe.id, fe.subject_id, fe.embedding FROM face_embeddings fe JOIN subjects s ON "
    "s.id = fe.subject_id";

constexpr std::string_view kNotAlternate =
    " AND COALESCE(fe.source_image_path, '') NOT LIKE 'alternate:%'";

// Runs one of the three scoped embedding texts; tail follows the version test.
template <class Map>
auto scoped_embeddings(Connection &conn, std::string_view select, const EmbeddingScope &scope,
                       const std::string &model_version, std::string_view tail, Map map) {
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
  return query_list_in(conn,
                       fmt::format("{} WHERE s.id IN ({{0}}) AND COALESCE(s.is_staff, 0) = 0 AND "
                                   "fe.model_version = ?{{1}}{}",
                                   select, tail),
                       scope.subject_ids, {model_version}, map);
}

constexpr std::string_view kJerseyBase =
    "SELECT DISTINCT s.id, TRIM(s.jersey_number), s.subcategory_id, s.category_id FROM "
    "subjects s";

constexpr std::string_view kJerseyTail =
    "COALESCE(s.is_staff, 0) = 0 AND s.jersey_number IS NOT NULL AND "
    "TRIM(s.jersey_number) <> ''";

// Face counts of one job: over its faces, and for the two agreement counts
// over faces matched to a subject that has a jersey number.
constexpr std::string_view kJobFaces =
    "FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE jp.job_id = j.id";
constexpr std::string_view kJobMatchedFaces =
    "FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id "
    "JOIN subjects s ON s.id = fd.matched_subject_id WHERE jp.job_id = j.id";
constexpr std::string_view kOcrRead =
    "length(fd.embedding) > 0 AND fd.ocr_number IS NOT NULL AND fd.ocr_number != ''";

std::string job_report_sql() {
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

FaceDetection FaceDetection::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<double>(2),
          r.get<double>(3),
          r.get<double>(4),
          r.get<double>(5),
          r.get<std::optional<double>>(6),
          r.get<std::optional<std::int64_t>>(7),
          r.get<std::optional<double>>(8),
          r.get<std::string>(9),
          r.get<std::string>(10)};
}

json to_json(const FaceDetection &f) {
  json j;
  j["id"] = json_value(f.id);
  j["photo_id"] = json_value(f.photo_id);
  j["bbox_x"] = json_value(f.bbox_x);
  j["bbox_y"] = json_value(f.bbox_y);
  j["bbox_w"] = json_value(f.bbox_w);
  j["bbox_h"] = json_value(f.bbox_h);
  j["quality"] = json_value(f.quality);
  j["matched_subject_id"] = json_value(f.matched_subject_id);
  j["match_confidence"] = json_value(f.match_confidence);
  j["match_source"] = json_value(f.match_source);
  j["created_at"] = json_value(f.created_at);
  return j;
}

std::vector<FaceDetection> face_detection_rows_collect(Connection &conn, std::int64_t photo_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM face_detections WHERE photo_id = ?1 ORDER BY id",
                                kFaceDetectionColumns),
                    {photo_id}, FaceDetection::from_row);
}

ReviewRow ReviewRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::string>(2),
          r.get<double>(3),
          r.get<double>(4),
          r.get<double>(5),
          r.get<double>(6),
          r.get<std::optional<double>>(7),
          r.get<std::optional<std::int64_t>>(8),
          r.get<std::optional<std::string>>(9),
          r.get<std::optional<std::string>>(10),
          r.get<std::optional<double>>(11),
          r.get<std::string>(12),
          r.get<std::optional<std::string>>(13),
          r.get<bool>(14),
          r.get<bool>(15),
          r.get<std::optional<std::string>>(16)};
}

json to_json(const ReviewRow &f) {
  json j;
  j["id"] = json_value(f.id);
  j["photo_id"] = json_value(f.photo_id);
  j["file_path"] = json_value(f.file_path);
  j["bbox_x"] = json_value(f.bbox_x);
  j["bbox_y"] = json_value(f.bbox_y);
  j["bbox_w"] = json_value(f.bbox_w);
  j["bbox_h"] = json_value(f.bbox_h);
  j["quality"] = json_value(f.quality);
  j["matched_subject_id"] = json_value(f.matched_subject_id);
  j["matched_subject_name"] = json_value(f.matched_subject_name);
  j["matched_subject_external_id"] = json_value(f.matched_subject_external_id);
  j["match_confidence"] = json_value(f.match_confidence);
  j["match_source"] = json_value(f.match_source);
  j["iptc_persons"] = json_value(f.iptc_persons);
  j["ocr_miss_visible_jersey"] = json_value(f.ocr_miss_visible_jersey);
  j["excluded_from_calibration"] = json_value(f.excluded_from_calibration);
  j["ocr_number"] = json_value(f.ocr_number);
  return j;
}

ReviewQueueQuery review_queue_query(const ReviewQueueFilter &filter) {
  ReviewQueueQuery q;
  q.sql = fmt::format("SELECT {} FROM face_detections fd JOIN job_photos jp ON jp.id = "
                      "fd.photo_id LEFT JOIN subjects s ON s.id = fd.matched_subject_id "
                      "WHERE 1=1",
                      kReviewRowColumns);
  if (filter.job_id) {
    q.sql += " AND jp.job_id = ?";
    q.params.add(*filter.job_id);
  }
  if (filter.engine && !filter.engine->empty()) {
    q.sql += " AND fd.engine = ?";
    q.params.add(*filter.engine);
  }
  if (!filter.match_sources.empty()) {
    q.sql += " AND fd.match_source IN (";
    q.sql += placeholders(filter.match_sources.size());
    q.sql += ")";
    q.params.add_all(filter.match_sources);
  }
  q.sql += " ORDER BY fd.match_confidence ASC";
  return q;
}

std::vector<ReviewRow> job_face_rows_collect(Connection &conn, std::string_view sql,
                                             const Params &params) {
  return query_list(conn, sql, params, ReviewRow::from_row);
}

std::vector<ReviewRow> job_face_rows_collect(Connection &conn, const ReviewQueueFilter &filter) {
  ReviewQueueQuery q = review_queue_query(filter);
  return job_face_rows_collect(conn, q.sql, q.params);
}

FaceBoxRow FaceBoxRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0), r.get<double>(1), r.get<double>(2), r.get<double>(3),
          r.get<double>(4)};
}

json to_json(const FaceBoxRow &b) {
  json j;
  j["id"] = json_value(b.id);
  j["bbox_x"] = json_value(b.bbox_x);
  j["bbox_y"] = json_value(b.bbox_y);
  j["bbox_w"] = json_value(b.bbox_w);
  j["bbox_h"] = json_value(b.bbox_h);
  return j;
}

std::vector<FaceBoxRow> face_bbox_rows_collect(Connection &conn, const std::string &file_path) {
  return query_list(conn,
                    "SELECT fd.id, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM "
                    "face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE "
                    "jp.file_path = ?1",
                    {file_path}, FaceBoxRow::from_row);
}

// --- Reference embeddings ----------------------------------------------------

EmbeddingRow EmbeddingRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<Blob>(2)};
}

json to_json(const EmbeddingRow &e) {
  json j;
  j["id"] = json_value(e.id);
  j["subject_id"] = json_value(e.subject_id);
  j["embedding"] = json_value(e.embedding);
  return j;
}

FlaggedEmbeddingRow FlaggedEmbeddingRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<Blob>(2), r.get<bool>(3)};
}

json to_json(const FlaggedEmbeddingRow &e) {
  json j;
  j["id"] = json_value(e.id);
  j["subject_id"] = json_value(e.subject_id);
  j["embedding"] = json_value(e.embedding);
  j["is_alternate"] = json_value(e.is_alternate);
  return j;
}

std::vector<FlaggedEmbeddingRow>
reference_embedding_rows_collect_flagged(Connection &conn, const EmbeddingScope &scope,
                                         const std::string &model_version) {
  return scoped_embeddings(conn, kFlaggedSelect, scope, model_version, "",
                           FlaggedEmbeddingRow::from_row);
}

std::vector<EmbeddingRow> embedding_rows_collect(Connection &conn, const EmbeddingScope &scope,
                                                 const std::string &model_version) {
  return scoped_embeddings(conn, kPlainSelect, scope, model_version, kNotAlternate,
                           EmbeddingRow::from_row);
}

std::vector<EmbeddingRow> embedding_rows_collect_every(Connection &conn) {
  return query_list(conn, "SELECT id, subject_id, embedding FROM face_embeddings", {},
                    EmbeddingRow::from_row);
}

std::int64_t subject_alternate_count(Connection& conn, std::int64_t subject_id) {
  return query_scalar<std::int64_t>(conn,
                                    "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 "
                                    "AND source_image_path LIKE 'alternate:%'",
                                    {subject_id});
}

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

JerseyRosterRow JerseyRosterRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::int64_t>>(2),
          r.get<std::optional<std::int64_t>>(3)};
}

json to_json(const JerseyRosterRow &row) {
  json j;
  j["subject_id"] = json_value(row.subject_id);
  j["jersey_number"] = json_value(row.jersey_number);
  j["subcategory_id"] = json_value(row.subcategory_id);
  j["category_id"] = json_value(row.category_id);
  return j;
}

std::vector<JerseyRosterRow> jersey_roster_rows_collect(Connection &conn) {
  // The library form binds nothing: the count check refuses any stray value.
  return query_list(conn, fmt::format("{} WHERE {}", kJerseyBase, kJerseyTail), {},
                    JerseyRosterRow::from_row);
}

std::vector<JerseyRosterRow> jersey_roster_rows_collect(Connection &conn,
                                                        const std::vector<std::int64_t> &ids) {
  return query_list_in(conn,
                       fmt::format("{} WHERE s.id IN ({{0}}) AND {}", kJerseyBase, kJerseyTail),
                       ids, {}, JerseyRosterRow::from_row);
}

std::vector<JerseyRosterRow> job_jersey_roster_rows_collect(Connection& conn, std::int64_t job_id) {
  return query_list(conn,
                    fmt::format("{} JOIN job_assignments ja ON ja.subject_id = s.id WHERE "
                                "ja.job_id = ?1 AND {}",
                                kJerseyBase, kJerseyTail),
                    {job_id}, JerseyRosterRow::from_row);
}

std::map<std::int64_t, std::string> jersey_numbers_collect(Connection& conn) {
  return query_map<std::int64_t>(
      conn,
      "SELECT id, jersey_number FROM subjects WHERE jersey_number IS NOT NULL AND "
      "jersey_number <> ''",
      {}, [](const Row& r) { return r.get<std::string>(1); });
}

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

PhotoSubjectRow PhotoSubjectRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0), r.get<std::int64_t>(1),
          r.get<std::int64_t>(2), r.get<std::optional<double>>(3),
          r.get<std::string>(4),  r.get<std::string>(5),
          r.get<std::string>(6)};
}

json to_json(const PhotoSubjectRow &p) {
  json j;
  j["id"] = json_value(p.id);
  j["photo_id"] = json_value(p.photo_id);
  j["subject_id"] = json_value(p.subject_id);
  j["confidence"] = json_value(p.confidence);
  j["source"] = json_value(p.source);
  j["subject_external_id"] = json_value(p.subject_external_id);
  j["subject_display_name"] = json_value(p.subject_display_name);
  return j;
}

PhotoSubject PhotoSubject::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),          r.get<std::int64_t>(1), r.get<std::int64_t>(2),
          r.get<std::optional<double>>(3), r.get<std::string>(4),  r.get<std::string>(5)};
}

json to_json(const PhotoSubject &p) {
  json j;
  j["id"] = json_value(p.id);
  j["photo_id"] = json_value(p.photo_id);
  j["subject_id"] = json_value(p.subject_id);
  j["confidence"] = json_value(p.confidence);
  j["source"] = json_value(p.source);
  j["created_at"] = json_value(p.created_at);
  return j;
}

SubjectPhotoRow SubjectPhotoRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::string>(2),
          r.get<std::string>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::string>(5),
          r.get<std::string>(6)};
}

json to_json(const SubjectPhotoRow &p) {
  json j;
  j["photo_id"] = json_value(p.photo_id);
  j["job_id"] = json_value(p.job_id);
  j["file_path"] = json_value(p.file_path);
  j["status"] = json_value(p.status);
  j["processed_at"] = json_value(p.processed_at);
  j["job_name"] = json_value(p.job_name);
  j["job_external_id"] = json_value(p.job_external_id);
  return j;
}

PhotoIptcPersonRow PhotoIptcPersonRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::string>(2),
          r.get<std::optional<std::int64_t>>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::optional<std::string>>(5),
          r.get<std::string>(6)};
}

json to_json(const PhotoIptcPersonRow &p) {
  json j;
  j["id"] = json_value(p.id);
  j["photo_id"] = json_value(p.photo_id);
  j["iptc_name"] = json_value(p.iptc_name);
  j["resolved_subject_id"] = json_value(p.resolved_subject_id);
  j["resolved_display_name"] = json_value(p.resolved_display_name);
  j["resolved_external_id"] = json_value(p.resolved_external_id);
  j["created_at"] = json_value(p.created_at);
  return j;
}

std::vector<PhotoSubjectRow> photo_subject_rows_collect(Connection &conn, std::int64_t photo_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM photo_subjects ps JOIN subjects s ON "
                                "s.id = ps.subject_id WHERE ps.photo_id = ?1 "
                                "ORDER BY s.display_name COLLATE NOCASE",
                                kPhotoSubjectRowColumns),
                    {photo_id}, PhotoSubjectRow::from_row);
}

std::vector<PhotoSubject> photo_subjects_replace(Connection &conn, std::int64_t photo_id,
                                                 const std::vector<std::int64_t> &subject_ids) {
  transaction(conn, [&] {
    execute(conn, "DELETE FROM photo_subjects WHERE photo_id = ?1", {photo_id});
    for (std::int64_t subject_id : subject_ids) {
      execute(conn, "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, ?3)",
              {photo_id, subject_id, "manual"});
    }
  });
  return query_list(
      conn, fmt::format("SELECT {} FROM photo_subjects WHERE photo_id = ?1", kPhotoSubjectColumns),
      {photo_id}, PhotoSubject::from_row);
}

std::vector<SubjectPhotoRow> subject_photo_rows_collect(Connection &conn, std::int64_t subject_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM photo_subjects ps JOIN job_photos jp ON "
                                "jp.id = ps.photo_id JOIN jobs j ON j.id = jp.job_id WHERE "
                                "ps.subject_id = ?1 ORDER BY j.shoot_date DESC, jp.file_path",
                                kSubjectPhotoRowColumns),
                    {subject_id}, SubjectPhotoRow::from_row);
}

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

JobReportRow JobReportRow::from_row(const Row &r) {
  JobReportRow j;
  j.job_id = r.get<std::int64_t>(0);
  j.external_id = r.get<std::string>(1);
  j.name = r.get<std::string>(2);
  j.shoot_date = r.get<std::optional<std::string>>(3);
  j.status = r.get<std::string>(4);
  j.aws_calls_made = r.get<std::int64_t>(5);
  j.aws_calls_skipped_high = r.get<std::int64_t>(6);
  j.aws_calls_skipped_low = r.get<std::int64_t>(7);
  j.cascade_high_threshold = r.get<double>(8);
  j.cascade_low_threshold = r.get<double>(9);
  j.faces_total = r.get<std::int64_t>(10);
  j.faces_adaface_direct = r.get<std::int64_t>(11);
  j.faces_borderline = r.get<std::int64_t>(12);
  j.faces_below_floor = r.get<std::int64_t>(13);
  j.ocr_numbers_read = r.get<std::int64_t>(14);
  j.ocr_agreed_with_match = r.get<std::int64_t>(15);
  j.ocr_disagreed_with_match = r.get<std::int64_t>(16);
  j.alternates_in_use = r.get<std::int64_t>(17);
  return j;
}

json to_json(const JobReportRow &r) {
  json j;
  j["job_id"] = json_value(r.job_id);
  j["external_id"] = json_value(r.external_id);
  j["name"] = json_value(r.name);
  j["shoot_date"] = json_value(r.shoot_date);
  j["status"] = json_value(r.status);
  j["aws_calls_made"] = json_value(r.aws_calls_made);
  j["aws_calls_skipped_high"] = json_value(r.aws_calls_skipped_high);
  j["aws_calls_skipped_low"] = json_value(r.aws_calls_skipped_low);
  j["cascade_high_threshold"] = json_value(r.cascade_high_threshold);
  j["cascade_low_threshold"] = json_value(r.cascade_low_threshold);
  j["faces_total"] = json_value(r.faces_total);
  j["faces_adaface_direct"] = json_value(r.faces_adaface_direct);
  j["faces_borderline"] = json_value(r.faces_borderline);
  j["faces_below_floor"] = json_value(r.faces_below_floor);
  j["ocr_numbers_read"] = json_value(r.ocr_numbers_read);
  j["ocr_agreed_with_match"] = json_value(r.ocr_agreed_with_match);
  j["ocr_disagreed_with_match"] = json_value(r.ocr_disagreed_with_match);
  j["alternates_in_use"] = json_value(r.alternates_in_use);
  return j;
}

SubjectReportRow SubjectReportRow::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),
          r.get<std::string>(1),
          r.get<std::string>(2),
          r.get<std::optional<std::string>>(3),
          r.get<std::optional<std::string>>(4),
          r.get<bool>(5),
          r.get<std::int64_t>(6),
          r.get<std::int64_t>(7),
          r.get<std::optional<std::string>>(8)};
}

json to_json(const SubjectReportRow &r) {
  json j;
  j["subject_id"] = json_value(r.subject_id);
  j["external_id"] = json_value(r.external_id);
  j["display_name"] = json_value(r.display_name);
  j["team_or_group"] = json_value(r.team_or_group);
  j["jersey_number"] = json_value(r.jersey_number);
  j["is_staff"] = json_value(r.is_staff);
  j["photo_count"] = json_value(r.photo_count);
  j["job_count"] = json_value(r.job_count);
  j["last_seen"] = json_value(r.last_seen);
  return j;
}

std::vector<JobReportRow> job_report_rows_collect(Connection &conn, std::int64_t organization_id) {
  return query_list(conn, job_report_sql(), {organization_id}, JobReportRow::from_row);
}

std::vector<SubjectReportRow>
subject_report_rows_collect(Connection &conn, std::int64_t organization_id,
                            const std::optional<std::string> &start_date,
                            const std::optional<std::string> &end_date) {
  return query_list(
      conn,
      "SELECT s.id, s.external_id, s.display_name, s.team_or_group, s.jersey_number, s.is_staff, "
      "COUNT(DISTINCT ps.photo_id) AS photo_count, COUNT(DISTINCT jp.job_id) AS job_count, "
      "MAX(j.shoot_date) AS last_seen FROM subjects s "
      "LEFT JOIN photo_subjects ps ON ps.subject_id = s.id "
      "LEFT JOIN job_photos jp ON jp.id = ps.photo_id "
      "LEFT JOIN jobs j ON j.id = jp.job_id AND j.organization_id = s.organization_id AND "
      "(?2 IS NULL OR j.shoot_date >= ?2) AND (?3 IS NULL OR j.shoot_date <= ?3) "
      "WHERE s.organization_id = ?1 GROUP BY s.id "
      "ORDER BY photo_count DESC, s.display_name COLLATE NOCASE",
      {organization_id, start_date, end_date}, SubjectReportRow::from_row);
}

} // namespace lumora::db

namespace lumora::db {

// --- Person names from metadata ----------------------------------------------

std::vector<std::pair<std::int64_t, std::string>>
job_unscanned_photos_collect(Connection& conn, std::int64_t job_id) {
  return query_list(conn,
                    "SELECT jp.id, jp.file_path FROM job_photos jp WHERE jp.job_id = ?1 AND NOT "
                    "EXISTS ( SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = jp.id ) "
                    "ORDER BY jp.id",
                    {job_id}, [](const Row& r) {
                      return std::make_pair(r.get<std::int64_t>(0), r.get<std::string>(1));
                    });
}

namespace {
std::pair<std::string, std::int64_t> name_and_id(const Row& r) {
  return {r.get<std::string>(0), r.get<std::int64_t>(1)};
}
} // namespace

std::vector<std::pair<std::string, std::int64_t>>
job_roster_subject_names_collect(Connection& conn, std::int64_t job_id) {
  return query_list(conn,
                    "SELECT s.display_name, s.id FROM subjects s JOIN job_assignments ja ON "
                    "ja.subject_id = s.id WHERE ja.job_id = ?1",
                    {job_id}, name_and_id);
}

std::vector<std::pair<std::string, std::int64_t>>
organization_subject_names_collect(Connection& conn, std::int64_t organization_id) {
  return query_list(conn, "SELECT display_name, id FROM subjects WHERE organization_id = ?1",
                    {organization_id}, name_and_id);
}

void photo_iptc_person_insert(Connection& conn, std::int64_t photo_id, const std::string& name,
                              std::optional<std::int64_t> resolved_subject_id) {
  execute(conn,
          "INSERT OR IGNORE INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) "
          "VALUES (?1, ?2, ?3)",
          {photo_id, name, resolved_subject_id});
}

// --- Calibration -------------------------------------------------------------

namespace {

struct Band {
  const char* label;
  const char* condition;
};

constexpr Band kCalibrationBands[] = {
    {"0.60+", "fd.adaface_top_similarity >= 0.60"},
    {"0.50-0.59", "fd.adaface_top_similarity >= 0.50 AND fd.adaface_top_similarity < 0.60"},
    {"0.40-0.49 auto", "fd.adaface_top_similarity >= 0.40 AND fd.adaface_top_similarity < 0.50"},
    {"0.30-0.39 border", "fd.adaface_top_similarity >= 0.30 AND fd.adaface_top_similarity < 0.40"},
    {"0.20-0.29", "fd.adaface_top_similarity >= 0.20 AND fd.adaface_top_similarity < 0.30"},
    {"< 0.20", "fd.adaface_top_similarity < 0.20"},
    {"null", "fd.adaface_top_similarity IS NULL"},
};

constexpr const char* kFacesOfJob =
    "SELECT COUNT(*) FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE "
    "jp.job_id = ?1 AND fd.engine = '{}'";
constexpr const char* kCounted =
    " AND fd.excluded_from_calibration = 0 AND jp.excluded_from_calibration = 0";
constexpr const char* kNameMatches =
    "EXISTS ( SELECT 1 FROM subjects s_match JOIN photo_iptc_persons pip ON pip.iptc_name = "
    "s_match.display_name WHERE s_match.id = fd.matched_subject_id AND pip.photo_id = "
    "fd.photo_id )";
constexpr const char* kPhotoHasNames =
    " AND EXISTS ( SELECT 1 FROM photo_iptc_persons pip2 WHERE pip2.photo_id = fd.photo_id )";
constexpr const char* kFalseNegative =
    " AND EXISTS ( SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = fd.photo_id AND "
    "pip.resolved_subject_id IS NOT NULL ) AND ( fd.matched_subject_id IS NULL OR NOT EXISTS ( "
    "SELECT 1 FROM subjects s_match JOIN photo_iptc_persons pip2 ON pip2.iptc_name = "
    "s_match.display_name WHERE s_match.id = fd.matched_subject_id AND pip2.photo_id = "
    "fd.photo_id ) )";
constexpr const char* kNoNames = " AND fd.matched_subject_id IS NOT NULL AND NOT EXISTS ( SELECT "
                                 "1 FROM photo_iptc_persons pip WHERE pip.photo_id = fd.photo_id )";

// The queries of one engine; the background filter (bound as ?2) ends each.
struct EngineQueries {
  std::string faces, counted;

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

CalibrationCounts calibration_counts_collect(Connection& conn, std::int64_t job_id,
                                             double min_area_fraction) {
  const bool filtered = min_area_fraction > 0;
  // The largest face is always the photo's biggest counted own-engine face.
  const std::string filter =
      filtered ? " AND fd.bbox_w * fd.bbox_h >= ?2 * COALESCE((SELECT MAX(fd2.bbox_w * "
                 "fd2.bbox_h) FROM face_detections fd2 WHERE fd2.photo_id = fd.photo_id AND "
                 "fd2.engine = 'auraface' AND fd2.excluded_from_calibration = 0), 0.0)"
               : "";
  const Params plain{job_id};
  const Params with_filter = filtered ? Params{job_id, min_area_fraction} : Params{job_id};
  auto count = [&](const std::string& sql, bool use_filter) {
    return query_scalar<std::int64_t>(conn, use_filter ? sql + filter : sql,
                                      use_filter ? with_filter : plain);
  };

  // One snapshot for every count, whatever writes meanwhile.
  return transaction(conn, [&] {
    CalibrationCounts c;
    const EngineQueries own("auraface");
    c.photos = count("SELECT COUNT(*) FROM job_photos WHERE job_id = ?1", false);
    c.photos_with_iptc = count("SELECT COUNT(DISTINCT pip.photo_id) FROM photo_iptc_persons pip "
                               "JOIN job_photos jp ON jp.id = pip.photo_id WHERE jp.job_id = ?1",
                               false);
    c.detections_total = count(own.faces, true);
    c.detections_excluded = count(own.faces + " AND fd.excluded_from_calibration = 1", false);
    c.ocr_miss_count = count(own.faces + " AND fd.ocr_miss_visible_jersey = 1", false);
    c.photo_ocr_miss_count = count(
        "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND ocr_miss_visible_jersey = 1", false);
    c.photo_excluded_count =
        count("SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND excluded_from_calibration = 1",
              false);
    for (const Band& band : kCalibrationBands) {
      const std::string in_band = std::string(" AND ") + band.condition;
      CalibrationBandCounts b;
      b.band = band.label;
      b.detections = count(own.faces + " AND fd.excluded_from_calibration = 0" + in_band, true);
      b.tp = count(own.tp() + in_band, true);
      b.fp = count(own.fp() + in_band, true);
      c.bands.push_back(std::move(b));
    }
    c.false_negatives = count(own.false_negatives(), true);
    c.false_positives_no_iptc = count(own.no_names(), true);

    const EngineQueries aws("aws");
    c.aws_present = count("SELECT EXISTS(SELECT 1 FROM face_detections fd JOIN job_photos jp ON "
                          "jp.id = fd.photo_id WHERE jp.job_id = ?1 AND fd.engine = 'aws')",
                          false) != 0;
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
                     return DetectionEmbeddingRow{r.get<std::optional<Blob>>(0).value_or(Blob{}),
                                                  r.get<std::optional<std::int64_t>>(1),
                                                  r.get<std::optional<double>>(2),
                                                  r.get<std::optional<std::string>>(3)};
                   });
}

std::vector<EmbeddingRow> embedding_rows_collect_version(Connection& conn,
                                                         const std::string& model_version) {
  return query_list(
      conn, "SELECT id, subject_id, embedding FROM face_embeddings WHERE model_version = ?1",
      {model_version}, EmbeddingRow::from_row);
}

std::optional<SubjectLabelRow> subject_label_row(Connection& conn, std::int64_t subject_id) {
  return query_one(conn,
                   "SELECT display_name, external_id, COALESCE(is_staff, 0) FROM subjects WHERE id "
                   "= ?1",
                   {subject_id}, [](const Row& r) {
                     return SubjectLabelRow{r.get<std::string>(0), r.get<std::string>(1),
                                            r.get<std::int64_t>(2) != 0};
                   });
}

std::vector<DiagnoseReferenceRow> diagnose_reference_rows_collect(Connection& conn,
                                                                  std::int64_t subject_id) {
  return query_list(conn,
                    "SELECT id, source_image_path, embedding, model_version FROM face_embeddings "
                    "WHERE subject_id = ?1 ORDER BY id",
                    {subject_id}, [](const Row& r) {
                      return DiagnoseReferenceRow{
                          r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1),
                          r.get<std::optional<Blob>>(2).value_or(Blob{}), r.get<std::string>(3)};
                    });
}

} // namespace lumora::db
