// Reclaim, re-key after metadata writes, retirement of superseded names and
// the invalidation event.
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/volumes.hpp"
#include "processing/browse_cache.hpp"
#include "runtime/thread_name.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

// Keeps the cache files and their index rows in step with the photos they were made from. A
// reclaim classifies each row by looking at its source, deletes the files of changed or vanished
// photos, then their rows, and announces the affected paths. After a metadata write, the re-key
// gives an existing file a second name under the new key instead of rendering it again, and hands
// the old name to a delayed deletion queue. This mutex lets one full reclaim run at a time; the
// queue has a mutex of its own.
std::mutex g_reclaim_mutex;

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// p below base: the rest of p after base's components, or none.
std::optional<fs::path> relative_below(const fs::path& p, const fs::path& base) {
  // Compares whole components: /a/b/c.jpg below /a gives b/c.jpg, while /ab is not below /a. A
  // path equal to its base gives an empty path, which still counts as a result.
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;
    if (pi == p.end() || *pi != *bi) return std::nullopt;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) rest /= *pi;
  return rest;
}

// A missing source: gone when the place it would be is on a disk that is
// there (the system disk or a mounted drive), offline when it would be on a
// removable drive that is not mounted.
SourceState classify_missing(const fs::path& source) {
  // 1. The nearest ancestor that exists, not following a final link.
  fs::path anchor = source.parent_path();
  // For /x/y/z/p.jpg with only /x present, this tries /x/y/z, then /x/y, and stops at /x.
  for (;;) {
    if (anchor.empty()) return SourceState::Offline;
    struct stat st {};
    if (::lstat(anchor.c_str(), &st) == 0) break;
    // A refused or failing lookup does not prove that the photo is missing, so its cache entry is
    // kept.
    if (errno != ENOENT) return SourceState::Offline;
    fs::path up = anchor.parent_path();
    if (up == anchor) return SourceState::Offline;
    anchor = up;
  }
  // 2, 3. Where the source would be once every link on the way is resolved.
  char* real = ::realpath(anchor.c_str(), nullptr);
  // A link whose target is absent ends here, since lstat accepted the link itself. Following it in
  // the loop above would have climbed past it and judged the photo by the disk that holds the
  // link.
  if (real == nullptr) return SourceState::Offline;
  fs::path full(real);
  std::free(real);
  // Puts back the components that do not exist, so that full names the place the photo would have.
  if (auto rest = relative_below(source, anchor); rest && !rest->empty()) full /= *rest;

  // 4. Not below a removable parent: the system disk or a fixed drive.
  auto place = platform::removable_place_of(full);
  if (!place) return SourceState::Gone;
  // 5. Below one: gone only while a drive is mounted at that name.
  if (place->name.empty() || place->name == "." || place->name == "..") return SourceState::Offline;
  const fs::path mount_point = place->mount_point();
  platform::MountTable mounts = platform::read_mount_table();
  const platform::MountEntry* m = mounts.mount_containing(full);
  // The mount that holds the photo must sit at the drive's mount point or below it. When the drive
  // is absent, the containing mount is one further up, such as the system disk, and the photo
  // counts as offline.
  if (m == nullptr || !relative_below(fs::path(m->mount_point), mount_point))
    return SourceState::Offline;
  return is_dir(mount_point) ? SourceState::Gone : SourceState::Offline;
}

struct RetireItem {
  std::chrono::steady_clock::time_point due;
  fs::path file;
};

// One worker per process at a time, run on the task pool of the application
// that queued first; the queue outlives it.
struct RetireQueue {
  // Guards the other members.
  std::mutex mutex;
  std::condition_variable_any wake;
  // In the order of queueing; the worker looks at the front alone to find what is due next.
  std::deque<RetireItem> items;
  // Set when a worker has been posted and cleared by it under the mutex once the queue is empty.
  // Whoever queues files therefore either finds a worker that will still see them or starts a new
  // one.
  bool running = false;
  std::chrono::milliseconds delay = kRetireDelay;
};

RetireQueue& retire_queue() {
  static RetireQueue q;
  return q;
}

void delete_quietly(const fs::path& file) { ::unlink(file.c_str()); }

void run_retire_worker(std::stop_token stop) {
  runtime::ThreadName name("browse-retire");
  RetireQueue& q = retire_queue();
  std::unique_lock lock(q.mutex);
  while (!q.items.empty()) {
    auto due = q.items.front().due;
    // The predicate stays false, so a notification does not end the wait; it ends at the due time
    // or on a stop request. Files added meanwhile go to the back and leave the awaited front item
    // as it is.
    if (!q.wake.wait_until(lock, stop, due, [] { return false; }) && stop.stop_requested()) {
      // Shut-down: nothing shows the old names any more.
      while (!q.items.empty()) {
        fs::path f = std::move(q.items.front().file);
        q.items.pop_front();
        delete_quietly(f);
      }
      break;
    }
    auto now = std::chrono::steady_clock::now();
    while (!q.items.empty() && q.items.front().due <= now) {
      fs::path f = std::move(q.items.front().file);
      q.items.pop_front();
      // Released during the deletion so that queueing more files does not wait for the disk.
      lock.unlock();
      delete_quietly(f);
      lock.lock();
    }
  }
  q.running = false;
}

} // namespace

SourceState source_state(const BrowseCacheRow& row) {
  struct stat st {};
  if (::stat(row.file_path.c_str(), &st) == 0) {
    // Narrowed just as cache_key_for_file does before the value is stored. Time and size must both
    // match for the entry to be current.
    auto ms = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(mtime_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));
    return ms == row.mtime_ms && static_cast<std::int64_t>(st.st_size) == row.file_size
               ? SourceState::Current
               : SourceState::Superseded;
  }
  // Only a path that is reported as absent is examined further. Any other error, such as a denied
  // permission, keeps the entry.
  if (errno != ENOENT) return SourceState::Offline;
  return classify_missing(fs::path(row.file_path));
}

ReclaimOutcome reclaim_cache_rows(AppState& app, const fs::path& cache_root,
                                  const std::vector<BrowseCacheRow>& rows, std::stop_token stop) {
  ReclaimOutcome out;
  std::vector<std::string> doomed;
  // Remembers the answer per folder, so a folder with many vanished photos is looked up once.
  std::unordered_map<std::string, bool> parent_exists;
  for (const BrowseCacheRow& row : rows) {
    // Leaves the loop rather than the function: the rows of files already deleted are still
    // removed below.
    if (stop.stop_requested()) break;
    SourceState state = source_state(row);
    if (state == SourceState::Current) continue;
    if (state == SourceState::Offline) {
      ++out.stats.skipped_offline;
      continue;
    }
    if (state == SourceState::Superseded)
      ++out.stats.superseded;
    else
      ++out.stats.gone;

    const fs::path file = cache_root / row.sub_dir / row.cache_key;
    struct stat st {};
    // The size has to be read before the file is deleted. A cache file that is already missing
    // adds nothing, and its row goes all the same.
    if (::stat(file.c_str(), &st) == 0)
      out.stats.bytes_freed += static_cast<std::uint64_t>(st.st_size);
    delete_quietly(file);
    doomed.push_back(row.cache_key);

    if (state == SourceState::Superseded) {
      out.invalidated.push_back(row.file_path);
    } else {
      std::string parent = fs::path(row.file_path).parent_path().native();
      auto [it, fresh] = parent_exists.try_emplace(parent, false);
      if (fresh) it->second = is_dir(parent);
      // A vanished photo is announced only while its folder still exists. A path can appear more
      // than once when several of its entries are reclaimed.
      if (it->second) out.invalidated.push_back(row.file_path);
    }
  }
  if (!doomed.empty()) {
    try {
      if (!app.db) throw std::runtime_error("the database is not open");
      browse_cache_delete_keys(*app.db, doomed);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "browse cache: reclaim wrote files but not rows: {}", e.what());
    }
  }
  return out;
}

ReclaimStats reclaim_browse_cache(AppState& app, std::stop_token stop) {
  // Taken before the index is read, so a second run starts from the rows the first one left.
  std::lock_guard lock(g_reclaim_mutex);
  const fs::path root = app_cache_dir();
  std::vector<BrowseCacheRow> rows;
  try {
    if (!app.db) throw std::runtime_error("the database is not open");
    rows = browse_cache_rows_all(*app.db);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("reading cache index: {}", e.what()));
  }
  ReclaimOutcome outcome = reclaim_cache_rows(app, root, rows, stop);
  emit_browse_thumbs_invalidated(app, outcome.invalidated);
  return outcome.stats;
}

void launch_reclaim(AppState& app, std::stop_token stop, std::chrono::milliseconds delay) {
  std::thread worker;
  try {
    worker = std::thread([&app, stop, delay] {
      pthread_setname_np(pthread_self(), "browse-reclaim"); // names stop at 15 bytes
      // This thread only: the lowest standard priority, for the CPU and the disk.
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // Nothing notifies this condition variable; it serves as a sleep that a stop request cuts
      // short.
      cv.wait_for(lock, stop, delay, [] { return false; });
      if (stop.stop_requested()) return;
      auto started = std::chrono::steady_clock::now();
      try {
        ReclaimStats s = reclaim_browse_cache(app, stop);
        // A run that was cut short logs no totals, as they would cover part of the index.
        if (stop.stop_requested()) return;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
        log::info(kLogTarget,
                  "browse cache: launch reclaim removed {} superseded + {} gone ({} MB), {} kept "
                  "for drives not connected, in {} ms",
                  s.superseded, s.gone, s.bytes_freed / 1'048'576, s.skipped_offline, ms);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "browse cache: launch reclaim failed: {}", e.what());
      }
    });
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "browse cache: could not start the launch reclaim: {}", e.what());
    return;
  }
  // The thread uses app by reference, so it must end before this function returns.
  worker.join();
}

void emit_browse_thumbs_invalidated(AppState& app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  json list = json::array();
  // Linux paths are plain bytes, while JSON text has to be UTF-8.
  for (const std::string& p : paths)
    list.push_back(lossy_utf8(p));
  app.emit(kInvalidatedEvent, json{{"paths", std::move(list)}});
}

void rekey_browse_cache(AppState& app, const std::vector<FileStamp>& stamps) {
  if (stamps.empty()) return;
  fs::path root;
  try {
    root = app_cache_dir();
  } catch (const std::exception&) {
    return;
  }
  std::vector<BrowseCacheRow> rows;
  try {
    if (!app.db) throw std::runtime_error("the database is not open");
    std::vector<std::string> paths;
    paths.reserve(stamps.size());
    for (const FileStamp& s : stamps)
      paths.push_back(s.path);
    rows = browse_cache_rows_for_paths(*app.db, paths);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "browse cache: rekey lookup failed: {}", e.what());
    return;
  }
  if (rows.empty()) return;

  // The pointers lead into stamps, which must stay unchanged while the map is in use.
  std::unordered_map<std::string, const FileStamp*> by_path;
  for (const FileStamp& s : stamps)
    by_path[s.path] = &s; // a later stamp wins

  std::vector<std::string> old_keys;
  std::vector<std::string> invalidated;
  std::vector<fs::path> retire;
  std::vector<BrowseCacheRow> leftovers;
  std::size_t rekeyed = 0;
  for (const BrowseCacheRow& row : rows) {
    BrowseCacheKey now;
    try {
      now = cache_key_for_file(fs::path(row.file_path), static_cast<std::uint32_t>(row.max_dim));
    } catch (const std::exception&) {
      continue;
    }
    // The photo's time and size still give the same name, so there is nothing to carry over.
    if (now.cache_key == row.cache_key) continue;
    auto it = by_path.find(row.file_path);
    if (it == by_path.end()) continue;
    const FileStamp& stamp = *it->second;
    // The stamp holds the facts from before the write. Only a row that matches them was rendered
    // from the photo just rewritten; a row with other facts belongs to an earlier file at that
    // path, and its picture must not get the new key.
    if (row.mtime_ms != stamp.mtime_ms ||
        static_cast<std::uint64_t>(row.file_size) != stamp.file_size) {
      log::info(kLogTarget,
                "browse cache: {} has a row from a previous file at that path (row {}@{}b, "
                "before {}@{}b) — reclaiming instead of re-keying",
                row.file_path, row.mtime_ms, row.file_size, stamp.mtime_ms, stamp.file_size);
      leftovers.push_back(row);
      continue;
    }
    const fs::path dir = root / row.sub_dir;
    const fs::path old_file = dir / row.cache_key;
    const fs::path new_file = dir / now.cache_key;
    // A hard link gives the same data a second name without copying, and the old name keeps
    // working until it is retired. EEXIST means a file already stands under the new key, which
    // serves as well. On any other failure, such as a missing old file, the row is dropped and the
    // photo announced.
    if (::link(old_file.c_str(), new_file.c_str()) != 0 && errno != EEXIST) {
      old_keys.push_back(row.cache_key);
      invalidated.push_back(row.file_path);
      continue;
    }
    retire.push_back(old_file);
    try {
      if (!app.db) throw std::runtime_error("the database is not open");
      auto w = app.db->writer();
      db::execute(w.conn(),
                  "INSERT OR REPLACE INTO browse_thumb_cache (cache_key, sub_dir, file_path, "
                  "mtime_ms, file_size, max_dim) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  {now.cache_key, row.sub_dir, row.file_path, now.mtime_ms,
                   static_cast<std::int64_t>(now.file_size), row.max_dim});
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "browse cache: rekey record {}: {}", row.file_path, e.what());
    }
    ++rekeyed;
    old_keys.push_back(row.cache_key);
    invalidated.push_back(row.file_path);
  }

  if (!old_keys.empty()) {
    try {
      // old_keys can only be filled after the lookup above succeeded, so the database is known to
      // be open here.
      browse_cache_delete_keys(*app.db, old_keys);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "browse cache: rekey moved files but not rows: {}", e.what());
    }
  }
  if (rekeyed > 0)
    log::info(kLogTarget, "browse cache: re-keyed {} thumbnail(s) after metadata write", rekeyed);
  if (!leftovers.empty()) {
    // Looks at each source on disk again, so a leftover is judged by its state now and not by the
    // stamp.
    ReclaimOutcome r = reclaim_cache_rows(app, root, leftovers);
    invalidated.insert(invalidated.end(), r.invalidated.begin(), r.invalidated.end());
    log::info(kLogTarget,
              "browse cache: reclaimed {} row(s) left by previous files at re-keyed paths ({} KB)",
              r.stats.superseded + r.stats.gone, r.stats.bytes_freed / 1024);
  }
  // Announced before the old files are queued, so whoever shows them has the retire delay to move
  // to the new names.
  emit_browse_thumbs_invalidated(app, invalidated);
  retire_cache_files(app, std::move(retire));
}

void retire_cache_files(AppState& app, std::vector<fs::path> files) {
  if (files.empty()) return;
  RetireQueue& q = retire_queue();
  std::lock_guard lock(q.mutex);
  auto due = std::chrono::steady_clock::now() + q.delay;
  for (fs::path& f : files)
    q.items.push_back(RetireItem{due, std::move(f)});
  if (q.running) {
    q.wake.notify_all();
    return;
  }
  // The mutex is held across the post. A worker that starts at once waits for it and finds running
  // already set; otherwise it could clear the flag first and leave it true with no worker.
  try {
    std::stop_token stop = app.shutdown.get_token();
    app.tasks.post([stop] { run_retire_worker(stop); });
    q.running = true;
  } catch (const std::exception&) {
    // As when no thread can be had: the old names stay as untracked files.
    for (std::size_t i = 0; i < files.size() && !q.items.empty(); ++i)
      q.items.pop_back();
  }
}

void set_retire_delay(std::chrono::milliseconds delay) {
  RetireQueue& q = retire_queue();
  std::lock_guard lock(q.mutex);
  q.delay = delay;
}

std::size_t retire_pending_count() {
  RetireQueue& q = retire_queue();
  std::lock_guard lock(q.mutex);
  return q.items.size();
}

} // namespace lumora::browse
