/*
 * Serves the commands that list, fetch, create, change and delete jobs, and those that set a job's
 * matching options or report its threshold. Reads go through a pooled reader, writes through a
 * writer held until the command returns. Creating a job has a second stage: if the new row has a
 * source folder, the roster and the team kit colors are copied from earlier jobs of that folder.
 * That stage is best effort: its failures are logged, and the job is still returned.
 */
#include "commands/jobs/jobs.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/people/people.hpp"
#include "commands/references.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/jobs.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/match_thresholds.hpp"

namespace lumora::jobs {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::jobs";

struct NewJob {
  std::string external_id;
  std::string name;
  std::int64_t organization_id = 0;
  std::optional<std::string> shoot_date;
  std::optional<std::string> source_folder;
  std::optional<std::string> notes;

  // Names the same keys that from_arg reads, so a new field has to go into both.
  static constexpr std::array<std::string_view, 6> kFields = {
      "external_id", "name", "organization_id", "shoot_date", "source_folder", "notes"};
  static NewJob from_arg(const json& v) {
    records::Fields f(v, "NewJob");
    // The order follows the member declarations. Neighbouring strings have the same type, so a
    // swap would compile and store values in the wrong columns.
    return {f.required<std::string>("external_id"),      f.required<std::string>("name"),
            f.required<std::int64_t>("organization_id"), f.optional<std::string>("shoot_date"),
            f.optional<std::string>("source_folder"),    f.optional<std::string>("notes")};
  }
};

// Carries the whole editable state of a job rather than a patch. Of the optional fields, only
// status and aws_enabled fall back to the stored value when empty; the others are written as NULL.
struct UpdateJob {
  std::int64_t id = 0;
  std::string external_id;
  std::string name;
  std::optional<std::string> shoot_date;
  std::optional<std::string> status;
  std::optional<std::string> source_folder;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;
  std::optional<bool> aws_enabled;

  static constexpr std::array<std::string_view, 9> kFields = {
      "id",    "external_id",     "name",       "shoot_date", "status", "source_folder",
      "notes", "stamp_templates", "aws_enabled"};
  static UpdateJob from_arg(const json& v) {
    records::Fields f(v, "UpdateJob");
    return {f.required<std::int64_t>("id"),    f.required<std::string>("external_id"),
            f.required<std::string>("name"),   f.optional<std::string>("shoot_date"),
            f.optional<std::string>("status"), f.optional<std::string>("source_folder"),
            f.optional<std::string>("notes"),  f.optional<std::string>("stamp_templates"),
            f.optional<bool>("aws_enabled")};
  }
};

// The statement must take the id as its only parameter, ?1, and yield a single integer.
std::int64_t count(db::Connection& conn, std::string_view sql, std::int64_t id) {
  return db::query_scalar<std::int64_t>(conn, sql, {id});
}

// The newest other job of the folder that has a row in `table_check`.
std::optional<std::int64_t> earlier_job(db::Connection& conn, std::string_view sql,
                                        const std::string& folder, std::int64_t job_id) {
  // The caller's SQL has to bind the folder as ?1 and the job to leave out as ?2, with the wanted
  // id as its first column. No match gives an empty optional.
  return db::query_one(conn, sql, {folder, job_id},
                       [](const db::Row& r) { return r.get<std::int64_t>(0); });
}

// Copies the whole roster of one earlier job, never a mix of several. If jobs 3 and 5 of the
// folder have assignments and job 6 has none, new job 8 takes those of job 5: the highest id wins
// among jobs that have a roster.
void inherit_roster(db::Connection& conn, std::int64_t job_id, const std::string& folder) {
  try {
    // A job that already has assignments keeps them as they are, so nothing is merged or doubled.
    if (count(conn, "SELECT COUNT(*) FROM job_assignments WHERE job_id = ?1", job_id) > 0) return;
    auto source = earlier_job(conn,
                              "SELECT j.id FROM jobs j WHERE j.source_folder = ?1 AND j.id <> ?2 "
                              "AND EXISTS (SELECT 1 FROM job_assignments ja WHERE ja.job_id = "
                              "j.id) ORDER BY j.id DESC LIMIT 1",
                              folder, job_id);
    if (!source) return;
    db::execute(conn,
                "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) "
                "SELECT ?1, subject_id, stamp_value, secondary_code FROM job_assignments WHERE "
                "job_id = ?2",
                {job_id, *source});
    if (std::int64_t copied = conn.changes(); copied > 0)
      log::info(kTarget,
                "jobs_create {}: inherited {} roster assignment(s) from prior job for "
                "folder {}",
                job_id, copied, folder);
  } catch (const std::exception& e) {
    // The exception stops here because the job row already exists; the caller goes on and returns
    // it without the copied roster.
    log::warn(kTarget, "jobs_create {}: roster inherit skipped: {}", job_id, e.what());
  }
}

// Picks its source apart from the roster, by kit rows alone, so the two may come from different
// jobs. With a roster on job 5 and kit colors only on job 3, a new job takes its assignments from
// 5 and its colors from 3.
void inherit_kit(db::Connection& conn, std::int64_t job_id, const std::string& folder) {
  try {
    if (count(conn, "SELECT COUNT(*) FROM job_team_kit WHERE job_id = ?1", job_id) > 0) return;
    auto source = earlier_job(conn,
                              "SELECT j.id FROM jobs j WHERE j.source_folder = ?1 AND j.id <> ?2 "
                              "AND EXISTS (SELECT 1 FROM job_team_kit k WHERE k.job_id = j.id) "
                              "ORDER BY j.id DESC LIMIT 1",
                              folder, job_id);
    if (!source) return;
    db::execute(conn,
                "INSERT INTO job_team_kit (job_id, category_id, rgb) SELECT ?1, category_id, rgb "
                "FROM job_team_kit WHERE job_id = ?2",
                {job_id, *source});
    // Read before the filter setting is touched, since another write on this connection would
    // replace the count that the log line reports.
    std::int64_t copied = conn.changes();
    if (db::job_team_color_filter_enabled(conn, *source))
      db::job_team_color_filter_set(conn, job_id, true);
    if (copied > 0)
      log::info(kTarget,
                "jobs_create {}: inherited {} team kit color(s) from prior job for "
                "folder {}",
                job_id, copied, folder);
  } catch (const std::exception& e) {
    // As with the roster, a failure here costs only the inherited colors, not the new job.
    log::warn(kTarget, "jobs_create {}: kit inherit skipped: {}", job_id, e.what());
  }
}

json jobs_list(AppState& app, const Args& args) {
  return list_json(args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::job_rows_all(c);
  }));
}

json jobs_list_by_org(AppState& app, const Args& args) {
  auto organization_id = args.required<std::int64_t>("organizationId");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::job_rows_by_organization(c, organization_id);
  }));
}

// An unknown id is a normal answer here, null, and not an error as it is in jobs_update.
json jobs_get(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto job = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::job_by_id(c, id);
  });
  return job ? to_json(*job) : json(nullptr);
}

json jobs_for_source_folder(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  return list_json(args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::job_rows_for_source_folder(c, path);
  }));
}

// The roster is inherited unless the caller passes inheritRoster as false. That flag does not
// reach the kit, which is tried for every new job that has a source folder.
json jobs_create(AppState& app, const Args& args) {
  auto p = records::required_record<NewJob>(args, "payload");
  bool inherit_roster_flag = args.optional<bool>("inheritRoster").value_or(true);
  auto w = args.state(app.db, "pool").writer();
  // Checked before the insert, so an unknown organization leaves no job row behind.
  require_organization(w.conn(), p.organization_id);
  db::execute(w.conn(),
              "INSERT INTO jobs (external_id, name, organization_id, shoot_date, source_folder, "
              "notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              {p.external_id, p.name, p.organization_id, p.shoot_date, p.source_folder, p.notes});
  // Has to be taken before the inheritance steps, whose own inserts on this connection could
  // change the last row id.
  std::int64_t id = w->last_insert_rowid();
  // The answer is the row as inserted; inheritance never changes it.
  auto job = db::job_by_id(w.conn(), id);
  if (!job) throw CommandError(fmt::format("Job {} not found after insert", id));
  if (job->source_folder) {
    if (inherit_roster_flag) inherit_roster(w.conn(), id, *job->source_folder);
    inherit_kit(w.conn(), id, *job->source_folder);
  }
  return to_json(*job);
}

// Reads the stored row, overwrites the editable columns and answers with the row read back. The
// organization is not among the columns written, so a job cannot be moved to another one here.
json jobs_update(AppState& app, const Args& args) {
  auto p = records::required_record<UpdateJob>(args, "payload");
  auto w = args.state(app.db, "pool").writer();
  // Serves two ends: it refuses an unknown id before anything is written, and it supplies the
  // values for an empty status or aws_enabled. A payload with neither status nor notes, on a job
  // with status "open" and notes "x", leaves the status "open" and sets the notes to NULL.
  auto stored = db::job_by_id(w.conn(), p.id);
  if (!stored) throw CommandError(fmt::format("Job {} not found", p.id));
  db::execute(w.conn(),
              "UPDATE jobs SET external_id = ?1, name = ?2, shoot_date = ?3, status = ?4, "
              "source_folder = ?5, notes = ?6, stamp_templates = ?7, aws_enabled = ?8, "
              "updated_at = CURRENT_TIMESTAMP WHERE id = ?9",
              {p.external_id, p.name, p.shoot_date, p.status.value_or(stored->status),
               p.source_folder, p.notes, p.stamp_templates,
               p.aws_enabled.value_or(stored->aws_enabled), p.id});
  auto job = db::job_by_id(w.conn(), p.id);
  if (!job) throw CommandError(fmt::format("Job {} not found after update", p.id));
  return to_json(*job);
}

// An id that matches no job is not reported; the answer is null either way.
json jobs_delete(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "DELETE FROM jobs WHERE id = ?1", {id});
  return nullptr;
}

// Deletes a job only while it shows no trace of work: no photo with a processed time, and no face
// detection, photo subject or IPTC person on its photos. Photos that are merely listed do not keep
// it. The conditions sit in the DELETE itself, so test and removal are one statement with no gap
// between them.
json jobs_discard_unprocessed(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(),
              "DELETE FROM jobs WHERE id = ?1 "
              "AND NOT EXISTS (SELECT 1 FROM job_photos p WHERE p.job_id = ?1 AND "
              "p.processed_at IS NOT NULL) "
              "AND NOT EXISTS (SELECT 1 FROM face_detections f JOIN job_photos p ON p.id = "
              "f.photo_id WHERE p.job_id = ?1) "
              "AND NOT EXISTS (SELECT 1 FROM photo_subjects s JOIN job_photos p ON p.id = "
              "s.photo_id WHERE p.job_id = ?1) "
              "AND NOT EXISTS (SELECT 1 FROM photo_iptc_persons i JOIN job_photos p ON p.id = "
              "i.photo_id WHERE p.job_id = ?1)",
              {id});
  // True means the job was deleted. False covers both a job kept because of its results and an id
  // that does not exist.
  return w->changes() > 0;
}

// An absent level is allowed and stores NULL, which clears the job's own setting; any other text
// than the three names is refused before a writer is taken.
json jobs_set_confidence_level(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto level = args.optional<std::string>("level");
  if (level && *level != "low" && *level != "medium" && *level != "high")
    throw CommandError(fmt::format("unknown Required confidence: {}", *level));
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "UPDATE jobs SET confidence_level = ?1 WHERE id = ?2", {level, id});
  // SQLite counts the rows matched, even if the value stays the same, so setting the same level
  // twice succeeds and zero means that the job does not exist.
  if (w->changes() == 0) throw CommandError(fmt::format("no job {}", id));
  return nullptr;
}

// Works like the confidence level: "job" or "global" is stored, an absent scope stores NULL, and
// an unknown job id is an error.
json jobs_set_match_scope(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  auto scope = args.optional<std::string>("scope");
  if (scope && *scope != "job" && *scope != "global")
    throw CommandError(fmt::format("unknown Tagwise scope: {}", *scope));
  auto w = args.state(app.db, "pool").writer();
  db::execute(w.conn(), "UPDATE jobs SET match_scope = ?1 WHERE id = ?2", {scope, id});
  if (w->changes() == 0) throw CommandError(fmt::format("no job {}", id));
  return nullptr;
}

// Reports the auto-approve threshold that matching computes for this job and the model version of
// the local engine.
json jobs_auto_threshold(AppState& app, const Args& args) {
  auto id = args.required<std::int64_t>("id");
  const LocalEngine* engine = app.local_engine();
  // Without a local engine the version is an empty view, and the thresholds are still asked for.
  const std::string_view version = engine ? engine->model_version() : std::string_view();
  float value = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return processing::job_match_thresholds(c, id, version).auto_approve;
  });
  // Widened exactly; the writer prints the shortest text of that double.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

} // namespace

// The strings are the names callers use, so renaming a function leaves them working, while
// changing a string breaks its callers.
void register_job_commands(CommandTable& table) {
  table.add("jobs_list", jobs_list);
  table.add("jobs_list_by_org", jobs_list_by_org);
  table.add("jobs_get", jobs_get);
  table.add("jobs_for_source_folder", jobs_for_source_folder);
  table.add("jobs_create", jobs_create);
  table.add("jobs_update", jobs_update);
  table.add("jobs_delete", jobs_delete);
  table.add("jobs_discard_unprocessed", jobs_discard_unprocessed);
  table.add("jobs_set_confidence_level", jobs_set_confidence_level);
  table.add("jobs_set_match_scope", jobs_set_match_scope);
  table.add("jobs_auto_threshold", jobs_auto_threshold);
}

} // namespace lumora::jobs
