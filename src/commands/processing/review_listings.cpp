/*
 * Answers the read-only questions of match review, about photos, faces and the approval threshold.
 * Each command takes its arguments, runs its queries on a pooled reader and puts the final JSON
 * together after the reader callback has returned. Where the job id is optional, leaving it out
 * widens the answer to all jobs. The commands keep no state between calls, so they can be called
 * in any order.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "db/detections.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/match_thresholds.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

// One statement in its per-job and all-jobs forms.
struct SummaryQuery {
  // Takes the job id as ?1, while the other form has no parameter. Apart from the job condition
  // the two must ask the same thing, or the figures for one job and for all jobs stop being
  // comparable.
  std::string_view job;
  std::string_view all;
};

constexpr SummaryQuery kTotal{"SELECT COUNT(*) FROM job_photos WHERE job_id = ?1",
                              "SELECT COUNT(*) FROM job_photos"};
// Matched means having at least one subject row, whatever the status column says. DISTINCT counts
// a photo with three subjects once.
constexpr SummaryQuery kMatched{
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN photo_subjects ps ON ps.photo_id = "
    "jp.id WHERE jp.job_id = ?1",
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN photo_subjects ps ON ps.photo_id = "
    "jp.id"};
// Goes by the status column and not by the subject rows, so this count is not tied to the matched
// one.
constexpr SummaryQuery kPending{
    "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND status = 'pending'",
    "SELECT COUNT(*) FROM job_photos WHERE status = 'pending'"};
// Counts photos with a face this engine matched and that was approved automatically; a face with
// any other match source does not count. A photo with such faces from both engines is in both
// engine figures, so these must not be added up.
constexpr SummaryQuery kAurafaceMatched{
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN face_detections fd ON fd.photo_id = "
    "jp.id WHERE jp.job_id = ?1 AND fd.engine = 'auraface' AND fd.match_source = "
    "'auto_approved' AND fd.matched_subject_id IS NOT NULL",
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN face_detections fd ON fd.photo_id = "
    "jp.id WHERE fd.engine = 'auraface' AND fd.match_source = 'auto_approved' AND "
    "fd.matched_subject_id IS NOT NULL"};
constexpr SummaryQuery kAwsMatched{
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN face_detections fd ON fd.photo_id = "
    "jp.id WHERE jp.job_id = ?1 AND fd.engine = 'aws' AND fd.match_source = 'auto_approved' AND "
    "fd.matched_subject_id IS NOT NULL",
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN face_detections fd ON fd.photo_id = "
    "jp.id WHERE fd.engine = 'aws' AND fd.match_source = 'auto_approved' AND "
    "fd.matched_subject_id IS NOT NULL"};
// The first form reads a flag and the second counts the jobs that have it on. The result is
// therefore only compared with zero.
constexpr SummaryQuery kAwsFlag{"SELECT COALESCE(aws_enabled, 0) FROM jobs WHERE id = ?1",
                                "SELECT COUNT(*) FROM jobs WHERE COALESCE(aws_enabled, 0) = 1"};

json processing_job_match_summary(AppState& app, const Args& args) {
  auto job_id = args.optional<std::int64_t>("jobId");
  std::int64_t total = 0, matched = 0, pending = 0, auraface = 0, aws = 0;
  // A job without a row, or a flag that cannot be read, counts as off.
  std::int64_t flag = 0;
  // On a reader, in one read transaction: the counts are subtracted from each
  // other, so they come from one snapshot even while an import commits.
  args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    // The reader alone would let each statement see newer commits; the transaction is what ties
    // the counts together.
    db::transaction(c, [&] {
      auto count = [&](const SummaryQuery& q) {
        if (job_id) return db::query_scalar<std::int64_t>(c, q.job, {*job_id});
        return db::query_scalar<std::int64_t>(c, q.all);
      };
      total = count(kTotal);
      matched = count(kMatched);
      pending = count(kPending);
      auraface = count(kAurafaceMatched);
      aws = count(kAwsMatched);

      // The flag is an extra to the summary, so a database error here is logged and leaves it at 0
      // instead of losing the counts already taken.
      try {
        auto read = [](const db::Row& r) { return r.get<std::int64_t>(0); };
        auto value = job_id ? db::query_one(c, kAwsFlag.job, {*job_id}, read)
                            : db::query_one(c, kAwsFlag.all, {}, read);
        flag = value.value_or(0);
      } catch (const db::Error& e) {
        log::warn(kTarget, "aws_enabled read failed: {}", e.what());
      }
    });
  });

  json out;
  out["total_photos"] = total;
  out["matched_photos"] = matched;
  // A photo that has subjects while its status is pending is subtracted twice, which could take
  // the result below zero: 10 photos, 7 matched and 4 pending give -1, shown as 0.
  out["scanned_unmatched_photos"] = std::max<std::int64_t>(0, total - matched - pending);
  out["pending_photos"] = pending;
  out["auraface_matched_photos"] = auraface;
  out["aws_matched_photos"] = aws;
  // Existing matches keep this true after the flag is turned off: flag 0 with 3 matched photos
  // still gives true.
  out["aws_enabled"] = flag != 0 || aws > 0;
  return out;
}

// Faces with their matches, lowest confidence first (unscored faces lead).
json processing_list_review_queue(AppState& app, const Args& args) {
  db::ReviewQueueFilter filter;
  filter.job_id = args.optional<std::int64_t>("jobId");
  filter.engine = args.optional<std::string>("engine");
  filter.match_sources =
      args.optional<std::vector<std::string>>("sources").value_or(std::vector<std::string>{});
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::job_face_rows_collect(c, filter);
  });
  json out = json::array();
  for (const auto& row : rows) {
    // The record names the photo's path file_path; the review screen reads photo_path.
    const json record = to_json(row);
    // The record is copied entry by entry into a new object because the key of an entry cannot be
    // changed in place. Fields added to the record later come through without a change here.
    json face = json::object();
    for (auto it = record.begin(); it != record.end(); ++it)
      face[it.key() == "file_path" ? std::string("photo_path") : it.key()] = it.value();
    out.push_back(std::move(face));
  }
  return out;
}

// Gives pairs of source and number of faces. A source without faces in the chosen scope is absent,
// not listed with 0.
json processing_review_source_counts(AppState& app, const Args& args) {
  auto job_id = args.optional<std::int64_t>("jobId");
  // The always true condition lets the job filter be appended with AND. Placeholder and parameter
  // are added in the same branch, so their numbers stay equal.
  std::string sql = "SELECT fd.match_source, COUNT(*) FROM face_detections fd JOIN job_photos jp "
                    "ON jp.id = fd.photo_id WHERE 1=1";
  db::Params params;
  if (job_id) {
    sql += " AND jp.job_id = ?";
    params.add(*job_id);
  }
  sql += " GROUP BY fd.match_source";
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::query_list(c, sql, params, [](const db::Row& r) {
      return json::array({r.get<std::string>(0), r.get<std::int64_t>(1)});
    });
  });
  json out = json::array();
  for (auto& r : rows)
    out.push_back(std::move(r));
  return out;
}

json processing_list_face_detections(AppState& app, const Args& args) {
  auto photo_id = args.required<std::int64_t>("photoId");
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::face_detection_rows_collect(c, photo_id);
  });
  // Starts as an array so that a photo without faces gives [] and not null.
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(to_json(r));
  return out;
}

// The photos come back in the order the query gives them; nothing is sorted or filtered here.
json processing_archive_for_subject(AppState& app, const Args& args) {
  auto subject_id = args.required<std::int64_t>("subjectId");
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::subject_photo_rows_collect(c, subject_id);
  });
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(to_json(r));
  return out;
}

// Gives the score from which a match is approved automatically. Without a confidence level,
// nullopt is passed on and match_thresholds settles the level itself. The engine's model version
// goes along with either call.
json processing_auto_threshold(AppState& app, const Args& args) {
  auto level = args.optional<std::string>("confidenceLevel");
  const LocalEngine* engine = app.local_engine();
  const std::string_view version = engine ? engine->model_version() : std::string_view();
  float value = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return level ? match_thresholds(c, std::string_view(*level), version).auto_approve
                 : match_thresholds(c, std::nullopt, version).auto_approve;
  });
  // Widened exactly, as the job's threshold is; JSON has no infinity or NaN.
  if (!std::isfinite(value)) return nullptr;
  // The caller gets the very value the float holds: 0.6 arrives as about 0.6000000238 and is not
  // rounded back.
  return static_cast<double>(value);
}

} // namespace

// The names are the keys the commands are stored under in the table, so renaming one also changes
// what callers have to ask for.
void register_review_listings(CommandTable& table) {
  table.add("processing_job_match_summary", processing_job_match_summary);
  table.add("processing_list_review_queue", processing_list_review_queue);
  table.add("processing_review_source_counts", processing_review_source_counts);
  table.add("processing_list_face_detections", processing_list_face_detections);
  table.add("processing_archive_for_subject", processing_archive_for_subject);
  table.add("processing_auto_threshold", processing_auto_threshold);
}

} // namespace lumora::processing
