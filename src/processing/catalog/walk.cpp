// The catalog walk of one root and the guarded run around it.
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/catalog.hpp"
#include "db/catalog_edits.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/write_target.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/ingest.hpp"
#include "processing/catalog/prune.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using std::int64_t;
using std::optional;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
// Limits the log lines only; the count itself goes on, because a single unreadable entry is enough
// to stop the prune.
constexpr std::uint64_t kMaxLoggedUnreadable = 20;

std::mutex g_fault_lock;
// When set, a predicate that makes the listing of chosen folders fail; read and replaced only
// under g_fault_lock.
std::function<bool(const fs::path&)> g_list_fault;

// The predicate runs with the lock held, so it must not call set_catalog_walk_list_fault itself:
// the mutex is not recursive.
bool listing_fails(const fs::path& folder) {
  std::lock_guard lock(g_fault_lock);
  return g_list_fault && g_list_fault(folder);
}

// The stem compared within a folder: the name without its last extension,
// lowered in ASCII only.
string stem_key(const string& name) {
  // "IMG_1.CR3" and "img_1.jpg" both give "img_1" and so form one group; "a.b.jpg" gives "a.b". A
  // dot in first place starts no extension.
  const auto dot = name.rfind('.');
  const string stem = dot == string::npos || dot == 0 ? name : name.substr(0, dot);
  return ascii_lower(stem);
}

// What one walk gathers. The keys pair the folder's text with the stem key, so equal stems in two
// folders stay apart, and the ordered map makes the order of the groups independent of the listing
// order.
struct Scan {
  std::map<std::pair<string, string>, std::vector<fs::path>> keys;
  std::uint64_t files_seen = 0;
  std::uint64_t unreadable = 0;
  bool cancelled = false;
};

// Each call records a hole in the walk. prune_after_ingest refuses to run when there is one, so
// any new way to skip an entry because of an error has to come through here.
void count_unreadable(Scan& scan, const fs::path& path, const std::error_code& ec) {
  ++scan.unreadable;
  if (scan.unreadable <= kMaxLoggedUnreadable) {
    log::warn(kLogTarget, "catalog walk could not read an entry: {}: {}", path_text(path),
              ec.message());
  }
}

// Depth first in listing order; returns false once the scan was cancelled.
bool scan_folder(AppState& app, const fs::path& folder, Scan& scan) {
  std::error_code ec;
  if (listing_fails(folder)) {
    count_unreadable(scan, folder, std::make_error_code(std::errc::permission_denied));
    // An unreadable folder is not a cancel: true lets the caller go on with the siblings.
    return true;
  }
  fs::directory_iterator it(folder, ec);
  if (ec) {
    count_unreadable(scan, folder, ec);
    return true;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that breaks off midway leaves ec set. The entries already found are kept, and the
    // check after the loop counts the folder as unreadable.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code sec;
    // Does not follow links, so a link to a folder is never entered and a link cycle can't trap
    // the recursion.
    const fs::file_status st = entry.symlink_status(sec);
    if (sec) {
      count_unreadable(scan, entry.path(), sec);
      continue;
    }
    if (fs::is_directory(st)) {
      if (is_drive_system_folder(path_text(entry.path().filename()))) continue;
      if (!scan_folder(app, entry.path(), scan)) return false;
      continue;
    }
    if (!fs::is_regular_file(st)) continue; // links and the rest are passed over
    const string name = path_text(entry.path().filename());
    // Also keeps out the "._" companions that remove_apple_double clears from the table.
    if (name.starts_with('.')) continue;
    if (db::photo_file_class(name) == db::PhotoFileClass::Other) continue;
    ++scan.files_seen;
    scan.keys[{path_text(entry.path().parent_path()), stem_key(name)}].push_back(entry.path());
    // Cancel is polled only here, at each thousandth photo. A walk of 999 photos runs to its end,
    // and a cancel made meanwhile is noticed by the check loop in catalog_walk, which polls at
    // group 0.
    if (scan.files_seen % 1000 == 0) {
      emit_catalog_ingest_progress(app, "scan", scan.files_seen, 0);
      if (catalog_cancel_requested()) {
        scan.cancelled = true;
        return false;
      }
    }
  }
  if (ec) count_unreadable(scan, folder, ec);
  return true;
}

// Remembers the answer for each path, so renditions shared by several instances of one asset cost
// one stat. A failed stat counts as not regular.
bool is_regular(const string& p, std::unordered_map<string, bool>& seen) {
  auto [it, fresh] = seen.try_emplace(p, false);
  if (fresh) {
    struct stat st {};
    it->second = ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  return it->second;
}

struct StoredFile {
  int64_t bytes = 0;
  optional<int64_t> mtime; // none for a copy catalogued before its time was kept
};

// rel_path → stored size and file time of this drive's instances whose asset
// has both renditions on disk.
std::unordered_map<string, StoredFile> existing_index(db::DbPool& pool, int64_t volume_id) {
  struct Row {
    string rel_path;
    StoredFile file;
    string thumb, preview;
  };
  std::vector<Row> rows = ends_run([&] {
    auto w = pool.writer();
    return db::query_list(
        w.conn(),
        "SELECT i.rel_path, i.bytes, t.file_path, p.file_path, i.id, a.meta_mtime FROM "
        "cat_file_instances i JOIN cat_assets a ON a.id = i.asset_id "
        "JOIN cat_derivatives t ON t.asset_id = i.asset_id AND t.kind = 'thumb' "
        "JOIN cat_derivatives p ON p.asset_id = i.asset_id AND p.kind = 'preview' "
        "WHERE i.volume_id = ?1",
        {volume_id}, [](const db::Row& r) {
          // Column 5 is a.meta_mtime; the copies in it are looked up by column 4, the instance id.
          // An instance without an entry there gets no file time and is never taken as unchanged.
          const db::FileTimes times = db::file_times_of(r, 5);
          const auto copy = times.copies.find(r.get<int64_t>(4));
          return Row{r.get<string>(0),
                     {r.get<int64_t>(1), copy == times.copies.end()
                                             ? std::nullopt
                                             : optional<int64_t>(copy->second.file)},
                     r.get<string>(2),
                     r.get<string>(3)};
        });
  });
  // The rendition files are checked after the writer has gone out of scope, so slow disk access
  // does not hold it.
  std::unordered_map<string, bool> regular;
  std::unordered_map<string, StoredFile> index;
  for (Row& r : rows)
    if (is_regular(r.thumb, regular) && is_regular(r.preview, regular))
      index.emplace(std::move(r.rel_path), r.file);
  return index;
}

// Same size and same modification time: a replacement of the same size, or a
// copy catalogued before its time was kept, is read again.
bool group_unchanged(const IngestGroup& g, const std::unordered_map<string, StoredFile>& index,
                     const fs::path& mount) {
  // With nothing indexed no member can match, so a first run saves the stat of each file.
  if (index.empty()) return false;
  // The group is judged as a whole: if a RAW file is known and the JPEG beside it is new, the
  // whole group is read again.
  for (const IngestMember& m : g.members) {
    const auto found = index.find(catalog_rel_path(m.path, mount));
    if (found == index.end() || !found->second.mtime) return false;
    struct stat st {};
    if (::stat(m.path.c_str(), &st) != 0 || static_cast<int64_t>(st.st_size) != found->second.bytes)
      return false;
    if (file_mtime_ns(m.path) != found->second.mtime) return false;
  }
  return true;
}

// Fills s.metadata for the changed groups, which must already have one slot per group. A cancel
// between batches returns early and leaves the remaining slots at their defaults.
void read_metadata(AppState& app, IngestShared& s) {
  // owners[i] is the group that paths[i] was taken from. With groups 0 to 3 and group 1 unchanged,
  // owners is {0, 2, 3}, so the second record of the first batch goes to metadata[2].
  std::vector<std::size_t> owners;
  std::vector<string> paths;
  for (std::size_t g = 0; g < s.groups.size(); ++g) {
    if (s.unchanged[g]) continue;
    const IngestGroup& group = s.groups[g];
    const fs::path real = exif::write_target_path(group.primary);
    owners.push_back(g);
    // Where the write target differs from the primary file, the metadata is read from the target;
    // otherwise from the file the preview is made of.
    paths.push_back(path_text(real != group.primary ? real : group.preview_source));
  }
  for (std::size_t start = 0; start < paths.size(); start += kMetaBatch) {
    if (catalog_cancel_requested()) return;
    const std::size_t n = std::min(kMetaBatch, paths.size() - start);
    emit_catalog_ingest_progress(app, "metadata", start, paths.size());
    const std::vector<string> batch(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                    paths.begin() + static_cast<std::ptrdiff_t>(start + n));
    // A failed batch costs only its own groups their fields; the next batch is still tried.
    try {
      std::vector<exif::CatalogFields> records = exif::exif_read_catalog_fields(*s.exiftool, batch);
      // Records are matched to paths by position. A shorter answer leaves the last groups of the
      // batch at their defaults, and surplus records are ignored.
      for (std::size_t k = 0; k < records.size() && k < n; ++k)
        s.metadata[owners[start + k]] = std::move(records[k]);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "catalog meta batch at {} failed: {}", start, e.what());
    }
  }
}

// The workers as scoped threads, all ended before this returns. A failure no
// group accounts for stops the others and is thrown here.
void run_workers(IngestShared& s) {
  const unsigned count = catalog_worker_count(std::thread::hardware_concurrency());
  std::mutex failure_lock;
  std::exception_ptr failure;
  {
    // The inner scope is what joins the threads: jthread's destructor waits for each, also when
    // starting a later one throws. The lock and the failure are declared outside it, so they
    // outlive every worker that refers to them.
    std::vector<std::jthread> workers;
    workers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      workers.emplace_back([&s, &failure_lock, &failure] {
        pthread_setname_np(pthread_self(), "catalog-ingest"); // 14 bytes: within Linux's 15
        try {
          catalog_ingest_worker(s);
        } catch (...) {
          // Set before the lock is taken, so the other workers can see it as early as possible.
          // Only the first exception is kept; nothing may leave the thread function, as that would
          // end the process.
          s.aborted.store(true, std::memory_order_release);
          std::lock_guard lock(failure_lock);
          if (!failure) failure = std::current_exception();
        }
      });
    }
  }
  // Read without the lock, since all workers have been joined by now.
  if (failure) std::rethrow_exception(failure);
}

void remove_apple_double(db::DbPool& pool) {
  try {
    auto w = pool.writer();
    // The underscore is a LIKE wildcard and is therefore escaped: "._IMG_1.jpg" matches,
    // ".aIMG_1.jpg" does not.
    db::execute(w.conn(), "DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'");
    const int64_t removed = w.conn().changes();
    if (removed > 0)
      log::info(kLogTarget, "catalog: removed {} AppleDouble junk instances", removed);
  } catch (const db::Error& e) {
    // A database error is only logged; the run continues with the rows still in place.
    log::warn(kLogTarget, "AppleDouble cleanup failed: {}", e.what());
  }
}

// Drops assets that no instance on any drive refers to, then their rendition files. Returns the
// number of assets, not of files.
std::uint64_t remove_orphans(db::DbPool& pool) {
  std::vector<string> files;
  std::uint64_t removed = 0;
  ends_run([&] {
    auto w = pool.writer();
    // The file paths are collected before the assets are deleted, while the rows that name them
    // are still there to be matched.
    files = db::query_list(w.conn(),
                           "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS "
                           "(SELECT 1 FROM cat_file_instances i WHERE i.asset_id = d.asset_id)",
                           {}, [](const db::Row& r) { return r.get<string>(0); });
    db::execute(w.conn(), "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM "
                          "cat_file_instances i WHERE i.asset_id = cat_assets.id)");
    // Has to follow the DELETE directly: changes() reports on the latest statement.
    removed = static_cast<std::uint64_t>(w.conn().changes());
  });
  remove_store_files(pool, files);
  return removed;
}

// Compares whole components, so "/media/ann/CARD2" does not lie under "/media/ann/CARD", as it
// would by text prefix. A path lies under itself.
bool lies_under(const fs::path& path, const fs::path& mount) {
  auto pi = path.begin();
  for (auto mi = mount.begin(); mi != mount.end(); ++mi) {
    // A trailing slash on the mount yields an empty last component, which would match nothing in
    // path.
    if (mi->empty()) continue;
    if (pi == path.end() || *pi != *mi) return false;
    ++pi;
  }
  return true;
}

// Forgets instances under the walked root whose files are gone, and returns how many. Absence from
// the walk is evidence only if the walk was complete, hence the refusals first; each of them, like
// a database error, returns 0.
std::uint64_t prune_after_ingest(db::DbPool& pool, const IngestShared& s, const fs::path& root,
                                 const string& root_text, std::uint64_t unreadable,
                                 std::uint64_t files_seen, bool cancelled) {
  if (cancelled) {
    log::info(kLogTarget, "catalog prune: skipped, the run was cancelled");
    return 0;
  }
  if (unreadable > 0) {
    log::warn(kLogTarget,
              "catalog prune: skipped, {} entries could not be read — a walk with holes can't "
              "tell deleted from unreadable",
              unreadable);
    return 0;
  }
  // A drive that is not mounted can leave an empty folder at its mount point; without this check
  // every file there would look deleted.
  if (files_seen == 0) {
    log::info(kLogTarget, "catalog prune: skipped, the walk found no photos");
    return 0;
  }
  // Stored paths are relative to the mount, so a root outside it gives no prefix to compare them
  // with.
  if (!lies_under(root, s.mount_path)) {
    log::warn(kLogTarget, "catalog prune: skipped, {} is not under {}", root_text,
              path_text(s.mount_path));
    return 0;
  }
  string prune_root = catalog_rel_path(root, s.mount_path);
  std::replace(prune_root.begin(), prune_root.end(), '\\', '/');
  while (prune_root.ends_with('/'))
    prune_root.pop_back();
  // Uses the same catalog_rel_path as the stored rows are compared by, so that a walked file
  // matches its row as text.
  std::set<string> seen;
  for (const IngestGroup& g : s.groups)
    for (const IngestMember& m : g.members)
      seen.insert(catalog_rel_path(m.path, s.mount_path));
  try {
    // Root "DCIM/100" searches "DCIM/100/%", where the slash keeps "DCIM/1000" out; a whole drive
    // has an empty root and searches "%". Escaping keeps "_" or "%" in a folder name from matching
    // other folders.
    const string pattern = prune_root.empty() ? "%" : db::sql_like_escape(prune_root) + "/%";
    std::vector<std::pair<int64_t, string>> rows;
    {
      // The writer is held for the query alone, not during the disk checks below or the call to
      // prune_derivatives, which is handed the pool.
      auto w = pool.writer();
      rows = db::query_list(w.conn(),
                            "SELECT id, rel_path FROM cat_file_instances WHERE volume_id = ?1 "
                            "AND rel_path LIKE ?2 ESCAPE '\\'",
                            {s.volume_id, pattern}, [](const db::Row& r) {
                              return std::pair{r.get<int64_t>(0), r.get<string>(1)};
                            });
    }
    std::vector<int64_t> missing;
    for (const auto& [id, rel] : rows) {
      // LIKE folds ASCII case: a folder that differs only in case was not walked.
      if (!prune_root.empty() && !rel.starts_with(prune_root + "/")) continue;
      // A file met in the walk is present, so the disk is not asked again.
      if (seen.count(rel)) continue;
      // Rebuilds the path piece by piece, skipping empty pieces; appending a text with a leading
      // "/" whole would replace the mount path. For "DCIM/a.jpg" the pieces are 0 to 4 and 5 to
      // 10, then from becomes 11 and the loop ends.
      fs::path file = s.mount_path;
      std::size_t from = 0;
      while (from <= rel.size()) {
        const std::size_t to = std::min(rel.find('/', from), rel.size());
        if (to > from) file /= rel.substr(from, to - from);
        from = to + 1;
      }
      // Not met in the walk is not yet gone: a file inside a skipped system folder still exists.
      // Only files the disk itself reports missing are forgotten.
      if (instance_file_missing(file)) missing.push_back(id);
    }
    if (missing.empty()) return 0;
    const PruneCounts counts = prune_derivatives(pool, missing);
    log::info(kLogTarget,
              "catalog prune: forgot {} file(s) no longer on the drive under '{}' ({} asset(s), {} "
              "preview file(s))",
              counts.instances, prune_root, counts.assets, counts.files);
    return counts.instances;
  } catch (const db::Error& e) {
    log::warn(kLogTarget, "catalog prune after ingest failed: {}", e.what());
    return 0;
  }
}

} // namespace

bool is_drive_system_folder(std::string_view name) {
  const string lower = ascii_lower(name);
  if (lower == ".trashes" || lower == "$recycle.bin" || lower == ".spotlight-v100" ||
      lower == ".fseventsd" || lower == "system volume information")
    return true;
  // .Trash-<uid>, the per-user trash on a removable drive
  constexpr std::string_view kUserTrash = ".trash-";
  // ".Trash-1000" passes and ".Trash-old" fails at the digits. The bare prefix needs the length
  // check, because all_of is true for an empty range.
  if (!lower.starts_with(kUserTrash) || lower.size() == kUserTrash.size()) return false;
  return std::all_of(lower.begin() + kUserTrash.size(), lower.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// An empty function switches the fault off again.
void set_catalog_walk_list_fault(std::function<bool(const fs::path&)> fault) {
  std::lock_guard lock(g_fault_lock);
  g_list_fault = std::move(fault);
}

// Runs the stages in a fixed order: scan, group, register the drive, find unchanged groups, read
// metadata, run the workers, clean up. Later stages index s.unchanged and s.metadata by group
// number, so s.groups must not change once those are sized. It neither claims the task nor clears
// the cancel flag; catalog_ingest_guarded does both.
IngestResult catalog_walk(AppState& app, const string& root_text) {
  if (!app.db) throw std::logic_error("catalog ingest before the database was opened");
  db::DbPool& pool = *app.db;
  IngestResult result;
  result.root = root_text;
  struct stat root_st {};
  // stat follows links, so a link to a folder is accepted as a root.
  if (root_text.empty() || ::stat(root_text.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
    throw CommandError(fmt::format("not a folder: {}", lossy_utf8(root_text)));
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec).lexically_normal();
  // "/media/ann/CARD/" becomes "/media/ann/CARD", so both spellings give the same keys and
  // relative paths. "/" has an empty filename too but is its own root path and stays.
  if (root.filename().empty() && root.has_parent_path() && root != root.root_path())
    root = root.parent_path();
  emit_catalog_ingest_progress(app, "scan", 0, 0, lossy_utf8(root_text));

  Scan scan;
  scan_folder(app, root, scan);
  result.files_seen = scan.files_seen;

  IngestShared s;
  s.app = &app;
  // Groups from a cancelled scan could lack members not yet listed, so none are made.
  if (!scan.cancelled) {
    s.groups.reserve(scan.keys.size());
    for (auto& [key, paths] : scan.keys)
      s.groups.push_back(make_ingest_group(std::move(paths)));
  }
  scan.keys.clear();

  const string mount_text = catalog_volume_root(root);
  s.mount_path = fs::path(mount_text);
  const VolumeInfo volume = catalog_volume_info(mount_text);
  result.volume_label = volume.label;
  // The drive is recorded even when the scan was cancelled, and its row id is needed for the root,
  // the index and the prune.
  s.volume_id = ends_run([&] {
    auto w = pool.writer();
    return db::cat_volume_upsert(w.conn(), volume.volume_uuid, volume.label, volume.mount_path,
                                 volume.total_bytes);
  });
  // Empty stands for the whole drive, and also for a root that is not under the mount; the drive's
  // label is then the root's name.
  string rel_root = lies_under(root, s.mount_path) ? catalog_rel_path(root, s.mount_path) : "";
  while (rel_root.starts_with('/'))
    rel_root.erase(0, 1);
  while (rel_root.ends_with('/'))
    rel_root.pop_back();
  try {
    auto w = pool.writer();
    db::cat_root_register(w.conn(), s.volume_id, rel_root,
                          rel_root.empty() ? volume.label : rel_root);
  } catch (const db::Error& e) {
    // The record of the root is not needed by the rest of the run, so a failure here does not end
    // it.
    log::warn(kLogTarget, "catalog: could not record root {}: {}", rel_root, e.what());
  }

  // Leaves before any cleanup: nothing is pruned on the strength of half a walk.
  if (scan.cancelled) {
    emit_catalog_ingest_progress(app, "done", 0, 0);
    result.cancelled = true;
    return result;
  }
  result.groups = s.groups.size();
  const std::uint64_t total = s.groups.size();

  s.exiftool = exif::exiftool_path();
  s.preview = catalog_preview_settings(pool);
  const std::unordered_map<string, StoredFile> index = existing_index(pool, s.volume_id);

  s.unchanged.assign(s.groups.size(), false);
  for (std::size_t g = 0; g < s.groups.size(); ++g) {
    // Polls at groups 0, 500, 1000 and so on. The poll at 0 catches a cancel that came too late
    // for, or between, those of the scan.
    if (g % 500 == 0) {
      if (catalog_cancel_requested()) {
        emit_catalog_ingest_progress(app, "done", total, total);
        result.cancelled = true;
        return result;
      }
      emit_catalog_ingest_progress(app, "check", g, total);
    }
    s.unchanged[g] = group_unchanged(s.groups[g], index, s.mount_path);
  }

  // Sized even without exiftool, so each group has a slot, at its defaults when nothing was read.
  s.metadata.assign(s.groups.size(), exif::CatalogFields{});
  if (s.exiftool) read_metadata(app, s);

  run_workers(s);
  // Read once after the workers, so the prune and the returned result agree even if a cancel
  // arrives later.
  const bool cancelled = catalog_cancel_requested();

  // Junk instances go first, because an asset held only by them becomes an orphan that the next
  // line can remove. Both steps also run after a cancel; only the prune is withheld.
  remove_apple_double(pool);
  result.orphans_removed = remove_orphans(pool);
  result.pruned_missing =
      prune_after_ingest(pool, s, root, root_text, scan.unreadable, scan.files_seen, cancelled);

  emit_catalog_ingest_progress(app, "done", total, total);
  result.new_assets = s.new_assets.load();
  result.existing_assets = s.existing_assets.load();
  result.instances_written = s.instances_written.load();
  result.skipped_unchanged = s.skipped_unchanged.load();
  result.cancelled = cancelled;
  // Moved without a lock, which is possible because run_workers has joined every thread that could
  // still append.
  result.derivative_errors = std::move(s.derivative_errors);
  result.hash_errors = std::move(s.hash_errors);
  return result;
}

// One run at a time: the claim lasts until this function returns, and a second caller gets the
// busy error at once.
IngestResult catalog_ingest_guarded(AppState& app, const string& root) {
  CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(kIngestBusyText));
  // Cleared after the claim, so that a refused caller can't erase the cancel of the running task,
  // and before the callback is registered. If the stop was already requested, the callback runs
  // inside its constructor, and a later clear would lose it.
  catalog_cancel.store(false, std::memory_order_release);
  // The application's end waits for this task: it cancels the run as the
  // cancel command does (at once when the end came first).
  const std::stop_callback cancel_at_end(
      app.shutdown.get_token(), [] { catalog_cancel.store(true, std::memory_order_release); });
  return blocking_step(kIngestJoinPrefix, [&] { return catalog_walk(app, root); });
}

} // namespace lumora::processing::catalog
