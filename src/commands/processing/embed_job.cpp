#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "db/jobs.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/job_stamp.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "logging/log.hpp"
#include "processing/job_run_guard.hpp"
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

// Writes the matched names of every photo of the job that has subjects (or of
// the named ones among them), one photo after another, and records each
// outcome on the photo's row.
json processing_embed_job(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  const auto only = args.optional<std::vector<std::int64_t>>("photoIds");
  auto& pool = args.state(app.db, "pool");
  const auto program = exif::exiftool_path();
  if (!program) throw CommandError(std::string(exif::kExifToolMissing));
  JobRunGuard run(embedding_runs(), job_id);
  if (!run.held()) throw CommandError("Embedding is already running for this job.");

  std::vector<std::int64_t> ids = pool.with_writer([&](db::Connection& c) {
    return db::query_list(c,
                          "SELECT DISTINCT jp.id FROM job_photos jp JOIN photo_subjects ps ON "
                          "ps.photo_id = jp.id WHERE jp.job_id = ?1 ORDER BY jp.file_path",
                          {job_id}, [](const db::Row& r) { return r.get<std::int64_t>(0); });
  });
  // A page that names photos writes just those of them, never the rest of the job.
  if (only)
    std::erase_if(ids, [&](std::int64_t id) {
      return std::find(only->begin(), only->end(), id) == only->end();
    });

  ProcessingProgress progress;
  progress.job_id = job_id;
  progress.total = ids.size();
  std::uint64_t embedded = 0, errored = 0;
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

    std::vector<templates::ResolvedField> stamped;
    std::optional<std::string> failure;
    try {
      stamped = exif::embed_job_photo_subjects(pool, *program, id);
    } catch (const std::exception& e) {
      failure = e.what(); // the outer message only
      log::warn(kTarget, "embed_job: photo {}: {}", id, error_chain_text(e));
    }

    if (failure) {
      try {
        pool.with_writer([&](db::Connection& c) {
          db::job_photo_set_status(c, id, "error", failure, std::nullopt);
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
      // A name stored with bytes that are not UTF-8 is kept readable, not a failed run.
      const std::string values = templates::stamped_values_json(stamped).dump(
          -1, ' ', false, json::error_handler_t::replace);
      pool.with_writer([&](db::Connection& c) {
        db::job_photo_set_status(c, id, "embedded", std::nullopt, values);
      });
    } catch (const std::exception& e) {
      // The file has changed all the same: the catalog must still follow it.
      if (!path.empty()) written.push_back(path);
      refresh_catalog(app, written);
      throw CommandError(e.what());
    }
    if (!path.empty()) written.push_back(path);
    embedded += 1;
    progress.current_status = "embedded";
    progress.error_message.reset();
    emit_processing_progress(app, progress);
  }

  refresh_catalog(app, written);
  json out;
  out["total"] = progress.total;
  out["embedded"] = embedded;
  out["errored"] = errored;
  out["skipped"] = 0;
  return out;
}

} // namespace

void register_embed_job(CommandTable& table) {
  table.add("processing_embed_job", processing_embed_job);
}

} // namespace lumora::processing
