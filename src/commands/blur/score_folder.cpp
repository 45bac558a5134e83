/*
 * Scores the sharpness of a folder's photos on several threads and answers with the run's totals.
 * blur_score_folder checks the request, collects the photos and fills one FrameRun, which the
 * frame_worker threads share. A worker claims a photo by index, passes it to score_one and counts
 * the outcome. score_one skips photos whose stored score is current, and otherwise scores while
 * rendering the thumbnail or from a thumbnail already on disk. The totals are read after the
 * workers have been joined.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/blur/blur.hpp"
#include "commands/blur/focus_failures.hpp"
#include "commands/blur/focus_scan.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/progress_count.hpp"
#include "db/photo_files.hpp"
#include "db/photo_state.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"
#include "processing/browse_formats.hpp"
#include "processing/browse_thumbs.hpp"
#include "processing/sharpness.hpp"

namespace lumora::blur_commands {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::blur";

struct FrameRun {
  AppState& app;
  // Held by reference, so the list and the tool's path must outlive the workers; both are locals
  // of blur_score_folder.
  const std::vector<fs::path>& photos;
  const std::optional<fs::path>& exiftool;
  fs::path thumbs_dir;
  std::atomic<std::size_t> next{0};
  ProgressCount done{};
  std::atomic<std::uint64_t> scored{0}, already{0}, failed{0};
  RunFailures failures{};
};

// true when scored, false when the stored score was current.
bool score_one(FrameRun& run, const fs::path& path) {
  const std::string path_text = path.string();
  // The mtime in this key serves both the freshness check and the score's record, so the two
  // compare the same value.
  const browse::BrowseCacheKey key = browse::cache_key_for_file(path, browse::kThumbDim);
  try {
    // A true answer means the photo still needs a score; false ends the work before a thumbnail is
    // touched.
    if (!run.app.db->with_reader([&](db::Connection& c) {
          return db::photo_focus_scored_mtime(c, path_text, key.mtime_ms, db::FocusScore::Frame);
        }))
      return false;
  } catch (const std::exception&) {
    // A score is due when its freshness cannot be told.
  }
  const fs::path thumb = run.thumbs_dir / key.cache_key;
  std::optional<sharpness::FrameScore> score;
  bool rendered = false;
  {
    // Held from the file check through the cache entry, so a second holder of the same key finds
    // the finished thumbnail instead of rendering it again.
    browse::RenderLock lock(key.cache_key);
    struct stat st {};
    if (::stat(thumb.c_str(), &st) != 0) {
      std::optional<fs::path> exiftool;
      if (browse::is_raw_ext(browse::file_name_ext(path))) exiftool = run.exiftool;
      score = browse::blur_score_via_thumb(path, thumb, exiftool).score;
      browse::record_browse_cache_entry(run.app, key, browse::kThumbsDir, path_text,
                                        browse::kThumbDim);
      rendered = true;
    }
  }
  // Only a score from this call's own render is recorded directly. A thumbnail that already
  // existed, or a render that gave no score, takes the other branch, which works from the
  // thumbnail file.
  if (rendered && score)
    sharpness::blur_score_record(run.app, path_text, key.mtime_ms, *score);
  else
    browse::blur_ride_along_rescore(run.app, path_text, key.mtime_ms, thumb);
  return true;
}

void frame_worker(FrameRun& run) {
  const std::uint64_t total = run.photos.size();
  while (!run.app.shutdown.get_token().stop_requested()) {
    // The atomic step gives an index to one worker only. With three photos and two workers, 0 to 2
    // are photos, and 3 and 4 end the workers.
    const std::size_t i = run.next.fetch_add(1);
    if (i >= run.photos.size()) return;
    try {
      if (score_one(run, run.photos[i])) {
        ++run.scored;
        clear_focus_failure(run.photos[i].string());
      } else {
        ++run.already;
      }
    } catch (const std::exception& e) {
      // A failing photo is counted and the loop goes on; an exception leaving the thread's
      // function would end the whole process.
      ++run.failed;
      run.failures.add(run.photos[i].string(), e.what());
      log::warn(kTarget, "blur score folder: {}: {}", run.photos[i].string(), e.what());
    }
    run.done.step([&](std::uint64_t done) {
      if (done % 10 == 0 || done == total)
        run.app.emit("blur-score-progress", json{{"done", done}, {"total", total}});
    });
  }
}

json blur_score_folder(AppState& app, const Args& args) {
  const auto started = Clock::now();
  const auto folder = args.required<std::string>("folder");
  const bool recursive = args.required<bool>("recursive");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError(fmt::format("Not a folder: {}", folder));
  require_page_path(folder, PageUse::Folder);
  // The returned pool is dropped here, since score_one goes through app.db itself.
  args.state(app.db, "pool");

  std::vector<fs::path> photos;
  for (fs::path& p : list_folder_files(folder, recursive))
    if (db::photo_file_class(p.filename().string()) != db::PhotoFileClass::Other)
      photos.push_back(std::move(p));
  if (photos.empty()) throw CommandError("No supported photos found in that folder.");

  const std::optional<fs::path> exiftool = exif::exiftool_path();
  const fs::path cache = browse::app_cache_dir();
  // thumbs_dir starts empty and is set below, before the first worker reads it.
  FrameRun run{app, photos, exiftool, {}};
  blocking_step("blur score folder task join", [&] {
    run.thumbs_dir = browse::create_dir_logged(cache, browse::kThumbsDir);
    const unsigned n = frame_worker_count(std::thread::hardware_concurrency(), photos.size());
    // Leaving this block destroys the vector, and a jthread joins when destroyed, so the step ends
    // only after the last worker.
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (unsigned k = 0; k < n; ++k)
      workers.emplace_back([&run] { frame_worker(run); });
  });

  json out;
  out["total"] = photos.size();
  // The three counts add up to total unless a shutdown stopped the workers first; photos not yet
  // claimed are then in none of them.
  out["scored"] = run.scored.load();
  out["already_scored"] = run.already.load();
  out["failed"] = run.failed.load();
  out["failures"] = run.failures.to_json();
  out["elapsed_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  return out;
}

} // namespace

void register_score_folder(CommandTable& table) {
  table.add("blur_score_folder", blur_score_folder);
}

} // namespace lumora::blur_commands
