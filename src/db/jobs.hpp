#pragma once
// Typed queries on jobs, their photos, their roster assignments and the kit
// colours of their teams. All run on a connection the caller holds.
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

// --- Job photos --------------------------------------------------------------

inline constexpr std::string_view kJobPhotoColumns =
    "id, job_id, file_path, file_hash, detected_subject_id, match_confidence, stamped_values, "
    "status, error_message, processed_at, ocr_miss_visible_jersey, excluded_from_calibration";

struct JobPhoto {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string file_path;
  std::optional<std::string> file_hash;
  std::optional<std::int64_t> detected_subject_id;
  std::optional<double> match_confidence;
  std::optional<std::string> stamped_values;
  std::string status;
  std::optional<std::string> error_message;
  std::optional<std::string> processed_at;
  bool ocr_miss_visible_jersey = false;
  bool excluded_from_calibration = false;

  static JobPhoto from_row(const Row &r);
};
json to_json(const JobPhoto &photo);

std::optional<JobPhoto> job_photo_by_path(Connection &conn, std::int64_t job_id,
                                          const std::string &file_path);
std::optional<JobPhoto> job_photo_by_id(Connection &conn, std::int64_t photo_id);
// A job's photos in file-path order (byte order).
std::vector<JobPhoto> job_photo_rows_collect(Connection &conn, std::int64_t job_id);

// Adds the path to the job, or updates its hash when it changed; returns the
// stored row. Not a transaction of its own.
JobPhoto job_photo_upsert_hash(Connection &conn, std::int64_t job_id, const std::string &file_path,
                               const std::optional<std::string> &file_hash);

// Absent optional values clear their columns.
void job_photo_set_status(Connection &conn, std::int64_t photo_id, const std::string &status,
                          const std::optional<std::string> &error_message,
                          const std::optional<std::string> &stamped_values);

// --- Jobs --------------------------------------------------------------------

inline constexpr std::string_view kJobColumns =
    "id, external_id, name, organization_id, shoot_date, status, source_folder, notes, "
    "stamp_templates, aws_enabled, created_at, updated_at, completed_at";

struct Job {
  std::int64_t id = 0;
  std::string external_id;
  std::string name;
  std::int64_t organization_id = 0;
  std::optional<std::string> shoot_date;
  std::string status;
  std::optional<std::string> source_folder;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;
  bool aws_enabled = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;

  static Job from_row(const Row &r);
};
json to_json(const Job &job);

std::optional<Job> job_by_id(Connection &conn, std::int64_t job_id);

// One of the texts below with its parameters.
std::vector<Job> job_rows_collect(Connection &conn, std::string_view sql, const Params &params);

// Texts for job_rows_collect: every job and an organization's jobs (?1), newest
// shoot first; a source folder's jobs (?1, compared exactly), finished ones
// first, then half-done, then untouched, newest first within each.
std::string jobs_all_sql();
std::string jobs_by_organization_sql();
std::string jobs_for_source_folder_sql();

std::vector<Job> job_rows_all(Connection &conn);
std::vector<Job> job_rows_by_organization(Connection &conn, std::int64_t organization_id);
std::vector<Job> job_rows_for_source_folder(Connection &conn, const std::string &folder);

// --- Assignments -------------------------------------------------------------

inline constexpr std::string_view kAssignmentRowColumns =
    "a.id, a.job_id, a.subject_id, a.stamp_value, a.secondary_code, s.external_id, "
    "s.display_name";

// An assignment with the subject's names.
struct AssignmentRow {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::int64_t subject_id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
  std::string subject_external_id;
  std::string subject_display_name;

  static AssignmentRow from_row(const Row &r);
};
json to_json(const AssignmentRow &row);

inline constexpr std::string_view kAssignmentColumns =
    "id, job_id, subject_id, stamp_value, secondary_code, created_at";

struct Assignment {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::int64_t subject_id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
  std::string created_at;

  static Assignment from_row(const Row &r);
};
json to_json(const Assignment &assignment);

// A job's assignments by subject name, ASCII case folded.
std::vector<AssignmentRow> assignment_rows_collect(Connection &conn, std::int64_t job_id);
std::optional<Assignment> assignment_by_id(Connection &conn, std::int64_t assignment_id);

// --- Team kit ----------------------------------------------------------------

// Category id -> its kit colours (0xRRGGBB), ascending.
std::map<std::int64_t, std::vector<std::int64_t>> job_team_kit_get(Connection &conn,
                                                                   std::int64_t job_id);
// false for a missing job and on any failure of the query, which it swallows.
bool job_team_color_filter_enabled(Connection &conn, std::int64_t job_id);
void job_team_color_filter_set(Connection &conn, std::int64_t job_id, bool enabled);

// Rows of two integer columns in SQL order.
std::vector<std::pair<std::int64_t, std::int64_t>>
id_pair_rows_collect(Connection &conn, std::string_view sql, const Params &params = {});

} // namespace lumora::db
