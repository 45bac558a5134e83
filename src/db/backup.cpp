#include "db/backup.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/sync_batch.hpp"
#include "core/worker_threads.hpp"
#include "core/text.hpp"
#include "db/derivative_store.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "platform/paths.hpp"
#include "platform/volumes.hpp"

namespace lumora::db {

namespace fs = std::filesystem;
using std::string;

namespace {

std::vector<string> components(const fs::path& p) {
  std::vector<string> out;
  for (const fs::path& c : p)
    if (!c.empty() && c != "/" && c != ".") out.push_back(c.native());
  return out;
}

constexpr std::size_t kCheckEvery = 50;
constexpr std::size_t kCopyBuffer = 1 << 20;

std::mutex g_fault_lock;
std::function<bool(const fs::path&)> g_list_fault;

bool listing_fails(const fs::path& folder) {
  std::lock_guard lock(g_fault_lock);
  return g_list_fault && g_list_fault(folder);
}

std::runtime_error os_error(int err) { return std::runtime_error(std::strerror(err)); }

void report(const BackupHooks& hooks, std::string_view phase, std::uint64_t done,
            std::uint64_t total) {
  if (!hooks.progress) return;
  try {
    hooks.progress(phase, done, total);
  } catch (...) {
    // a report that cannot be delivered is passed over
  }
}

bool cancel_requested(const BackupHooks& hooks) {
  return hooks.cancel != nullptr && hooks.cancel->load(std::memory_order_acquire);
}

DriveSpace drive_space(const BackupHooks& hooks, const fs::path& target) {
  if (hooks.drive_space) return hooks.drive_space(target);
  return DriveSpace{target, std::nullopt, kDefaultBlockBytes};
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    throw ChainedError(fmt::format("creating {}", path_text(folder)),
                       std::runtime_error(ec.message()));
}

void walk(const fs::path& folder, FileListing& out) {
  std::error_code ec;
  if (listing_fails(folder)) ec = std::make_error_code(std::errc::permission_denied);
  fs::directory_iterator it = ec ? fs::directory_iterator() : fs::directory_iterator(folder, ec);
  if (ec) {
    out.complete = false;
    out.unreadable.push_back(folder);
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec) {
      out.complete = false;
      out.unreadable.push_back(it->path());
      continue;
    }
    if (fs::is_directory(st))
      walk(it->path(), out);
    else if (fs::is_regular_file(st))
      out.files.push_back(it->path());
  }
  if (ec) {
    out.complete = false; // the listing stopped part-way
    out.unreadable.push_back(folder);
  }
}

// The folders below (and including) top that hold the written paths, and
// top's parent, which holds top's own entry: syncing them all makes the new
// entries survive a power cut.
void sync_folders(const std::set<fs::path>& written, const fs::path& top) {
  std::set<fs::path> folders{top};
  for (const fs::path& p : written)
    for (fs::path q = p; q != top && q.has_relative_path() && folders.insert(q).second;
         q = q.parent_path()) {
    }
  // Many folders on top's drive take one flush of that drive rather than one
  // each; when it fails, each folder's own sync names the one that did.
  bool whole = false;
  if (folders.size() > 1) {
    const auto drive = stat_of(top);
    whole = drive && std::all_of(folders.begin(), folders.end(), [&](const fs::path& f) {
              const auto st = stat_of(f);
              return st && st->st_dev == drive->st_dev;
            });
    if (whole) {
      UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      whole = fd && sync_whole_drive(fd.get());
    }
  }
  if (!whole)
    for (const fs::path& f : folders)
      if (!fsync_dir(f))
        throw ChainedError(fmt::format("copying {}", path_text(f)), os_error(errno));
  if (!fsync_dir(top.parent_path()))
    throw ChainedError(fmt::format("copying {}", path_text(top.parent_path())), os_error(errno));
}

enum class Landing { kDirect, kTempThenRename };

struct Written {
  UniqueFd fd;
  fs::path path; // the target itself, or the temporary file beside it
  std::uint64_t bytes = 0;
};

// One file's bytes, whole but not yet synced. Nothing is left behind when it fails.
Written write_copy(const fs::path& source, const fs::path& target, Landing landing) {
  const string context = fmt::format("copying {}", path_text(source));
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!from || ::fstat(from.get(), &st) != 0) throw ChainedError(context, os_error(errno));
  const mode_t mode = st.st_mode & 0777;

  Written out{UniqueFd(), target, 0};
  if (landing == Landing::kDirect) {
    out.fd = UniqueFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out.fd) throw ChainedError(context, os_error(errno));
  } else {
    try {
      TempFile temp = create_temp_beside(target, mode);
      out.path = temp.path;
      out.fd = std::move(temp.fd);
    } catch (const FileWriteError& e) {
      throw ChainedError(context, std::runtime_error(e.cause()));
    }
  }
  auto discard = [&] {
    out.fd.reset();
    ::unlink(out.path.c_str());
  };

  // In the kernel where the file systems allow it, as cp copies; byte by
  // byte through a buffer between drives that do not.
  for (bool ranged = true;;) {
    if (ranged) {
      const ssize_t n =
          ::copy_file_range(from.get(), nullptr, out.fd.get(), nullptr, kCopyBuffer, 0);
      if (n > 0) {
        out.bytes += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (out.bytes == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == EPERM)) {
        ranged = false;
        continue;
      }
      const int err = errno;
      discard();
      throw ChainedError(context, os_error(err));
    }
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
      const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        discard();
        throw ChainedError(context, os_error(err));
      }
      if (n == 0) break;
      if (!write_all(out.fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        const int err = errno;
        discard();
        throw ChainedError(context, os_error(err));
      }
      out.bytes += static_cast<std::uint64_t>(n);
    }
    break;
  }
  struct stat landed {};
  if (::fstat(out.fd.get(), &landed) != 0) {
    const int err = errno;
    discard();
    throw CommandError(std::strerror(err));
  }
  if (static_cast<std::uint64_t>(landed.st_size) != out.bytes) {
    discard();
    throw CommandError(fmt::format("size mismatch copying {}", path_text(source)));
  }
  return out;
}

// Copies that count only once synced, synced a batch at a time: a direct
// copy before its folder is synced, a mirrored one before it takes its name,
// so a power cut never leaves a named copy whose bytes are not on the drive.
// A copy whose sync fails is removed and fails the run with its source named.
class BatchedCopies {
public:
  explicit BatchedCopies(Landing landing) : landing_(landing) {}
  BatchedCopies(const BatchedCopies&) = delete;
  BatchedCopies& operator=(const BatchedCopies&) = delete;
  ~BatchedCopies() {
    // A run that failed part-way leaves no temporary files behind.
    if (landing_ == Landing::kTempThenRename)
      for (const Pending& p : pending_)
        ::unlink(p.written.c_str());
  }

  // Copies (source, target) pairs, kCopyThreads at a time: a drive reading
  // several files at once keeps more of its bandwidth busy than one read
  // after another. They are taken in the order given, as one after another
  // would be: the first that fails fails the run with its own error, and no
  // copy after it stays. Returns the bytes copied.
  std::uint64_t copy(const std::vector<std::pair<fs::path, fs::path>>& jobs) {
    std::vector<std::optional<Written>> written(jobs.size());
    std::vector<std::exception_ptr> errors(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < jobs.size();) {
        try {
          written[k] = write_copy(jobs[k].first, jobs[k].second, landing_);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      }
    };
    run_on_threads(std::min(kCopyThreads, jobs.size()), work);
    std::uint64_t bytes = 0;
    std::size_t k = 0;
    try {
      for (; k < jobs.size(); ++k) {
        if (errors[k]) std::rethrow_exception(errors[k]);
        Written& w = *written[k];
        pending_.push_back({jobs[k].first, w.path, jobs[k].second});
        batch_.add(std::move(w.fd), w.path, w.bytes);
        bytes += w.bytes;
        if (batch_.full()) sync();
      }
    } catch (...) {
      for (std::size_t j = k + 1; j < jobs.size(); ++j) {
        if (!written[j]) continue;
        written[j]->fd.reset();
        ::unlink(written[j]->path.c_str());
      }
      throw;
    }
    return bytes;
  }

  void sync() {
    const std::vector<SyncBatch::Failure> failed = batch_.sync();
    if (!failed.empty()) {
      for (const SyncBatch::Failure& f : failed)
        ::unlink(f.path.c_str());
      const auto first = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return p.written == failed.front().path;
      });
      const fs::path source = first == pending_.end() ? failed.front().path : first->source;
      throw ChainedError(fmt::format("copying {}", path_text(source)),
                         os_error(failed.front().error));
    }
    if (landing_ == Landing::kTempThenRename) {
      while (!pending_.empty()) {
        const Pending& p = pending_.back();
        if (::rename(p.written.c_str(), p.target.c_str()) != 0)
          throw ChainedError(fmt::format("copying {}", path_text(p.source)), os_error(errno));
        pending_.pop_back();
      }
    }
    pending_.clear();
  }

private:
  static constexpr std::size_t kCopyThreads = 4;
  struct Pending {
    fs::path source, written, target;
  };
  Landing landing_;
  SyncBatch batch_;
  std::vector<Pending> pending_;
};

void create_parent(const fs::path& target, fs::path& made) {
  const fs::path parent = target.parent_path();
  if (parent == made) return; // a folder's files come one after another
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw CommandError(ec.message());
  made = parent;
}

bool modified_before(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// A store whose drive is gone may still show an empty mount-point folder.
bool store_still_there(const fs::path& store) {
  if (!is_folder(store)) return false;
  if (auto root = platform::volume_mount_root(store)) return platform::is_on_mounted_volume(*root);
  return true;
}

// The store never names a folder like a dated backup, so a file below one is
// a backup made with the mirror picked as its destination, not a stale preview.
bool inside_backup_folder(const fs::path& rel) {
  for (const fs::path& c : rel.parent_path())
    if (c.native().starts_with(kBackupFolderPrefix) || backup_working_name(c.native())) return true;
  return false;
}

// The drive that holds the store now is the one the store belongs on.
bool store_on_its_drive(const BackupHooks& hooks, const fs::path& store,
                        const std::optional<string>& identity) {
  if (!identity || !hooks.drive_identity) return false;
  const std::optional<string> now = hooks.drive_identity(store);
  return now && *now == *identity;
}

// A missing folder is an empty one; one that is there but cannot be looked
// at is a hole in the listing.
FileListing list_source(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    FileListing none;
    if (errno != ENOENT && errno != ENOTDIR) {
      none.complete = false;
      none.unreadable.push_back(source);
    }
    return none;
  }
  return list_files_walk(source);
}

std::uint64_t footprint_of(const fs::path& folder, std::uint64_t block) {
  std::uint64_t sum = 0;
  for (std::uint64_t s : file_sizes_recursive(folder))
    sum += block_accounted(s, block);
  return sum;
}

} // namespace

std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

void take_mirror_counts(BackupResult& r, const PreviewMirrorResult& synced) {
  r.preview_files = synced.copied;
  r.preview_bytes = synced.bytes;
  r.preview_skipped = synced.skipped;
  r.preview_removed = synced.removed;
  r.cancelled = synced.cancelled;
}

bool is_folder(const fs::path& p) {
  const auto st = stat_of(p);
  return st && S_ISDIR(st->st_mode);
}

bool is_file(const fs::path& p) {
  const auto st = stat_of(p);
  return st && S_ISREG(st->st_mode);
}

bool same_or_below(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path i = fs::weakly_canonical(inner, ec);
  if (ec) i = inner.lexically_normal();
  fs::path o = fs::weakly_canonical(outer, ec);
  if (ec) o = outer.lexically_normal();
  const auto ic = components(i), oc = components(o);
  return ic.size() >= oc.size() && std::equal(oc.begin(), oc.end(), ic.begin());
}

json to_json(const BackupResult& r) {
  json j = json::object();
  j["dir"] = lossy_utf8(r.dir);
  j["db_file"] = lossy_utf8(r.db_file);
  j["db_bytes"] = r.db_bytes;
  j["headshot_files"] = r.headshot_files;
  j["headshot_bytes"] = r.headshot_bytes;
  j["preview_files"] = r.preview_files;
  j["preview_bytes"] = r.preview_bytes;
  j["preview_skipped"] = r.preview_skipped;
  j["preview_removed"] = r.preview_removed;
  j["cancelled"] = r.cancelled;
  // Only a backup with holes says so: a whole one answers as it always has.
  if (!r.missing.empty()) {
    json missing = json::array();
    for (const string& m : r.missing)
      missing.push_back(lossy_utf8(m));
    j["missing"] = std::move(missing);
  }
  return j;
}

string write_backup_manifest(const BackupManifest& m) {
  json j = json::object();
  j["format"] = kManifestFormat;
  j["app_version"] = lossy_utf8(m.app_version);
  j["created_at"] = lossy_utf8(m.created_at);
  j["platform"] = lossy_utf8(m.platform);
  j["data_dir"] = path_text(m.data_dir);
  j["thumbnails_dir"] = path_text(m.thumbnails_dir);
  j["ref_thumbs_dir"] = path_text(m.ref_thumbs_dir);
  j["derivatives_dir"] = path_text(m.derivatives_dir);
  j["include_previews"] = m.include_previews;
  j["previews_mirror"] = m.include_previews ? json(string(kPreviewMirrorName)) : json(nullptr);
  j["db_bytes"] = m.db_bytes;
  j["thumbnail_files"] = m.thumbnail_files;
  j["ref_thumb_files"] = m.ref_thumb_files;
  j["preview_files"] = m.preview_files;
  // Only a backup with holes says so: a whole one reads as it always has.
  if (!m.missing.empty()) {
    json missing = json::array();
    for (const string& p : m.missing)
      missing.push_back(lossy_utf8(p));
    j["missing"] = std::move(missing);
  }
  return j.dump(2);
}

string format_backup_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1ull << 10, kMiB = 1ull << 20, kGiB = 1ull << 30;
  const auto in = [&](std::uint64_t unit) { return static_cast<double>(bytes) / unit; };
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  if (bytes < kMiB) return fmt::format("{:.1f} KB", in(kKiB));
  if (bytes < kGiB) return fmt::format("{:.1f} MB", in(kMiB));
  return fmt::format("{:.2f} GB", in(kGiB));
}

namespace {

string no_room_text(const fs::path& target, std::string_view what, std::uint64_t needed,
                    std::uint64_t available) {
  return fmt::format("not enough space in {} for {}: needs about {}, has {} free — free at least "
                     "{} there, or pick another folder",
                     path_text(target), what, format_backup_size(needed),
                     format_backup_size(available), format_backup_size(needed - available));
}

} // namespace

std::uint64_t block_accounted(std::uint64_t size, std::uint64_t block) {
  if (block == 0) block = 1;
  return (size / block + (size % block != 0 ? 1 : 0)) * block;
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool preview_store_reachable(const fs::path& store) {
  if (!is_folder(store)) return false;
  if (store_still_there(store)) return true;
  std::error_code ec;
  return !fs::is_empty(store, ec) || ec;
}

std::uint64_t backup_base_footprint(const fs::path& data, std::uint64_t block) {
  // The snapshot holds what the write-ahead file has not yet folded into the
  // database, so a young database is mostly its -wal file.
  const fs::path db = data / kDatabaseFileName;
  return block_accounted(file_size_or_zero(db), block) +
         block_accounted(file_size_or_zero(fs::path(db.string() + "-wal")), block) +
         footprint_of(data / "thumbnails", block) + footprint_of(data / "ref_thumbs", block);
}

std::uint64_t allocation_unit(const BackupHooks& hooks, const fs::path& target) {
  const DriveSpace space = drive_space(hooks, target);
  if (!space.available) return kDefaultBlockBytes;
  return std::max<std::uint64_t>(space.block_bytes, 1);
}

void ensure_free_space(const BackupHooks& hooks, const fs::path& target, std::uint64_t needed,
                       std::string_view what) {
  const DriveSpace space = drive_space(hooks, target);
  if (!space.available || *space.available >= needed) return;
  throw CommandError(no_room_text(target, what, needed, *space.available));
}

BackupStamps backup_timestamps(Connection& conn) {
  return query_row(conn,
                   "SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime'), "
                   "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
                   {}, [](const Row& r) {
                     return BackupStamps{r.get<string>(0), r.get<string>(1)};
                   });
}

void vacuum_into(DbPool& pool, const fs::path& target) {
  pool.with_writer([&](Connection& conn) {
    Statement stmt = conn.prepare("VACUUM INTO ?1");
    stmt.bind({target.native()});
    while (stmt.step()) {
    }
  });
}

fs::path resolve_app_data_dir() {
  if (auto data = platform::data_dir()) return *data;
  throw ChainedError("resolving app data dir", std::runtime_error("unknown path"));
}

FileListing list_files_walk(const fs::path& folder) {
  FileListing out;
  if (!is_folder(folder)) {
    out.complete = false;
    return out;
  }
  walk(folder, out);
  return out;
}

std::vector<fs::path> list_files_recursive(const fs::path& folder) {
  return list_files_walk(folder).files;
}

std::vector<std::uint64_t> file_sizes_recursive(const fs::path& folder) {
  std::vector<std::uint64_t> sizes;
  for (const fs::path& f : list_files_recursive(folder))
    if (auto st = lstat_of(f)) sizes.push_back(static_cast<std::uint64_t>(st->st_size));
  return sizes;
}

FolderTotals folder_totals(const fs::path& folder) {
  FolderTotals t;
  for (const fs::path& f : list_files_recursive(folder)) {
    ++t.files;
    if (auto st = lstat_of(f)) t.bytes += static_cast<std::uint64_t>(st->st_size);
  }
  return t;
}

bool backup_folder_complete(const fs::path& folder) {
  auto st = lstat_of(folder / kManifestName);
  return st && S_ISREG(st->st_mode);
}

CopyTotals copy_tree_verified(const BackupHooks& hooks, const fs::path& source,
                              const fs::path& target, std::string_view phase, bool cancellable) {
  const FileListing listing = list_source(source);
  const std::vector<fs::path>& files = listing.files;
  const std::uint64_t n = files.size();
  create_folder(target);
  report(hooks, phase, 0, n);
  CopyTotals totals;
  for (const fs::path& p : listing.unreadable)
    totals.missing.push_back(p == source ? fs::path(".") : p.lexically_relative(source));
  std::set<fs::path> written;
  fs::path made = target;
  BatchedCopies copies(Landing::kDirect);
  std::vector<std::pair<fs::path, fs::path>> group;
  for (std::size_t i = 0; i < files.size(); i += kCheckEvery) {
    if (cancellable && cancel_requested(hooks)) {
      copies.sync();
      sync_folders(written, target);
      report(hooks, phase, n, n);
      totals.files = i;
      totals.cancelled = true;
      return totals;
    }
    report(hooks, phase, i, n);
    group.clear();
    for (std::size_t j = i; j < std::min(i + kCheckEvery, files.size()); ++j) {
      fs::path to = target / files[j].lexically_relative(source);
      create_parent(to, made);
      written.insert(to.parent_path());
      group.emplace_back(files[j], std::move(to));
    }
    totals.bytes += copies.copy(group);
  }
  copies.sync();
  sync_folders(written, target);
  report(hooks, phase, n, n);
  totals.files = n;
  return totals;
}

PreviewMirrorResult sync_preview_mirror(const BackupHooks& hooks, const fs::path& store,
                                        const fs::path& mirror,
                                        const std::optional<string>& store_identity) {
  // Nested either way, the removal pass would delete store files or each run
  // would copy the mirror into itself.
  if (same_or_below(mirror, store) || same_or_below(store, mirror))
    throw CommandError(string(kMirrorOverlapText));
  create_folder(mirror);
  // Asked before and after the listing: a drive swapped while it ran may have
  // been listed in part.
  const bool on_its_drive = store_on_its_drive(hooks, store, store_identity);
  const FileListing listing = list_files_walk(store);
  PreviewMirrorResult result;
  std::unordered_set<string> wanted;
  wanted.reserve(listing.files.size());
  std::vector<std::pair<fs::path, fs::path>> to_copy;
  std::vector<std::uint64_t> to_copy_sizes;
  for (const fs::path& f : listing.files) {
    const fs::path rel = f.lexically_relative(store);
    wanted.insert(rel.native());
    const auto source = lstat_of(f);
    if (!source) continue;
    const fs::path m = mirror / rel;
    struct stat copy {};
    const bool current = ::stat(m.c_str(), &copy) == 0 && copy.st_size == source->st_size &&
                         !modified_before(copy, *source);
    if (current) {
      ++result.skipped;
    } else {
      to_copy.emplace_back(f, m);
      to_copy_sizes.push_back(static_cast<std::uint64_t>(source->st_size));
    }
  }

  const std::uint64_t k = to_copy.size();
  if (k > 0) {
    const std::uint64_t block = allocation_unit(hooks, mirror);
    std::uint64_t needed = 0;
    for (std::uint64_t s : to_copy_sizes)
      needed += block_accounted(s, block);
    ensure_free_space(hooks, mirror, needed, fmt::format("{} preview files", k));
  }
  report(hooks, kBackupPhase, 0, k);
  std::set<fs::path> written;
  fs::path made = mirror;
  BatchedCopies copies(Landing::kTempThenRename);
  std::vector<std::pair<fs::path, fs::path>> group;
  for (std::size_t i = 0; i < to_copy.size(); i += kCheckEvery) {
    if (cancel_requested(hooks)) {
      copies.sync();
      sync_folders(written, mirror);
      report(hooks, kBackupPhase, k, k);
      result.cancelled = true;
      return result;
    }
    report(hooks, kBackupPhase, i, k);
    const auto end =
        to_copy.begin() + static_cast<std::ptrdiff_t>(std::min(i + kCheckEvery, to_copy.size()));
    group.assign(to_copy.begin() + static_cast<std::ptrdiff_t>(i), end);
    for (const auto& [from, to] : group) {
      create_parent(to, made);
      written.insert(to.parent_path());
    }
    result.bytes += copies.copy(group);
    result.copied += group.size();
  }
  copies.sync();
  sync_folders(written, mirror);
  report(hooks, kBackupPhase, k, k);

  // Deleting on a listing with holes would throw away copies of files that
  // were only unreadable, or of a whole store whose drive was pulled; one of
  // a folder that is not on the store's drive, copies of the whole store.
  if (!listing.complete || !on_its_drive || !store_still_there(store) ||
      !store_on_its_drive(hooks, store, store_identity))
    return result;
  for (const fs::path& m : list_files_recursive(mirror)) {
    const fs::path rel = m.lexically_relative(mirror);
    if (wanted.contains(rel.native()) || inside_backup_folder(rel)) continue;
    std::error_code ec;
    if (fs::remove(m, ec) && !ec) ++result.removed;
  }
  return result;
}

namespace {

std::optional<string> read_setting_strictly(DbPool& pool, std::string_view key) {
  try {
    return settings_value_pooled(pool, key);
  } catch (const std::exception& e) {
    throw ChainedError("reading the preview store setting", std::runtime_error(e.what()));
  }
}

// One name for the folders a backup's copies went to, relative to the data folder.
void add_missing(std::vector<string>& out, std::string_view folder, const CopyTotals& copied) {
  for (const fs::path& rel : copied.missing)
    out.push_back(rel == "." ? string(folder) : path_text(fs::path(folder) / rel));
}

// The dated name, unless something took it meanwhile: rename() would put
// the backup over an empty folder of that name.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: only this process writes this stamp's name.
  if (lstat_of(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

string preview_store_drive_record(std::string_view dir, std::string_view identity) {
  json j = json::object();
  j["dir"] = lossy_utf8(dir);
  j["identity"] = lossy_utf8(identity);
  return j.dump();
}

PreviewStore preview_store_for_backup(DbPool& pool, const BackupHooks& hooks) {
  const std::optional<string> configured = read_setting_strictly(pool, kDerivativeStoreSetting);
  PreviewStore store;
  if (configured && !trim_ascii_white_space(*configured).empty()) {
    store.dir = fs::path(*configured);
    const std::optional<string> record = read_setting_strictly(pool, kPreviewStoreDriveSetting);
    if (!record) return store;
    // A record of another folder (the setting changed by other means) vouches for nothing.
    const json j = json::parse(*record, nullptr, false);
    if (j.is_object() && j.contains("dir") && j["dir"].is_string() && j.contains("identity") &&
        j["identity"].is_string() && j["dir"].get<string>() == lossy_utf8(*configured))
      store.identity = j["identity"].get<string>();
    return store;
  }
  const std::optional<fs::path> fallback = default_derivative_store_dir();
  if (!fallback) throw CommandError("resolving app data dir");
  store.dir = *fallback;
  // The default store lives in the data folder, whose drive is the one running us.
  if (hooks.drive_identity) store.identity = hooks.drive_identity(resolve_app_data_dir());
  return store;
}

BackupResult write_catalog_backup(DbPool& pool, const BackupHooks& hooks, const string& dest,
                                  bool include_previews) {
  if (dest.empty() || dest.front() != '/')
    throw CommandError("destination must be an absolute path");
  // The system calls would stop at it, and write into the folder it cuts off.
  if (dest.find('\0') != string::npos)
    throw CommandError("destination must not contain a NUL character");
  const fs::path d(dest);
  const fs::path data = resolve_app_data_dir();
  const fs::path thumbnails = data / "thumbnails";
  const fs::path ref_thumbs = data / "ref_thumbs";
  const PreviewStore preview_store = preview_store_for_backup(pool, hooks);
  const fs::path& store = preview_store.dir;
  if (include_previews && !preview_store_reachable(store))
    throw CommandError(fmt::format(
        "preview store not reachable at {} — connect its drive or back up without previews",
        path_text(store)));
  if (same_or_below(d, data)) throw CommandError("pick a folder outside Lumora's own data folder");
  const fs::path mirror = d / kPreviewMirrorName;
  if (include_previews && (same_or_below(mirror, store) || same_or_below(store, mirror)))
    throw CommandError(string(kMirrorOverlapText));

  const BackupStamps stamps = pool.with_reader([](Connection& c) { return backup_timestamps(c); });

  const std::uint64_t block = allocation_unit(hooks, d);
  const std::uint64_t base = backup_base_footprint(data, block);
  ensure_free_space(hooks, d, base, "the database and headshots");

  // Only now, so a refused destination leaves nothing behind.
  create_folder(d);
  const string dated = string(kBackupFolderPrefix) + stamps.folder_stamp;
  const fs::path b = d / dated;
  // Written under a working name, so a run killed part-way leaves no folder
  // that reads as a backup.
  const fs::path w = d / (string(kBackupWorkingPrefix) + dated);
  if (lstat_of(b))
    throw CommandError(fmt::format("backup folder already exists: {}", path_text(b)));
  // mkdir, not create_directories: a folder that appeared meanwhile is another backup's.
  if (::mkdir(w.c_str(), 0777) != 0) {
    if (errno == EEXIST)
      throw CommandError(fmt::format("backup folder already exists: {}", path_text(b)));
    throw CommandError(fmt::format("can't write in {}: {}", path_text(d), std::strerror(errno)));
  }
  struct RemoveWorkingFolder {
    const fs::path& folder;
    bool armed = true;
    ~RemoveWorkingFolder() {
      if (!armed) return;
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{w};

  const fs::path snapshot = w / kDatabaseFileName;
  // The copy can need more than its estimate: a drive that fills up names
  // the folder and asks for the estimate's worth more room, measured once
  // the partial copy is gone.
  const auto filled_up = [&] {
    std::error_code ignored;
    fs::remove_all(w, ignored);
    const std::optional<std::uint64_t> free_now = drive_space(hooks, d).available;
    return CommandError(fmt::format(
        "not enough space in {} for the database and headshots: the copy of the database did "
        "not fit{} — free at least {} more there, or pick another folder",
        path_text(d), free_now ? fmt::format(" in the {} free", format_backup_size(*free_now)) : "",
        format_backup_size(base)));
  };
  try {
    vacuum_into(pool, snapshot);
  } catch (const Error& e) {
    if ((e.code() & 0xff) == SQLITE_FULL) throw filled_up();
    throw ChainedError("VACUUM INTO snapshot", e);
  }
  {
    UniqueFd fd(::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
      if (errno == ENOSPC) throw filled_up();
      throw ChainedError("VACUUM INTO snapshot", os_error(errno));
    }
  }
  struct stat snap {};
  if (::stat(snapshot.c_str(), &snap) != 0) throw CommandError(std::strerror(errno));

  BackupResult result;
  result.dir = path_text(b);
  result.db_file = path_text(b / kDatabaseFileName);
  result.db_bytes = static_cast<std::uint64_t>(snap.st_size);

  const CopyTotals thumbs =
      copy_tree_verified(hooks, thumbnails, w / "thumbnails", kBackupPhase, false);
  const CopyTotals refs =
      copy_tree_verified(hooks, ref_thumbs, w / "ref_thumbs", kBackupPhase, false);
  result.headshot_files = thumbs.files + refs.files;
  result.headshot_bytes = thumbs.bytes + refs.bytes;
  add_missing(result.missing, "thumbnails", thumbs);
  add_missing(result.missing, "ref_thumbs", refs);

  if (include_previews) {
    take_mirror_counts(result, sync_preview_mirror(hooks, store, mirror, preview_store.identity));
  }

  BackupManifest manifest;
  manifest.app_version = LUMORA_VERSION;
  manifest.created_at = stamps.created_at;
  manifest.data_dir = data;
  manifest.thumbnails_dir = thumbnails;
  manifest.ref_thumbs_dir = ref_thumbs;
  manifest.derivatives_dir = store;
  manifest.include_previews = include_previews && !result.cancelled;
  manifest.db_bytes = result.db_bytes;
  manifest.thumbnail_files = thumbs.files;
  manifest.ref_thumb_files = refs.files;
  manifest.preview_files = include_previews ? result.preview_files + result.preview_skipped : 0;
  manifest.missing = result.missing;

  // The manifest marks the folder complete, so everything it vouches for
  // (the snapshot's and copies' entries included) is on the drive first.
  if (!fsync_dir(w)) throw ChainedError("writing manifest", os_error(errno));
  const fs::path manifest_path = w / kManifestName;
  std::error_code folder_sync;
  try {
    folder_sync = write_file_durable(manifest_path, text_bytes(write_backup_manifest(manifest)));
  } catch (const FileWriteError& e) {
    throw ChainedError("writing manifest", std::runtime_error(e.cause()));
  }
  if (folder_sync)
    throw ChainedError("writing manifest", std::runtime_error(folder_sync.message()));

  if (const int err = rename_no_replace(w, b)) {
    if (err == EEXIST || err == ENOTEMPTY)
      throw CommandError(fmt::format("backup folder already exists: {}", path_text(b)));
    throw ChainedError(fmt::format("naming {}", path_text(b)), os_error(err));
  }
  cleanup.armed = false;
  // The dated name itself must survive a power cut, or the backup is lost with it.
  if (!fsync_dir(d)) {
    const int err = errno;
    std::error_code ignored;
    fs::remove_all(b, ignored);
    throw ChainedError(fmt::format("naming {}", path_text(b)), os_error(err));
  }
  return result;
}

bool backup_working_name(std::string_view name) {
  return name.starts_with(kBackupWorkingPrefix) &&
         name.substr(kBackupWorkingPrefix.size()).starts_with(kBackupFolderPrefix);
}

void set_backup_list_fault(std::function<bool(const fs::path&)> fault) {
  std::lock_guard lock(g_fault_lock);
  g_list_fault = std::move(fault);
}

} // namespace lumora::db
