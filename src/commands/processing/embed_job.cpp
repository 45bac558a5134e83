#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/jobs.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/job_stamp.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "logging/log.hpp"
#include "processing/job_run_guard.hpp"
#include "processing/photo_identity.hpp"
#include "processing/processing_progress.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

JobRunSet& embedding_runs() {
  static JobRunSet runs;
  return runs;
}

void refresh_catalog(AppState& app, const std::vector<std::string>& paths) {
  if (auto error = catalog_refresh_paths(app, paths))
    log::warn(kTarget, "catalog refresh after embed_job failed: {}", *error);
}

// Writes the names of every matched photo of the job (names not yet in its
// file), one photo after another, and records each outcome on the photo's row.
// A photo without names is never matched, so the page's matched count, the
// confirmation and this answer name the same photos. A photo stamped before
// whose subjects are all gone (deleted, rejected) has what was stamped taken
// out again, and is counted apart as cleared. A page that names
// photos gets just those of them written.
json processing_embed_job(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  const auto only = args.optional<std::vector<std::int64_t>>("photoIds");
  auto& pool = args.state(app.db, "pool");
  const auto program = exif::exiftool_path();
  if (!program) throw CommandError(std::string(exif::kExifToolMissing));
  JobRunGuard run(embedding_runs(), job_id);
  if (!run.held()) throw CommandError("Embedding is already running for this job.");

  std::vector<std::int64_t> ids = pool.with_writer([&](db::Connection& c) {
    return db::query_list(
        c,
        "SELECT jp.id FROM job_photos jp WHERE jp.job_id = ?1 AND ((jp.status = 'matched' AND "
        "EXISTS (SELECT 1 FROM photo_subjects ps WHERE ps.photo_id = jp.id)) OR (NOT EXISTS "
        "(SELECT 1 FROM photo_subjects ps WHERE ps.photo_id = jp.id) AND jp.stamped_values IS NOT "
        "NULL AND jp.stamped_values <> '{}')) ORDER BY jp.file_path",
        {job_id}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
  });
  // Never the rest of the job.
  if (only)
    std::erase_if(ids, [&](std::int64_t id) {
      return std::find(only->begin(), only->end(), id) == only->end();
    });

  ProcessingProgress progress;
  progress.job_id = job_id;
  progress.total = ids.size();
  std::uint64_t embedded = 0, errored = 0, cleared = 0, warned = 0;
  json warnings = json::array();
  std::vector<std::string> written;
  const std::stop_token stop = app.shutdown.get_token();
  for (std::int64_t id : ids) {
    if (stop.stop_requested()) break;
    std::string path;
    try {
      path = pool.with_writer([&](db::Connection& c) {
        return db::query_one(c, "SELECT file_path FROM job_photos WHERE id = ?1", {id},
                             [](const db::Row& r) { return r.get<std::string>(0); })
            .value_or(std::string());
      });
    } catch (const std::exception& e) {
      log::warn(kTarget, "embed_job: path of photo {} unreadable: {}", id, e.what());
    }
    progress.completed += 1;
    progress.current_path = path;

    exif::StampOutcome stamped;
    std::optional<std::string> failure;
    try {
      stamped = stamp_keeping_identity(pool, *program, id);
    } catch (const std::exception& e) {
      failure = e.what(); // the outer message only
      log::warn(kTarget, "embed_job: photo {}: {}", id, error_chain_text(e));
    }

    if (failure) {
      try {
        // The file kept what it held, so the values recorded for it stay: a
        // later run can still take them out.
        pool.with_writer([&](db::Connection& c) {
          db::execute(c,
                      "UPDATE job_photos SET status = 'error', error_message = ?1, processed_at "
                      "= CURRENT_TIMESTAMP WHERE id = ?2",
                      {*failure, id});
        });
      } catch (const std::exception& e) {
        log::warn(kTarget, "embed_job: recording the error of photo {} failed: {}", id, e.what());
      }
      errored += 1;
      progress.current_status = "error";
      progress.error_message = failure;
      emit_processing_progress(app, progress);
      continue;
    }

    try {
      if (stamped.cleared) {
        // Nobody is named in it any more: unmatched once faces were found in
        // it, else it waits for subjects like a new photo.
        pool.with_writer([&](db::Connection& c) {
          const bool scanned =
              db::query_scalar<std::int64_t>(
                  c, "SELECT EXISTS (SELECT 1 FROM face_detections WHERE photo_id = ?1)", {id}) !=
              0;
          db::job_photo_set_status(c, id, scanned ? "unmatched" : "pending", std::nullopt,
                                   std::nullopt);
        });
      } else {
        // A name stored with bytes that are not UTF-8 is kept readable, not a failed run.
        const std::string values = templates::stamped_values_json(stamped.fields)
                                       .dump(-1, ' ', false, json::error_handler_t::replace);
        pool.with_writer([&](db::Connection& c) {
          db::job_photo_set_status(c, id, "embedded", std::nullopt, values);
        });
      }
    } catch (const std::exception& e) {
      // The file has changed all the same: the catalog must still follow it.
      if (!path.empty()) written.push_back(path);
      refresh_catalog(app, written);
      throw CommandError(e.what());
    }
    if (!path.empty()) written.push_back(path);
    if (stamped.cleared) {
      cleared += 1;
    } else {
      embedded += 1;
    }
    if (!stamped.warnings.empty()) {
      warned += 1;
      for (const std::string& w : stamped.warnings) {
        log::warn(kTarget, "embed_job: photo {}: {}", id, w);
        warnings.push_back(json{{"path", lossy_utf8(path)}, {"message", w}});
      }
    }
    progress.current_status = stamped.cleared ? "cleared" : "embedded";
    progress.error_message.reset();
    emit_processing_progress(app, progress);
  }

  refresh_catalog(app, written);
  json out;
  out["total"] = progress.total;
  out["embedded"] = embedded;
  out["errored"] = errored;
  out["skipped"] = 0;
  out["cleared"] = cleared;
  out["warned"] = warned;
  out["warnings"] = std::move(warnings);
  return out;
}

} // namespace

void register_embed_job(CommandTable& table) {
  table.add("processing_embed_job", processing_embed_job);
}

} // namespace lumora::processing
