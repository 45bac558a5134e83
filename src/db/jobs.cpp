/*
 * Stores and reads jobs, their photos, subject assignments and team kit colours, and turns the
 * records into JSON. Queries pair a column list with the from_row that reads it by position. The
 * job lists come as SQL builders plus functions that run them through job_rows_collect. Every
 * function here that touches the database works on the caller's Connection and opens no
 * transaction itself, so a caller that needs several steps to hold together must wrap them. Photo
 * processing ties back to job order: job_photo_set_status fills processed_at, which the source
 * folder query ranks by.
 */
#include "db/jobs.hpp"

#include <exception>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"
#include "logging/log.hpp"

namespace lumora::db {

// --- Job photos --------------------------------------------------------------

JobPhoto JobPhoto::from_row(const Row &r) {
  // Values are matched by position twice: the index follows kJobPhotoColumns and the place in the
  // braces follows the field order of JobPhoto. A new column has to go into the same place in all
  // three.
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::string>(2),
          r.get<std::optional<std::string>>(3),
          r.get<std::optional<std::int64_t>>(4),
          r.get<std::optional<double>>(5),
          r.get<std::optional<std::string>>(6),
          r.get<std::string>(7),
          r.get<std::optional<std::string>>(8),
          r.get<std::optional<std::string>>(9),
          r.get<bool>(10),
          r.get<bool>(11)};
}

json to_json(const JobPhoto &p) {
  json j;
  j["id"] = json_value(p.id);
  j["job_id"] = json_value(p.job_id);
  j["file_path"] = json_value(p.file_path);
  j["file_hash"] = json_value(p.file_hash);
  j["detected_subject_id"] = json_value(p.detected_subject_id);
  j["match_confidence"] = json_value(p.match_confidence);
  j["stamped_values"] = json_value(p.stamped_values);
  j["status"] = json_value(p.status);
  j["error_message"] = json_value(p.error_message);
  j["processed_at"] = json_value(p.processed_at);
  j["ocr_miss_visible_jersey"] = json_value(p.ocr_miss_visible_jersey);
  j["excluded_from_calibration"] = json_value(p.excluded_from_calibration);
  return j;
}

std::optional<JobPhoto> job_photo_by_path(Connection &conn, std::int64_t job_id,
                                          const std::string &file_path) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM job_photos WHERE job_id = ?1 AND file_path = ?2",
                               kJobPhotoColumns),
                   {job_id, file_path}, JobPhoto::from_row);
}

std::optional<JobPhoto> job_photo_by_id(Connection &conn, std::int64_t photo_id) {
  return query_one(conn, fmt::format("SELECT {} FROM job_photos WHERE id = ?1", kJobPhotoColumns),
                   {photo_id}, JobPhoto::from_row);
}

std::vector<JobPhoto> job_photo_rows_collect(Connection &conn, std::int64_t job_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM job_photos WHERE job_id = ?1 ORDER BY file_path",
                                kJobPhotoColumns),
                    {job_id}, JobPhoto::from_row);
}

// Finds the photo by job and path, inserts it if absent, and otherwise updates the hash only when
// it differs. The row is read back after a write, so the caller also sees values the database
// filled in. A changed hash leaves status, stamped_values and processed_at as they were, so a
// photo already processed still counts as processed.
JobPhoto job_photo_upsert_hash(Connection &conn, std::int64_t job_id, const std::string &file_path,
                               const std::optional<std::string> &file_hash) {
  std::optional<JobPhoto> existing = job_photo_by_path(conn, job_id, file_path);
  if (!existing) {
    execute(conn, "INSERT INTO job_photos (job_id, file_path, file_hash) VALUES (?1, ?2, ?3)",
            {job_id, file_path, file_hash});
    // The row id has to be read before another insert runs on this connection, which would replace
    // it.
    auto inserted = job_photo_by_id(conn, conn.last_insert_rowid());
    if (!inserted) throw Error("photo not found after insert");
    return std::move(*inserted);
  }
  // Two absent hashes are equal and cause no write. An absent hash against a stored one differs,
  // so the stored hash is overwritten.
  if (existing->file_hash == file_hash) return std::move(*existing);
  execute(conn, "UPDATE job_photos SET file_hash = ?1 WHERE id = ?2", {file_hash, existing->id});
  auto updated = job_photo_by_id(conn, existing->id);
  if (!updated) throw Error("photo vanished after update");
  return std::move(*updated);
}

// Replaces all three values at once: leaving out error_message or stamped_values drops what an
// earlier call stored. Every call stamps processed_at, whatever the status says, and
// jobs_for_source_folder_sql then counts the photo as processed. An unknown photo_id matches no
// row and raises no error here.
void job_photo_set_status(Connection &conn, std::int64_t photo_id, const std::string &status,
                          const std::optional<std::string> &error_message,
                          const std::optional<std::string> &stamped_values) {
  execute(conn,
          "UPDATE job_photos SET status = ?1, error_message = ?2, stamped_values = ?3, "
          "processed_at = CURRENT_TIMESTAMP WHERE id = ?4",
          {status, error_message, stamped_values, photo_id});
}

// --- Jobs --------------------------------------------------------------------

Job Job::from_row(const Row &r) {
  // The indexes follow kJobColumns and the braces follow the field order of Job, so all three
  // change together.
  return {r.get<std::int64_t>(0),
          r.get<std::string>(1),
          r.get<std::string>(2),
          r.get<std::int64_t>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::string>(5),
          r.get<std::optional<std::string>>(6),
          r.get<std::optional<std::string>>(7),
          r.get<std::optional<std::string>>(8),
          r.get<bool>(9),
          r.get<std::string>(10),
          r.get<std::string>(11),
          r.get<std::optional<std::string>>(12)};
}

json to_json(const Job &job) {
  json j;
  j["id"] = json_value(job.id);
  j["external_id"] = json_value(job.external_id);
  j["name"] = json_value(job.name);
  j["organization_id"] = json_value(job.organization_id);
  j["shoot_date"] = json_value(job.shoot_date);
  j["status"] = json_value(job.status);
  j["source_folder"] = json_value(job.source_folder);
  j["notes"] = json_value(job.notes);
  j["stamp_templates"] = json_value(job.stamp_templates);
  j["aws_enabled"] = json_value(job.aws_enabled);
  j["created_at"] = json_value(job.created_at);
  j["updated_at"] = json_value(job.updated_at);
  j["completed_at"] = json_value(job.completed_at);
  return j;
}

std::optional<Job> job_by_id(Connection &conn, std::int64_t job_id) {
  return query_one(conn, fmt::format("SELECT {} FROM jobs WHERE id = ?1", kJobColumns), {job_id},
                   Job::from_row);
}

// The SQL passed in must select the kJobColumns list first and in order, because Job::from_row
// reads by index and not by name.
std::vector<Job> job_rows_collect(Connection &conn, std::string_view sql, const Params &params) {
  return query_list(conn, sql, params, Job::from_row);
}

// A job without a shoot date is placed by its creation time, so it sorts among the dated jobs
// instead of gathering at one end.
std::string jobs_all_sql() {
  return fmt::format("SELECT {} FROM jobs ORDER BY COALESCE(shoot_date, created_at) DESC",
                     kJobColumns);
}

std::string jobs_by_organization_sql() {
  return fmt::format("SELECT {} FROM jobs WHERE organization_id = ?1 "
                     "ORDER BY COALESCE(shoot_date, created_at) DESC",
                     kJobColumns);
}

// Ranks a folder's jobs by how far their photos are processed: 0 when all are, 1 when some are, 2
// when none are or the job has no photos. With three photos, two of them processed, a job ranks 1.
// The "none processed" test must come first, since such a job with photos would also pass the test
// for rank 1. Within a rank the highest id comes first.
std::string jobs_for_source_folder_sql() {
  return fmt::format("SELECT {} FROM jobs WHERE source_folder = ?1 ORDER BY CASE "
                     "WHEN NOT EXISTS (SELECT 1 FROM job_photos p WHERE p.job_id = jobs.id AND "
                     "p.processed_at IS NOT NULL) THEN 2 "
                     "WHEN EXISTS (SELECT 1 FROM job_photos p WHERE p.job_id = jobs.id AND "
                     "p.processed_at IS NULL) THEN 1 "
                     "ELSE 0 END, id DESC",
                     kJobColumns);
}

std::vector<Job> job_rows_all(Connection &conn) {
  return job_rows_collect(conn, jobs_all_sql(), {});
}

std::vector<Job> job_rows_by_organization(Connection &conn, std::int64_t organization_id) {
  return job_rows_collect(conn, jobs_by_organization_sql(), {organization_id});
}

std::vector<Job> job_rows_for_source_folder(Connection &conn, const std::string &folder) {
  return job_rows_collect(conn, jobs_for_source_folder_sql(), {folder});
}

// --- Assignments -------------------------------------------------------------

AssignmentRow AssignmentRow::from_row(const Row &r) {
  // The last two values come from the joined subject, so this reader fits only
  // kAssignmentRowColumns; Assignment reads created_at at index 5 instead.
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::int64_t>(2),
          r.get<std::string>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::string>(5),
          r.get<std::string>(6)};
}

json to_json(const AssignmentRow &a) {
  json j;
  j["id"] = json_value(a.id);
  j["job_id"] = json_value(a.job_id);
  j["subject_id"] = json_value(a.subject_id);
  j["stamp_value"] = json_value(a.stamp_value);
  j["secondary_code"] = json_value(a.secondary_code);
  j["subject_external_id"] = json_value(a.subject_external_id);
  j["subject_display_name"] = json_value(a.subject_display_name);
  return j;
}

Assignment Assignment::from_row(const Row &r) {
  return {r.get<std::int64_t>(0),
          r.get<std::int64_t>(1),
          r.get<std::int64_t>(2),
          r.get<std::string>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::string>(5)};
}

json to_json(const Assignment &a) {
  json j;
  j["id"] = json_value(a.id);
  j["job_id"] = json_value(a.job_id);
  j["subject_id"] = json_value(a.subject_id);
  j["stamp_value"] = json_value(a.stamp_value);
  j["secondary_code"] = json_value(a.secondary_code);
  j["created_at"] = json_value(a.created_at);
  return j;
}

// The inner join drops an assignment whose subject row is missing. Both tables have an id column,
// so kAssignmentRowColumns must qualify its names with the aliases a and s. NOCASE folds ASCII
// letters only, so accented capitals do not sort with their small forms.
std::vector<AssignmentRow> assignment_rows_collect(Connection &conn, std::int64_t job_id) {
  return query_list(conn,
                    fmt::format("SELECT {} FROM job_assignments a JOIN subjects s ON "
                                "s.id = a.subject_id WHERE a.job_id = ?1 "
                                "ORDER BY s.display_name COLLATE NOCASE",
                                kAssignmentRowColumns),
                    {job_id}, AssignmentRow::from_row);
}

std::optional<Assignment> assignment_by_id(Connection &conn, std::int64_t assignment_id) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM job_assignments WHERE id = ?1", kAssignmentColumns),
                   {assignment_id}, Assignment::from_row);
}

// --- Team kit ----------------------------------------------------------------

std::map<std::int64_t, std::vector<std::int64_t>> job_team_kit_get(Connection &conn,
                                                                   std::int64_t job_id) {
  // The first column becomes the key and the lambda reads the second as the value: rows (1, 255),
  // (1, 65280), (2, 0) give 1 with two colours and 2 with one. A category without rows has no
  // entry in the map.
  return query_multimap<std::int64_t>(
      conn, "SELECT category_id, rgb FROM job_team_kit WHERE job_id = ?1 ORDER BY category_id, rgb",
      {job_id}, [](const Row &r) { return r.get<std::int64_t>(1); });
}

bool job_team_color_filter_enabled(Connection &conn, std::int64_t job_id) {
  try {
    auto value =
        query_one(conn, "SELECT COALESCE(team_color_filter_enabled, 0) FROM jobs WHERE id = ?1",
                  {job_id}, [](const Row &r) { return r.get<std::int64_t>(0); });
    // Off for an unknown job, where no row comes back, and for NULL, which COALESCE turns into 0;
    // any other number than 0 means on.
    return value && *value != 0;
  } catch (const std::exception &e) {
    // A filter that cannot be read is off; matching goes on without it.
    log::debug("lumora_local_lib::db::jobs", "team colour filter of job {} unreadable: {}", job_id,
               e.what());
    return false;
  } catch (...) {
    // Something thrown that is not a std::exception has no message to log, but must still not stop
    // the caller.
    return false;
  }
}

// Unlike the read, a failure here reaches the caller, so a setting that was not stored does not
// pass for a stored one.
void job_team_color_filter_set(Connection &conn, std::int64_t job_id, bool enabled) {
  execute(conn, "UPDATE jobs SET team_color_filter_enabled = ?1 WHERE id = ?2", {enabled, job_id});
}

// Reads columns 0 and 1 of whatever the SQL selects as integers, so the query's column order
// decides which id comes first in the pair.
std::vector<std::pair<std::int64_t, std::int64_t>>
id_pair_rows_collect(Connection &conn, std::string_view sql, const Params &params) {
  return query_list(conn, sql, params, [](const Row &r) {
    return std::pair{r.get<std::int64_t>(0), r.get<std::int64_t>(1)};
  });
}

} // namespace lumora::db
