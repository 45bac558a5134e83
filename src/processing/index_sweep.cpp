/*
 * Brings the photo index back in step with the disk, one promoted root folder at a time.
 * launch_sweep first drops roots too broad to index, then picks the reachable outermost ones and
 * hands each to sweep_one_root. That walks the folder, has index_listed_files read the new and
 * changed files, and only then prunes rows whose files are gone. The order matters: a run that is
 * stopped or can't list the folder leaves before any pruning. A stop request is looked at between
 * pages, chunks and roots, so work already committed stays.
 */
#include "processing/index_sweep.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "platform/volumes.hpp"
#include "processing/index_store.hpp"

namespace lumora::browse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "lumora_local_lib::commands::indexer";
// Paths per IN list, which bounds the number of parameters in one statement.
constexpr std::size_t kGroup = 500;
// Rows looked at per writer hold while clearing, so that other writers get their turn between
// pages.
constexpr std::int64_t kPurgePage = 20000;

// Guards g_rules_override, which root_is_indexable may read while another thread sets or clears
// it.
std::mutex g_rules_mutex;
std::optional<IndexableRules> g_rules_override;

// The "/" after the folder is what counts: "/mnt/a/x" lies below "/mnt/a", but "/mnt/ab" doesn't.
// An empty folder is the root directory after trim_slashes, and everything lies below that.
bool at_or_below(const std::string& path, const std::string& folder) {
  if (folder.empty()) return true;
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// "/mnt/a//" becomes "/mnt/a", and "/" becomes the empty text, which at_or_below and paths_below
// both take as the root directory.
std::string trim_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

// Deletes the paths in groups of 500, in one transaction.
void delete_rows(db::DbPool& pool, const std::vector<std::string>& paths) {
  pool.with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      // 1200 paths go as 500, 500 and 200. An empty list runs no statement.
      for (std::size_t i = 0; i < paths.size(); i += kGroup) {
        const std::size_t n = std::min(kGroup, paths.size() - i);
        db::Params params;
        for (std::size_t k = 0; k < n; ++k)
          params.add(paths[i + k]);
        db::execute(c, db::in_list_sql("DELETE FROM photo_index WHERE file_path IN ({0})", n),
                    params);
      }
    });
  });
}

std::vector<std::string> list_roots(db::DbPool& pool) {
  return pool.with_writer([](db::Connection& c) {
    return db::query_list(c, "SELECT root_path FROM photo_index_roots", {},
                          [](const db::Row& r) { return r.get<std::string>(0); });
  });
}

// Drops the roots too broad to index with the rows only they covered (rows
// with a preserved or undetermined name stay). Answers false when stopped.
bool clear_too_broad_roots(db::DbPool& pool, const std::optional<std::string>& home,
                           std::stop_token stop) {
  const auto roots = list_roots(pool);
  std::vector<std::string> kept;
  std::vector<std::string> broad;
  for (const auto& r : roots)
    (root_is_indexable(r, home) ? kept : broad).push_back(r);
  if (broad.empty()) return true;
  pool.with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      for (const auto& r : broad)
        db::execute(c, "DELETE FROM photo_index_roots WHERE root_path = ?1", {r});
    });
  });
  // Prefixes that end in "/", so a kept root "/mnt/a" protects "/mnt/a/x.jpg" but not
  // "/mnt/ab/x.jpg".
  std::vector<std::string> cover;
  for (const auto& r : kept)
    cover.push_back(paths_below(r).lower);
  auto covered = [&](const std::string& path) {
    return std::any_of(cover.begin(), cover.end(),
                       [&](const std::string& p) { return path.starts_with(p); });
  };
  std::size_t purged = 0;
  for (const auto& r : broad) {
    const PathRange range = paths_below(r);
    // Pages by the last path seen, not by an offset: rows deleted from one page would shift an
    // offset and let rows slip past unseen. The range's lower bound ends in "/", so starting
    // strictly after it loses no file.
    std::string cursor = range.lower;
    for (;;) {
      if (stop.stop_requested()) return false;
      struct Entry {
        std::string path;
        std::optional<std::string> name;
      };
      auto page = pool.with_writer([&](db::Connection& c) {
        return db::query_list(
            c,
            "SELECT file_path, preserved_name_lc FROM photo_index WHERE "
            "file_path > ?1 AND file_path < ?2 ORDER BY file_path LIMIT ?3",
            {cursor, range.upper, kPurgePage}, [](const db::Row& row) {
              return Entry{row.get<std::string>(0), row.get<std::optional<std::string>>(1)};
            });
      });
      std::vector<std::string> doomed;
      for (const auto& e : page)
        if (e.name && e.name->empty() && !covered(e.path)) doomed.push_back(e.path);
      if (!doomed.empty()) {
        delete_rows(pool, doomed);
        purged += doomed.size();
      }
      // A short page is the last one. Past this line the page is full, so back() has a row to
      // give.
      if (static_cast<std::int64_t>(page.size()) < kPurgePage) break;
      cursor = page.back().path;
    }
  }
  std::string names;
  for (const auto& r : broad)
    names += (names.empty() ? "" : ", ") + r;
  log::info(kTarget,
            "photo index: dropped {} root(s) too broad to index ({}) and {} row(s) only they "
            "covered",
            broad.size(), names, purged);
  return true;
}

bool is_directory(const std::string& path) {
  // The error_code form answers false for a missing or unreadable path where the other form would
  // throw.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Sorted by length, shortest first, without the roots that lie below an earlier one.
std::vector<std::string> outermost_roots(std::vector<std::string> roots) {
  // A folder's path is shorter than the paths below it, so shortest first puts it in the list
  // before them. The same root twice also collapses, because a path counts as lying at itself.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::vector<std::string> out;
  for (const auto& r : roots) {
    const bool nested = std::any_of(out.begin(), out.end(), [&](const std::string& earlier) {
      return at_or_below(trim_slashes(r), trim_slashes(earlier));
    });
    // The text is kept as stored, with trimming used for the comparison alone, because
    // sweep_one_root later finds the root's record by this exact text.
    if (!nested) out.push_back(r);
  }
  return out;
}

} // namespace

json to_json(const IndexTally& t) {
  json j = json::object();
  j["root"] = t.root;
  j["scanned"] = t.scanned;
  j["indexed"] = t.indexed;
  j["skipped_unchanged"] = t.skipped_unchanged;
  j["failed"] = t.failed;
  j["done"] = true;
  return j;
}

// exact refuses just the folder named, trees refuses a folder and all below it, and allowed_below
// makes exceptions to trees but not to exact. So "/mnt" is refused while "/mnt/photos" is fine.
IndexableRules default_indexable_rules() {
  IndexableRules rules;
  const std::string user = platform::account_name().value_or("");
  rules.exact = {"/home", "/media", "/run/media", "/mnt"};
  // Without an account name these entries are left out; "/media/" with nothing after it would name
  // no user's folder.
  if (!user.empty()) {
    rules.exact.push_back("/media/" + user);
    rules.exact.push_back("/run/media/" + user);
  }
  rules.trees = {"/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
                 "/proc", "/sbin", "/snap", "/sys", "/tmp", "/usr",   "/var",   "/run"};
  // "/run/media" lies in the "/run" tree, so without this exception no drive mounted there could
  // be indexed. "/run/media" itself is still refused by exact.
  rules.allowed_below = {"/run/media"};
  rules.home_trees = {".cache", ".config", ".local"};
  return rules;
}

// Replaces the default rules for the whole process while the object lives. The destructor clears
// the override instead of bringing back an earlier one, so these objects must not be nested.
ScopedIndexableRules::ScopedIndexableRules(IndexableRules rules) {
  std::lock_guard lock(g_rules_mutex);
  g_rules_override = std::move(rules);
}

ScopedIndexableRules::~ScopedIndexableRules() {
  std::lock_guard lock(g_rules_mutex);
  g_rules_override.reset();
}

// Resolves links and ".." so that a link to a refused folder is judged by where it leads. A path
// that can't be resolved, such as one that doesn't exist, is taken as written.
std::string normalize_root_text(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // On Linux "\" is a character of a name, not a separator.
  return trim_slashes(ec ? path : canonical.native());
}

// An empty HOME counts as unset. The value is copied because the memory getenv points to can
// change later.
std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

// Copies the override under the lock and judges without it, since judging resolves paths on the
// disk and may be slow.
bool root_is_indexable(const std::string& path, const std::optional<std::string>& home) {
  std::optional<IndexableRules> rules;
  {
    std::lock_guard lock(g_rules_mutex);
    rules = g_rules_override;
  }
  return root_is_indexable(path, home, rules ? *rules : default_indexable_rules());
}

bool root_is_indexable(const std::string& path, const std::optional<std::string>& home,
                       const IndexableRules& rules) {
  const std::string p = normalize_root_text(path);
  // Empty is what "/" becomes, so the root directory is refused here, before any rule is looked
  // at.
  if (p.empty()) return false;
  if (home) {
    const std::string h = normalize_root_text(*home);
    if (!h.empty()) {
      // The home folder itself is refused, but folders below it pass unless they fall under
      // home_trees: "Pictures" passes and ".cache/x" doesn't.
      if (p == h) return false;
      for (const auto& sub : rules.home_trees)
        if (at_or_below(p, h + "/" + sub)) return false;
    }
  }
  for (const auto& e : rules.exact)
    if (p == e) return false;
  for (const auto& t : rules.trees) {
    if (!at_or_below(p, t)) continue;
    const bool allowed = std::any_of(rules.allowed_below.begin(), rules.allowed_below.end(),
                                     [&](const std::string& a) { return at_or_below(p, a); });
    if (!allowed) return false;
  }
  return true;
}

// "/mnt/a" gives "/mnt/a/" up to, but not including, "/mnt/a0": "/mnt/a/x.jpg" is inside, while
// "/mnt/a" and "/mnt/ab" are outside. An empty folder gives "/" to "0", which holds every absolute
// path.
PathRange paths_below(std::string folder) {
  folder = trim_slashes(std::move(folder));
  // "0" is the byte after "/": the range holds exactly the paths below, whatever bytes follow.
  return {folder + "/", folder + "0"};
}

std::int64_t index_rows_below(db::Connection& conn, const std::string& folder) {
  const PathRange range = paths_below(folder);
  return db::query_scalar<std::int64_t>(
      conn, "SELECT COUNT(*) FROM photo_index WHERE file_path >= ?1 AND file_path < ?2",
      {range.lower, range.upper});
}

// Only ENOENT proves a file gone. Any other failure, such as a refused permission or a read error,
// counts as present, so its row isn't pruned over a passing fault. errno is read only after stat
// has failed.
Existence split_by_existence(const std::vector<std::string>& paths) {
  Existence out;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 && errno == ENOENT)
      out.gone.push_back(p);
    else
      out.present.push_back(p);
  }
  return out;
}

// A path on no volume mount counts as present. The answer is kept per mount root, so several roots
// on one drive ask once; the cache should live no longer than one sweep, because drives come and
// go.
bool drive_of_path_present(const std::string& path, std::map<std::string, bool>& cache) {
  auto mount_root = platform::volume_mount_root(path);
  if (!mount_root) return true;
  auto [it, fresh] = cache.try_emplace(mount_root->native(), false);
  if (fresh) it->second = platform::is_on_mounted_volume_within(*mount_root);
  return it->second;
}

// Reads the listed files that are new or changed and adds to the tally, leaving earlier counts in
// place. A failed chunk is logged and counted, and the run goes on with the next.
void index_listed_files(db::DbPool& pool, const fs::path& exiftool,
                        const std::vector<ScannedFile>& files, IndexTally& tally,
                        std::string_view log_prefix, std::stop_token stop) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files)
    paths.push_back(f.file_path.native());
  std::map<std::string, std::int64_t> stored;
  for (std::size_t i = 0; i < paths.size(); i += kGroup) {
    const std::size_t n = std::min(kGroup, paths.size() - i);
    std::vector<std::string> group(paths.begin() + static_cast<std::ptrdiff_t>(i),
                                   paths.begin() + static_cast<std::ptrdiff_t>(i + n));
    pool.with_writer([&](db::Connection& c) {
      auto rows =
          db::query_list_in(c, "SELECT file_path, mtime FROM photo_index WHERE file_path IN ({0})",
                            group, {}, [](const db::Row& r) {
                              return std::pair{r.get<std::string>(0), r.get<std::int64_t>(1)};
                            });
      for (auto& [p, m] : rows)
        stored[p] = m;
    });
  }
  std::vector<const ScannedFile*> to_read;
  for (const auto& f : files) {
    auto it = stored.find(f.file_path.native());
    // The time is compared for equality, not for being newer, so a file replaced by an older copy
    // is read again. The check against 0 is needed because an unknown time becomes 0 on both sides
    // and would look unchanged.
    if (it != stored.end() && it->second != 0 && it->second == f.modified_at.value_or(0))
      ++tally.skipped_unchanged;
    else
      to_read.push_back(&f);
  }
  const auto tags = index_tags();
  exif::ReadOptions options;
  options.use_sidecar = true;
  for (std::size_t i = 0; i < to_read.size(); i += kIndexChunkPaths) {
    // Checked before each chunk, so a chunk already begun is finished and written. tally.stopped
    // tells the caller that the list wasn't completed.
    if (stop.stop_requested()) {
      tally.stopped = true;
      return;
    }
    const std::size_t n = std::min(kIndexChunkPaths, to_read.size() - i);
    std::vector<std::string> chunk;
    // Records are matched to files by path and not by position. The pointers lead into files,
    // which stays unchanged throughout.
    std::map<std::string, const ScannedFile*> by_path;
    for (std::size_t k = 0; k < n; ++k) {
      chunk.push_back(to_read[i + k]->file_path.native());
      by_path[chunk.back()] = to_read[i + k];
    }
    std::vector<exif::TagRecord> records;
    try {
      records = exif::run_chunks_parallel(exiftool, chunk, tags, options);
    } catch (const std::exception& e) {
      log::warn(kTarget, "{}: ExifTool chunk failed: {}", log_prefix, e.what());
      // The stored rows aren't touched, so their times still differ from the files' and the next
      // sweep tries these files again.
      tally.failed += n;
      continue;
    }
    std::vector<db::IndexValues> rows;
    rows.reserve(records.size());
    for (const auto& record : records) {
      auto it = by_path.find(record.path);
      if (it == by_path.end()) continue;
      const ScannedFile& f = *it->second;
      // Takes the facts the walk collected instead of asking the disk again. The stored time is
      // then the very one the next sweep compares.
      IndexFileFacts facts;
      facts.mtime = f.modified_at.value_or(0);
      facts.file_size = static_cast<std::int64_t>(f.file_size);
      facts.capture_at = f.capture_at;
      rows.push_back(index_values_from_read(record.path, facts, record));
    }
    try {
      pool.with_writer([&](db::Connection& c) {
        db::transaction(c, [&] { db::photo_index_upsert_rows(c, rows); });
      });
      tally.indexed += n;
    } catch (const std::exception& e) {
      log::error(kTarget, "{}: upsert chunk failed: {}", log_prefix, e.what());
      tally.failed += n;
    }
  }
}

IndexTally sweep_one_root(db::DbPool& pool, const fs::path& exiftool, const std::string& root,
                          std::stop_token stop) {
  IndexTally tally;
  tally.root = root;
  struct stat st {};
  // A root that can't be reached gives a tally of zeros and keeps its rows, its count and its time
  // of last indexing.
  if (::stat(root.c_str(), &st) != 0) return tally;
  if (DIR* d = ::opendir(root.c_str()); d != nullptr) {
    ::closedir(d);
  } else {
    log::warn(kTarget, "sweep_one_root: can't list {} ({}); keeping its index rows", root,
              std::strerror(errno));
    return tally;
  }
  std::vector<ScannedFile> files;
  try {
    // A failed walk must not go on to the pruning below, which takes files missing from the list
    // as candidates. launch_sweep catches the exception, logs it with the root and moves on.
    files = scan_folder(root, true);
  } catch (const std::exception&) {
    throw std::runtime_error("walking root");
  }
  tally.scanned = files.size();
  index_listed_files(pool, exiftool, files, tally, "sweep_one_root", stop);
  // Looks at the stop token again because a request can come after the last chunk, when
  // index_listed_files no longer checks. Setting stopped shows that the pruning and the root's
  // record were left undone.
  if (tally.stopped || stop.stop_requested()) {
    tally.stopped = true;
    return tally;
  }

  const PathRange range = paths_below(root);
  auto rows = pool.with_writer([&](db::Connection& c) {
    return db::query_list(c,
                          "SELECT file_path FROM photo_index WHERE file_path >= ?1 AND "
                          "file_path < ?2",
                          {range.lower, range.upper},
                          [](const db::Row& r) { return r.get<std::string>(0); });
  });
  std::set<std::string> scanned;
  for (const auto& f : files)
    scanned.insert(f.file_path.native());
  std::vector<std::string> missing;
  std::vector<std::string> unnamed; // rows of names that are not text: no listing shows them
  for (auto& p : rows) {
    if (scanned.contains(p)) continue;
    (is_valid_utf8(p) ? missing : unnamed).push_back(std::move(p));
  }
  if (!unnamed.empty()) {
    log::info(kTarget, "sweep_one_root: pruning {} row(s) under {} whose paths are not valid UTF-8",
              unnamed.size(), root);
    delete_rows(pool, unnamed);
  }
  // Absence from the walk is no proof that a file is gone, since a subfolder may have been
  // unreadable. Each path is therefore checked on the disk, and only those confirmed gone lose
  // their row.
  const Existence split = split_by_existence(missing);
  if (!split.present.empty())
    log::warn(kTarget,
              "sweep_one_root: {} row(s) under {} missing from the walk but not gone "
              "(unreadable?); kept",
              split.present.size(), root);
  if (!split.gone.empty()) {
    log::info(kTarget, "sweep_one_root: pruning {} stale row(s) under {}", split.gone.size(), root);
    delete_rows(pool, split.gone);
  }
  try {
    // Comes after both prunings so that the count holds only the rows left. Counting and storing
    // share one hold of the writer.
    pool.with_writer([&](db::Connection& c) {
      std::int64_t count = 0;
      try {
        count = index_rows_below(c, root);
      } catch (const std::exception&) {
      }
      db::execute(c,
                  "UPDATE photo_index_roots SET last_indexed_at = CURRENT_TIMESTAMP, "
                  "photo_count = ?1 WHERE root_path = ?2",
                  {count, root});
    });
  } catch (const std::exception&) {
    // The rows are current; a stale count is all that is lost.
  }
  return tally;
}

// Sweeps all promoted roots once. A missing database or ExifTool is logged and ends the run
// quietly, and a root that fails doesn't keep the others from their turn.
void launch_sweep(AppState& app, std::stop_token stop) {
  if (!app.db) {
    log::warn(kTarget, "launch_sweep: DbPool not managed yet, skipping");
    return;
  }
  db::DbPool& pool = *app.db;
  const auto exiftool = exif::exiftool_path();
  if (!exiftool) {
    log::warn(kTarget, "launch_sweep: ExifTool unavailable, skipping: {}", exif::kExifToolMissing);
    return;
  }
  const auto home = home_folder();
  // A failure here isn't fatal: the roots are tested with root_is_indexable again below, so a
  // broad one left in the table still isn't swept.
  try {
    if (!clear_too_broad_roots(pool, home, stop)) return;
  } catch (const std::exception& e) {
    log::warn(kTarget, "launch_sweep: clearing too-broad roots failed: {}", e.what());
  }
  std::vector<std::string> roots;
  try {
    roots = list_roots(pool);
  } catch (const std::exception& e) {
    log::warn(kTarget, "launch_sweep: failed to list roots: {}", e.what());
    return;
  }
  if (roots.empty()) {
    log::info(kTarget, "launch_sweep: no promoted roots, nothing to sweep");
    return;
  }
  // A drive that is away can leave its empty mount-point folder behind: that
  // root is not reachable, and sweeping it would prune every row it has.
  std::map<std::string, bool> drives;
  std::vector<std::string> reachable;
  for (const auto& r : roots)
    if (is_directory(r) && root_is_indexable(r, home) && drive_of_path_present(r, drives))
      reachable.push_back(r);
  // Must come after the filter above. If "/mnt" and "/mnt/photos" are both promoted, "/mnt" is
  // refused as too broad; had the nested roots been dropped first, "/mnt/photos" would have gone
  // with it.
  reachable = outermost_roots(std::move(reachable));
  if (reachable.empty()) {
    log::info(kTarget,
              "launch_sweep: {} promoted root(s), none currently reachable — nothing to sweep",
              roots.size());
    return;
  }
  log::info(kTarget, "launch_sweep: starting over {} root(s) (from {} promoted)", reachable.size(),
            roots.size());
  std::size_t indexed = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  for (const auto& r : reachable) {
    // A stop during a root makes sweep_one_root return early, and this check then ends the loop
    // before the next root. The counts so far still go into the log.
    if (stop.stop_requested()) break;
    try {
      const IndexTally t = sweep_one_root(pool, *exiftool, r, stop);
      indexed += t.indexed;
      skipped += t.skipped_unchanged;
      failed += t.failed;
    } catch (const std::exception& e) {
      log::warn(kTarget, "launch_sweep: root {} failed: {}", r, e.what());
    }
  }
  if (stop.stop_requested()) {
    log::info(kTarget, "launch_sweep: stopped for shut-down after indexing {}", indexed);
    return;
  }
  log::info(kTarget,
            "launch_sweep: done — indexed {}, skipped {} unchanged, {} failed across {} root(s)",
            indexed, skipped, failed, reachable.size());
}

} // namespace lumora::browse
