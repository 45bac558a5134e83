#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

// One statement in its per-job and all-jobs forms.
struct SummaryQuery {
  std::string_view job;
  std::string_view all;
};

constexpr SummaryQuery kTotal{"SELECT COUNT(*) FROM job_photos WHERE job_id = ?1",
                              "SELECT COUNT(*) FROM job_photos"};
constexpr SummaryQuery kMatched{
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN photo_subjects ps ON ps.photo_id = "
    "jp.id WHERE jp.job_id = ?1",
    "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN photo_subjects ps ON ps.photo_id = "
    "jp.id"};
constexpr SummaryQuery kPending{
    "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND status = 'pending'",
    "SELECT COUNT(*) FROM job_photos WHERE status = 'pending'"};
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
  out["scanned_unmatched_photos"] = std::max<std::int64_t>(0, total - matched - pending);
  out["pending_photos"] = pending;
  out["auraface_matched_photos"] = auraface;
  out["aws_matched_photos"] = aws;
  out["aws_enabled"] = flag != 0 || aws > 0;
  return out;
}

} // namespace

void register_review_listings(CommandTable& table) {
  table.add("processing_job_match_summary", processing_job_match_summary);
}

} // namespace lumora::processing
