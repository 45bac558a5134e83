/*
 * Carries ratings and colour labels between the database's terms and the XMP tags of the photo
 * files. Writes are queued as jobs and run one at a time by a single writer on an application's
 * task pool; each rating or colour job writes through write_fields and then emits an event with
 * its failures. Reading first waits for the queued writes, then takes RAW and JPEG files through
 * the cached native reader and the rest through ExifTool. The queue and its running flag are
 * shared by the whole process under one mutex.
 */
#include "processing/xmp_mirror.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <pthread.h>

#include "core/extension.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/xmp_rating.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"
#include "processing/file_facts.hpp"
#include "processing/photo_identity.hpp"

namespace lumora::metadata {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::metadata::ratings";
// Also the reach of a failure in read_xmp_ratings: an exception costs the rows of one slice, not
// of the whole list.
constexpr std::size_t kExifToolSlice = 200;

// One writer per process at a time, run on the task pool of the application
// that queued while none ran; it ends when the queue is empty.
struct MirrorQueue {
  // Guards every other member, drain_limit included.
  std::mutex mutex;
  std::deque<XmpMirrorJob> jobs;
  // True from a successful post until the writer leaves its loop, both changed under the mutex.
  bool running = false;
  std::chrono::milliseconds drain_limit{10'000};
};

MirrorQueue& mirror_queue() {
  static MirrorQueue q;
  return q;
}

// Lets no exception out: one that escaped would end the writer with running still true, and later
// jobs would be queued with nobody to run them.
void run_job(XmpMirrorJob& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log::warn(kTarget, "xmp write queue: a job failed: {}", e.what());
  } catch (...) {
    log::warn(kTarget, "xmp write queue: a job failed");
  }
}

// Holds the mutex except while a job runs or is destroyed, so callers can go on queueing during a
// slow write.
void run_writer(std::stop_token stop) {
  char old_name[16] = {};
  // The thread belongs to the pool and goes back to it, so its name is saved here and restored at
  // the end.
  const bool had_name = pthread_getname_np(pthread_self(), old_name, sizeof old_name) == 0;
  pthread_setname_np(pthread_self(), "xmp-rate-writer"); // names stop at 15 bytes
  MirrorQueue& q = mirror_queue();
  std::unique_lock lock(q.mutex);
  // The limit counts from the shut-down request, not from when a job ends.
  using Clock = std::chrono::steady_clock;
  // 0 means no stop requested, which is why the callback stores at least 1. It is atomic because
  // the callback runs on the thread that requests the stop, or right here if that has already
  // happened.
  std::atomic<Clock::rep> stopped_at{0};
  std::stop_callback on_stop(stop, [&stopped_at] {
    stopped_at = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
  });
  while (!q.jobs.empty()) {
    const Clock::rep at = stopped_at.load();
    // Checked between jobs only: with the default limit and a stop at second 100, jobs may still
    // start until second 110, and one already running is left to finish.
    if (at != 0 && Clock::now() >= Clock::time_point(Clock::duration(at)) + q.drain_limit) {
      log::warn(kTarget, "xmp write queue: {} job(s) not written before shut-down", q.jobs.size());
      std::deque<XmpMirrorJob> dropped;
      dropped.swap(q.jobs);
      // Destroying the jobs runs whatever their captures do on release, so it happens without the
      // mutex.
      lock.unlock();
      dropped.clear(); // releases waiting flushes
      lock.lock();
      break;
    }
    XmpMirrorJob job = std::move(q.jobs.front());
    q.jobs.pop_front();
    lock.unlock();
    run_job(job);
    // Frees the job's captures before the mutex is taken again.
    job = nullptr;
    lock.lock();
  }
  // Still under the mutex that saw the queue empty, so no job falls between: an enqueue either
  // comes earlier and is picked up by the loop, or comes later, finds false and posts a new
  // writer.
  q.running = false;
  if (had_name) pthread_setname_np(pthread_self(), old_name);
}

std::vector<exif::WriteFailure> pair_paths_with_value(const std::vector<std::string>& paths,
                                                      const std::string& error) {
  std::vector<exif::WriteFailure> out;
  out.reserve(paths.size());
  for (const std::string& p : paths)
    out.push_back({p, error});
  return out;
}

std::vector<browse::FileStamp> collect_file_keys(const std::vector<std::string>& paths) {
  std::vector<browse::FileStamp> keys;
  std::size_t i = 0;
  // next_file_key moves i forward itself and answers nothing once the paths are used up.
  while (auto key = exif::next_file_key(paths, i))
    keys.push_back(std::move(*key));
  return keys;
}

// The order matters: the cache keys are collected before the write changes the files, the OwnWrite
// spans the write and is renewed after it, and the browse cache is rekeyed from the old keys last.
// Answers the failures, so an empty list means none was reported.
std::vector<exif::WriteFailure> write_fields(AppState& app, const std::vector<std::string>& paths,
                                             const std::vector<vyn::WriteField>& fields,
                                             std::string_view what) {
  auto program = exif::exiftool_path();
  if (!program) {
    log::warn(kTarget, "{} XMP sync skipped (no exiftool): {}", what, exif::kExifToolMissing);
    return pair_paths_with_value(paths, std::string(exif::kExifToolMissing));
  }
  const std::vector<browse::FileStamp> keys = collect_file_keys(paths);
  std::vector<exif::WriteFailure> failures;
  processing::OwnWrite own(app.db.get(), paths);
  try {
    failures = exif::write_failures(exif::exiftool_write_many(*program, paths, fields));
  } catch (const std::exception& e) {
    // An exception does not tell which files were reached, so every path is reported failed.
    // Renewing and rekeying still follow, as some files may have changed.
    failures = pair_paths_with_value(paths, e.what());
  }
  own.renew();
  for (const exif::WriteFailure& f : failures)
    log::warn(kTarget, "{} XMP write failed for {}: {}", what, lossy_utf8(f.file_path), f.error);
  browse::rekey_browse_cache(app, keys);
  return failures;
}

std::optional<std::string> field_value(const exif::TagRecord& rec, const char* tag) {
  auto it = rec.fields.find(tag);
  if (it == rec.fields.end()) return std::nullopt;
  return it->second;
}

db::PhotoRatingRow row_of(const std::string& path, std::uint32_t rating,
                          std::optional<std::uint8_t> label) {
  db::PhotoRatingRow row;
  row.file_path = path;
  row.rating = static_cast<std::int32_t>(rating);
  if (label) row.color_label = std::string(exif::label_name_of_code(*label));
  return row;
}

} // namespace

// True means queued, not written. False means the job will never run and has already been
// destroyed.
bool xmp_mirror_enqueue(AppState& app, XmpMirrorJob job) {
  MirrorQueue& q = mirror_queue();
  std::unique_lock lock(q.mutex);
  if (!app.shutdown.stop_requested()) {
    q.jobs.push_back(std::move(job));
    if (q.running) return true;
    try {
      std::stop_token stop = app.shutdown.get_token();
      // Posted with the mutex held, so a writer that starts at once waits until running is set. It
      // captures the stop token, not the application.
      app.tasks.post([stop] { run_writer(stop); });
      q.running = true;
      return true;
    } catch (const std::exception& e) {
      log::warn(kTarget, "spawn xmp-rating-writer thread: {}", e.what());
      // The mutex was never let go, so the last entry is still this job; taking it back keeps a
      // job without a writer out of the queue.
      job = std::move(q.jobs.back());
      q.jobs.pop_back();
    }
  }
  lock.unlock();
  job = nullptr;
  log::warn(kTarget, "{}", kWorkerGone);
  return false;
}

// Waits until the jobs queued before it have run or been dropped, by queueing a barrier behind
// them. It must not be called from inside a job: the writer would wait for a barrier only it can
// reach.
void xmp_mirror_flush(AppState& app) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> signalled = done->get_future();
  if (!xmp_mirror_enqueue(app, [done] { done->set_value(); })) return;
  // Leaves the queued barrier as sole owner of the promise; a reference kept here would stop a
  // dropped barrier from breaking it, and the wait would never end.
  done.reset();
  signalled.wait(); // a dropped barrier breaks its promise, which ends the wait too
}

void set_xmp_drain_limit(std::chrono::milliseconds limit) {
  MirrorQueue& q = mirror_queue();
  std::lock_guard lock(q.mutex);
  q.drain_limit = limit;
}

std::vector<exif::WriteFailure>
write_rating_xmp(AppState& app, const std::vector<std::string>& paths, std::int32_t rating) {
  // Ratings below 1 are written as empty text, not as "0"; 3 becomes "3".
  const std::string value = rating < 1 ? std::string() : std::to_string(rating);
  return write_fields(app, paths, {vyn::WriteField{"XMP-xmp:Rating", value, false}}, "rating");
}

std::vector<exif::WriteFailure> write_color_label_xmp(AppState& app,
                                                      const std::vector<std::string>& paths,
                                                      const std::optional<std::string>& label) {
  // Both stay empty for no label or an unknown one, and both fields are written either way, so
  // digit and word cannot disagree.
  std::string digit;
  std::string word;
  if (label) {
    // The stored word must match exactly: "Red" is not a colour of the table.
    auto code = exif::label_code_of_name(*label);
    if (code && exif::label_name_of_code(*code) == *label) {
      digit = std::to_string(*code);
      word = *label;
      // Plain ASCII arithmetic, 'r' - 'a' + 'A' = 'R', which relies on the table's names starting
      // with a lower-case letter.
      word[0] = static_cast<char>(word[0] - 'a' + 'A');
    }
  }
  return write_fields(app, paths,
                      {vyn::WriteField{"XMP-photomech:ColorClass", digit, false},
                       vyn::WriteField{"XMP-xmp:Label", word, false}},
                      "color");
}

// Sent after success as well, with an empty failed list. Paths and errors are made valid UTF-8
// first, because the JSON library refuses to serialise other bytes.
void emit_ratings_xmp_written(AppState& app, std::string_view kind,
                              const std::vector<std::string>& paths,
                              const std::vector<exif::WriteFailure>& failures) {
  json list = json::array();
  for (const std::string& p : paths)
    list.push_back(lossy_utf8(p));
  json failed = json::array();
  for (const exif::WriteFailure& f : failures) {
    json one;
    one["file_path"] = lossy_utf8(f.file_path);
    one["error"] = lossy_utf8(f.error);
    failed.push_back(std::move(one));
  }
  json payload;
  payload["kind"] = std::string(kind);
  payload["paths"] = std::move(list);
  payload["failed"] = std::move(failed);
  app.emit(kXmpWrittenEvent, payload);
}

// The job keeps a reference to app, which must therefore outlive the queue's work. The outcome of
// the write arrives only through the event.
bool mirror_rating_job(AppState& app, std::vector<std::string> paths, std::int32_t rating) {
  return xmp_mirror_enqueue(app, [&app, paths = std::move(paths), rating] {
    emit_ratings_xmp_written(app, "rating", paths, write_rating_xmp(app, paths, rating));
  });
}

bool mirror_color_job(AppState& app, std::vector<std::string> paths,
                      std::optional<std::string> label) {
  return xmp_mirror_enqueue(app, [&app, paths = std::move(paths), label = std::move(label)] {
    emit_ratings_xmp_written(app, "color", paths, write_color_label_xmp(app, paths, label));
  });
}

// Rows may be fewer than paths and in another order, natively read files first, so match them by
// file_path. A file without a row is one whose stored rating should be left as it is.
std::vector<db::PhotoRatingRow> read_xmp_ratings(AppState& app, const fs::path& program,
                                                 const std::vector<std::string>& paths) {
  xmp_mirror_flush(app);
  std::vector<db::PhotoRatingRow> out;
  std::vector<std::string> through_exiftool;
  for (const std::string& path : paths) {
    const fs::path p(path);
    const db::PhotoFileClass cls = db::photo_file_class(p.filename().native());
    // A file the writer never takes (videos, unknown kinds) keeps its row.
    if (cls == db::PhotoFileClass::Other) continue;
    const browse::ScanKind kind =
        cls == db::PhotoFileClass::Raw ? browse::ScanKind::Raw : browse::ScanKind::Direct;
    const std::string name = p.filename().native();
    // Searched in the file name alone, so a dot in a folder's name is not taken for an extension.
    const std::size_t dot = name.rfind('.');
    const std::string ext =
        dot == std::string::npos ? std::string() : extension_lower(name.substr(dot + 1));
    if (!browse::is_raw_or_jpeg(kind, ext)) {
      through_exiftool.push_back(path);
      continue;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      through_exiftool.push_back(path);
      continue;
    }
    // The native reader answers "no rating" for what it cannot open, which
    // would clear the row: such files give no result instead.
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) continue;
    // Milliseconds: two writes within one second of the same size are still told apart.
    const std::int64_t mtime_ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    // The time is part of what the cached reader is given: 1,700,000,000 s and 250,000,000 ns make
    // 1,700,000,000,250 ms.
    const browse::FileFacts facts =
        browse::read_rating_cached(p, kind, ext, static_cast<std::uint64_t>(st.st_size), mtime_ms);
    out.push_back(row_of(path, facts.rating, facts.label));
  }

  const std::vector<std::string> tags = {"XMP-xmp:Rating", "XMP-photomech:ColorClass",
                                         "XMP-xmp:Label"};
  exif::ReadOptions options;
  options.use_sidecar = true;
  for (std::size_t start = 0; start < through_exiftool.size(); start += kExifToolSlice) {
    const std::size_t end = std::min(start + kExifToolSlice, through_exiftool.size());
    const std::vector<std::string> slice(through_exiftool.begin() + static_cast<long>(start),
                                         through_exiftool.begin() + static_cast<long>(end));
    try {
      for (const exif::TagRecord& rec : exif::run_chunks_parallel(program, slice, tags, options)) {
        // A record that was not reported or carries an error is no proof of a missing rating, so
        // it gives no row instead of a zero one.
        if (!rec.reported || rec.error) continue;
        const exif::RatingLabel v = exif::rating_label_of_values(
            field_value(rec, "XMP-xmp:Rating"), field_value(rec, "XMP-photomech:ColorClass"),
            field_value(rec, "XMP-xmp:Label"));
        out.push_back(row_of(rec.path, v.rating, v.label));
      }
    } catch (const std::exception& e) {
      log::warn(kTarget, "XMP rating read failed: {}", e.what());
    }
  }
  return out;
}

} // namespace lumora::metadata
