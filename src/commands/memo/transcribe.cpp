/*
 * Transcribes voice memos, either one on request or those beside a set of photos in a sweep. Both
 * ways take the memo's file stat, let queue_if_due decide and mark the row pending, and then run
 * speech::transcribe_memo, whose outcome is read back from the database. Two process-wide flags
 * steer the sweep: one admits a single sweep at a time, the other asks it to stop. A memo that
 * fails in a sweep is counted and the sweep goes on, unless the engine itself is unavailable.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/blur/focus_scan.hpp"
#include "commands/command_table.hpp"
#include "commands/memo/memo.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "db/photo_files.hpp"
#include "db/photo_state.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/companion_files.hpp"
#include "speech/whisper.hpp"

namespace lumora::memo_commands {

std::atomic<bool> memo_sweep_running{false};
std::atomic<bool> memo_sweep_cancel{false};

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Queues the memo when force asks for it or the freshness rule finds it due;
// false when its stored transcript is current. The check and the queueing
// share one hold of the writer, so no other run slips between them.
bool queue_if_due(db::DbPool& pool, const std::string& memo_path, const MemoFileStat& st,
                  bool force) {
  // force skips the freshness check altogether. That check compares the modification time; the
  // size is just stored with the pending mark.
  return pool.with_writer([&](db::Connection& c) {
    if (!force && !db::memo_transcript_state(c, memo_path, st.mtime_ms)) return false;
    db::memo_transcript_mark_pending(c, memo_path, st.mtime_ms, st.size);
    return true;
  });
}

// Answers with the memo's view whether or not it had to be transcribed now. A run that took place
// but failed still returns its view, which carries the stored status and error; a run that could
// not take place is thrown as an error.
json memo_transcribe(AppState& app, const Args& args) {
  const auto memo_path = args.required<std::string>("memoPath");
  const bool force = args.optional<bool>("force").value_or(false);
  db::DbPool& pool = args.state(app.db, "pool");
  require_page_path(memo_path, PageUse::Photo);
  // Taken before queueing, so a memo file that is missing throws here and leaves no pending row
  // behind.
  const MemoFileStat st = memo_file_stat(memo_path);
  if (queue_if_due(pool, memo_path, st, force)) {
    const speech::TranscribeResult result = blocking_step("transcribe task join", [&] {
      speech::TranscribeResult r = speech::transcribe_memo(app, pool, memo_path);
      // Sent before the result is checked, so listeners hear the row's status even when the
      // command then throws. The call is noexcept and cannot replace the result.
      emit_memo_transcribed(app, memo_path);
      return r;
    });
    if (!result.ran()) throw CommandError(result.error);
  }
  auto view = memo_transcript_view(app, memo_path);
  if (!view) throw CommandError("transcript vanished");
  return *view;
}

// The memos beside the photos, in path order, each once (a RAW and a JPEG of
// one frame share theirs).
std::vector<fs::path> sweep_memos(const std::optional<std::vector<std::string>>& paths,
                                  const std::string& folder, bool recursive) {
  std::vector<fs::path> memos;
  // A given list wins over the folder, which is then neither checked nor listed. An empty list
  // counts as given and yields no memos. One path that is refused ends the whole collection.
  if (paths) {
    for (const std::string& photo : *paths) {
      require_page_path(photo, PageUse::Photo);
      if (auto memo = processing::find_voice_memo(photo)) memos.push_back(std::move(*memo));
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw CommandError(fmt::format("Not a folder: {}", folder));
    require_page_path(folder, PageUse::Folder);
    for (const fs::path& file : blur_commands::list_folder_files(folder, recursive)) {
      if (db::photo_file_class(file.filename().native()) == db::PhotoFileClass::Other) continue;
      if (auto memo = processing::find_voice_memo(file)) memos.push_back(std::move(*memo));
    }
  }
  // std::unique removes neighbours alone, so the sort has to come first.
  std::sort(memos.begin(), memos.end()); // component by component
  memos.erase(std::unique(memos.begin(), memos.end()), memos.end());
  return memos;
}

// The failures a sweep answers by name; a folder of hundreds that all fail
// says its count and its first ones.
constexpr std::size_t kMaxNamedFailures = 20;

struct SweepFailure {
  std::string path;
  std::string error;
};

// Filled by sweep through a reference and turned into the answer once the blocking step is over.
struct SweepCounts {
  std::uint64_t transcribed = 0, already = 0, no_speech = 0, failed = 0;
  bool cancelled = false;
  std::vector<SweepFailure> failures; // the first kMaxNamedFailures

  // The count keeps rising after the list is full: 25 failures give failed = 25 and 20 named ones.
  void fail(const std::string& path, std::string error) {
    ++failed;
    if (failures.size() < kMaxNamedFailures) failures.push_back({path, std::move(error)});
  }
};

// The reason a transcription that ran kept in the memo's row.
std::string stored_error(db::DbPool& pool, const std::string& memo_path) {
  // An empty string stands for no row, no stored error or a failed read. The read error is logged
  // and not thrown, so the sweep can still count the memo as failed.
  try {
    auto row =
        pool.with_reader([&](db::Connection& c) { return db::load_memo_transcript(c, memo_path); });
    if (row && row->error) return *row->error;
  } catch (const std::exception& e) {
    log::warn(kTarget, "memo sweep: reading the outcome of {}: {}", memo_path, e.what());
  }
  return {};
}

// done counts the memos dealt with, those already current or failed included.
void emit_memo_progress(AppState& app, std::uint64_t done, std::uint64_t total) {
  app.emit("memo-transcribe-progress", json{{"done", done}, {"total", total}});
}

// Works through the memos one after another on the calling thread. i starts at 1, so it is also
// the number of memos finished when progress is sent.
void sweep(AppState& app, db::DbPool& pool, const std::vector<fs::path>& memos,
           SweepCounts& counts) {
  const std::uint64_t total = memos.size();
  for (std::uint64_t i = 1; i <= total; ++i) {
    // Looked at between memos: a transcription under way runs to its end, and the memos after it
    // enter none of the counts.
    if (memo_sweep_cancel.load(std::memory_order_acquire)) {
      counts.cancelled = true;
      return;
    }
    const std::string memo_path = memos[i - 1].string();
    std::string error;
    try {
      const MemoFileStat st = memo_file_stat(memo_path);
      if (!queue_if_due(pool, memo_path, st, false)) {
        ++counts.already;
      } else {
        const speech::TranscribeResult result = speech::transcribe_memo(app, pool, memo_path);
        // Two kinds of failure part here. A run that took place has its reason in the row and is
        // counted at once, with error left empty; one that did not hands its reason to the block
        // below. Either way the memo is counted once.
        if (result.ran()) {
          emit_memo_transcribed(app, memo_path);
          if (result.status == "done")
            ++counts.transcribed;
          else if (result.status == "no_speech")
            ++counts.no_speech;
          else
            counts.fail(memo_path, stored_error(pool, memo_path));
        } else {
          error = result.error;
        }
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      log::warn(kTarget, "memo sweep: {}: {}", memo_path, error);
      counts.fail(memo_path, error);
      // Without the engine every later memo would fail the same way.
      if (error.starts_with("unavailable")) {
        // Reports the full total so that a progress display reaches its end, although memos were
        // left out. The answer says cancelled here too, without anyone having asked for it.
        emit_memo_progress(app, total, total);
        counts.cancelled = true;
        return;
      }
    }
    emit_memo_progress(app, i, total);
  }
}

json memo_transcribe_folder(AppState& app, const Args& args) {
  const auto folder = args.required<std::string>("folder");
  const bool recursive = args.required<bool>("recursive");
  const auto paths = args.optional<std::vector<std::string>>("paths");
  db::DbPool& pool = args.state(app.db, "pool");
  // exchange sets the flag and reads its old value in one step, so two calls at the same moment
  // cannot both start a sweep.
  if (memo_sweep_running.exchange(true, std::memory_order_acq_rel))
    throw CommandError("A memo transcription sweep is already running.");
  // Declared after the check, so a refused call does not clear the flag of the sweep that is
  // running. The destructor also frees it when collecting the memos throws.
  struct Release {
    ~Release() { memo_sweep_running.store(false, std::memory_order_release); }
  } release;
  // Clears a request left from earlier, which would stop this sweep before its first memo. It
  // comes before the memos are collected, so a cancel sent during that search still counts.
  memo_sweep_cancel.store(false, std::memory_order_release);
  const auto started = Clock::now();

  const std::vector<fs::path> memos = sweep_memos(paths, folder, recursive);
  SweepCounts counts;
  blocking_step("memo sweep task join", [&] { sweep(app, pool, memos, counts); });

  // When cancelled is true, the four counts can add up to less than total.
  json out;
  out["total"] = memos.size();
  out["transcribed"] = counts.transcribed;
  out["already"] = counts.already;
  out["no_speech"] = counts.no_speech;
  out["failed"] = counts.failed;
  out["cancelled"] = counts.cancelled;
  json failures = json::array();
  for (const SweepFailure& f : counts.failures)
    failures.push_back({{"path", f.path}, {"error", f.error}});
  out["failures"] = std::move(failures);
  out["elapsed_ms"] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  return out;
}

// Returns at once and does not wait for the sweep to stop.
json memo_transcribe_cancel(AppState&, const Args&) {
  // Read only by a running sweep, which clears it as it starts.
  memo_sweep_cancel.store(true, std::memory_order_release);
  return nullptr;
}

} // namespace

void register_transcribe(CommandTable& table) {
  table.add("memo_transcribe", memo_transcribe);
  table.add("memo_transcribe_cancel", memo_transcribe_cancel);
  table.add("memo_transcribe_folder", memo_transcribe_folder);
}

} // namespace lumora::memo_commands
