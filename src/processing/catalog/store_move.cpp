#include "processing/catalog/store_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "db/backup.hpp"
#include "db/derivative_store.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "processing/ingest_copy.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using db::json_text;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
constexpr std::string_view kPhase = "move-store";
constexpr std::size_t kCheckEvery = 50;

std::mutex g_fault_lock;
std::function<bool(const fs::path&)> g_copy_fault;
std::function<bool(const fs::path&)> g_list_fault;

bool copy_fails(const fs::path& source) {
  std::lock_guard lock(g_fault_lock);
  return g_copy_fault && g_copy_fault(source);
}

bool listing_fails(const fs::path& folder) {
  std::lock_guard lock(g_fault_lock);
  return g_list_fault && g_list_fault(folder);
}

std::vector<string> parts(const fs::path& p) {
  std::vector<string> out;
  for (const fs::path& c : p)
    if (!c.empty()) out.push_back(c.native());
  return out;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

string prefix_of(string text) {
  while (text.ends_with('/'))
    text.pop_back();
  return text + "/";
}

struct StoreListing {
  std::vector<fs::path> files;   // regular files, in walk order
  std::vector<fs::path> folders; // every folder below the store, the empty ones too
  std::uint64_t walk_errors = 0;
};

// Depth first, links not followed; an unreadable entry is counted, not fatal.
void list_store(const fs::path& folder, StoreListing& out) {
  std::error_code ec;
  if (listing_fails(folder)) ec = std::make_error_code(std::errc::permission_denied);
  fs::directory_iterator it = ec ? fs::directory_iterator() : fs::directory_iterator(folder, ec);
  if (ec) {
    ++out.walk_errors;
    log::warn(kLogTarget, "store move: cannot list {}: {}", path_text(folder), ec.message());
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec) {
      ++out.walk_errors;
      continue;
    }
    if (fs::is_directory(st)) {
      out.folders.push_back(it->path());
      list_store(it->path(), out);
    } else if (fs::is_regular_file(st))
      out.files.push_back(it->path());
  }
  if (ec) {
    ++out.walk_errors;
    log::warn(kLogTarget, "store move: listing {} stopped: {}", path_text(folder), ec.message());
  }
}

// The answer names the file alone; the system's reason goes to the log.
[[noreturn]] void copy_failed(const fs::path& source, std::string_view cause) {
  log::warn(kLogTarget, "store move: copying {}: {}", path_text(source), cause);
  throw CommandError(fmt::format("copying {}", path_text(source)));
}

// The copy keeps the source's permission bits; the target must not exist yet.
std::uint64_t copy_one(const fs::path& source, const fs::path& target) {
  if (copy_fails(source)) copy_failed(source, "injected copy failure");
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!from || ::fstat(from.get(), &st) != 0) copy_failed(source, std::strerror(errno));
  UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!to) copy_failed(source, std::strerror(errno));
  try {
    copy_file_contents(from.get(), to.get(), source, target);
  } catch (const std::exception& e) {
    to.reset();
    std::error_code ignored;
    fs::remove(target, ignored);
    copy_failed(source, e.what());
  }
  struct stat written {};
  if (::fstat(to.get(), &written) != 0) throw CommandError(std::strerror(errno));
  if (written.st_size != st.st_size) {
    to.reset();
    std::error_code ignored;
    fs::remove(target, ignored);
    throw CommandError(fmt::format("size mismatch copying {}", path_text(source)));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void check_destination(const fs::path& store, const string& dest) {
  if (dest.empty() || dest.front() != '/')
    throw CommandError("destination must be an absolute path");
  const fs::path d(dest);
  if (same_components(d, store)) throw CommandError("that's already the store's location");
  if (components_below(d, store) || components_below(store, d))
    throw CommandError("destination can't be inside the current store (or vice versa)");
  struct stat st {};
  if (::stat(d.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) throw CommandError(fmt::format("creating {}", lossy_utf8(dest)));
    return;
  }
  if (!S_ISDIR(st.st_mode)) throw CommandError("destination is not a folder");
  std::error_code ec;
  fs::directory_iterator it(d, ec);
  if (ec) throw CommandError(ec.message());
  if (it != fs::directory_iterator())
    throw CommandError("destination folder isn't empty — pick (or create) an empty folder");
}

// Removes files below root, then the folders below root they (or folders
// made for them) leave empty, deepest first; anything else there keeps its
// folders, and root stays.
void remove_files_below(const fs::path& root, const std::vector<fs::path>& files,
                        const std::vector<fs::path>& made_folders = {}) {
  std::set<fs::path> parents(made_folders.begin(), made_folders.end());
  for (const fs::path& f : files) {
    std::error_code ec;
    fs::remove(f, ec);
    if (ec)
      log::warn(kLogTarget, "store move: could not remove {}: {}", path_text(f), ec.message());
    parents.insert(f.parent_path());
  }
  std::set<fs::path> below;
  for (const fs::path& p : parents)
    for (fs::path q = p; components_below(q, root) && below.insert(q).second; q = q.parent_path()) {
    }
  // Deepest first, so a folder's emptied sub-folders are gone before it is tried.
  std::vector<fs::path> folders(below.begin(), below.end());
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& p : folders) {
    std::error_code ec;
    fs::remove(p, ec); // a folder with other files in it stays
  }
}

// Removes what was copied out of the old store and the folders left empty,
// then the store folder itself when nothing else is in it. The store's own
// empty folders go too: a shard folder is made before its preview, so a
// file that got none leaves one behind.
bool remove_copied(const fs::path& store, const StoreListing& listing) {
  remove_files_below(store, listing.files, listing.folders);
  std::error_code ec;
  fs::remove(store, ec);
  return !ec && !fs::exists(store, ec);
}

MoveStoreResult move_store(AppState& app, const string& dest) {
  db::DbPool& pool = *app.db;
  const fs::path store = db::derivative_store_dir(pool);
  check_destination(store, dest);
  const fs::path target_root(dest);

  StoreListing listing;
  const bool store_exists = is_folder(store);
  if (store_exists) list_store(store, listing);
  const std::uint64_t total = listing.files.size();
  emit_catalog_ingest_progress(app, kPhase, 0, total);

  MoveStoreResult result;
  result.old_dir = path_text(store);
  result.new_dir = dest;
  std::vector<fs::path> copied;
  copied.reserve(listing.files.size());
  // The destination was empty: a cancelled or failed copy takes back all it
  // made there, folders too, so the same folder can be chosen again.
  std::vector<fs::path> made;
  struct TakeBack {
    const fs::path& root;
    const std::vector<fs::path>& files;
    const std::vector<fs::path>& folders;
    bool armed = true;
    ~TakeBack() {
      if (armed) remove_files_below(root, files, folders);
    }
  } take_back{target_root, copied, made};
  fs::path made_folder;
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    if (i % kCheckEvery == 0) {
      if (catalog_cancel_requested()) {
        remove_files_below(target_root, copied, made);
        take_back.armed = false;
        emit_catalog_ingest_progress(app, kPhase, total, total);
        result.bytes_moved = 0; // nothing moved after all
        result.cancelled = true;
        return result;
      }
      emit_catalog_ingest_progress(app, kPhase, i, total);
    }
    const fs::path& source = listing.files[i];
    const fs::path target = target_root / source.lexically_relative(store);
    if (target.parent_path() != made_folder) { // a shard's files come one after another
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) throw CommandError(ec.message());
      made_folder = target.parent_path();
      made.push_back(made_folder);
    }
    result.bytes_moved += copy_one(source, target);
    copied.push_back(target);
  }
  // From here the copies are the store the database is about to name: a
  // failure of the switch keeps them, as a switch that did happen needs them.
  take_back.armed = false;

  const string old_prefix = prefix_of(store.native());
  const string new_prefix = prefix_of(dest);
  // The drive the store now belongs on: the backup mirror deletes only while
  // the store is found on it.
  const std::optional<string> drive = catalog_drive_identity(target_root);
  try {
    auto w = pool.writer();
    db::immediate_transaction(w.conn(), [&] {
      if (listing.walk_errors == 0) {
        // An exact prefix: LIKE would fold case and read "%" and "_" as wildcards.
        db::execute(w.conn(),
                    "UPDATE cat_derivatives SET file_path = ?2 || substr(file_path, length(?1) + "
                    "1) WHERE substr(file_path, 1, length(?1)) = ?1",
                    {old_prefix, new_prefix});
      } else {
        // The files the walk could not see stay in the old folder: their rows keep naming them.
        db::Statement moved =
            w.conn().prepare("UPDATE cat_derivatives SET file_path = ?2 WHERE file_path = ?1");
        for (std::size_t i = 0; i < listing.files.size(); ++i) {
          moved.bind({listing.files[i].native(), copied[i].native()});
          while (moved.step()) {
          }
          moved.reset();
        }
      }
      db::execute(w.conn(),
                  "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE "
                  "SET value = excluded.value",
                  {string(db::kDerivativeStoreSetting), dest});
      if (drive)
        db::settings_set_value(w.conn(), db::kPreviewStoreDriveSetting,
                               db::preview_store_drive_record(dest, *drive));
      else
        db::settings_delete(w.conn(), db::kPreviewStoreDriveSetting);
    });
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }

  result.files_moved = total;
  if (!store_exists) {
    result.old_removed = false;
  } else if (listing.walk_errors > 0) {
    // A walk with holes cannot tell what it left behind: the old folder stays whole.
    log::warn(kLogTarget, "store move: {} entries of {} could not be read; the old folder is kept",
              listing.walk_errors, path_text(store));
  } else {
    result.old_removed = remove_copied(store, listing);
  }
  emit_catalog_ingest_progress(app, kPhase, total, total);
  return result;
}

} // namespace

bool same_components(const fs::path& a, const fs::path& b) { return parts(a) == parts(b); }

bool components_below(const fs::path& inner, const fs::path& outer) {
  const auto i = parts(inner), o = parts(outer);
  return i.size() > o.size() && std::equal(o.begin(), o.end(), i.begin());
}

json to_json(const StoreInfoResult& r) {
  json j = json::object();
  j["dir"] = json_text(r.dir);
  j["is_default"] = r.is_default;
  j["exists"] = r.exists;
  j["files"] = r.files;
  j["bytes"] = r.bytes;
  return j;
}

json to_json(const MoveStoreResult& r) {
  json j = json::object();
  j["files_moved"] = r.files_moved;
  j["bytes_moved"] = r.bytes_moved;
  j["old_dir"] = json_text(r.old_dir);
  j["new_dir"] = json_text(r.new_dir);
  j["cancelled"] = r.cancelled;
  j["old_removed"] = r.old_removed;
  return j;
}

StoreInfoResult catalog_store_info(db::DbPool& pool) {
  const fs::path store = db::derivative_store_dir(pool);
  StoreInfoResult r;
  r.dir = path_text(store);
  if (auto def = db::default_derivative_store_dir()) r.is_default = same_components(store, *def);
  r.exists = is_folder(store);
  try {
    pool.with_reader([&](db::Connection& c) {
      db::query_row(c, "SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM cat_derivatives", {},
                    [&](const db::Row& row) {
                      r.files = row.get<std::int64_t>(0);
                      r.bytes = row.get<std::int64_t>(1);
                      return 0;
                    });
    });
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }
  return r;
}

MoveStoreResult catalog_move_derivatives(AppState& app, const string& dest) {
  CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(kCatalogBusyText));
  catalog_cancel.store(false, std::memory_order_release);
  return blocking_step(kMoveJoinPrefix, [&] { return move_store(app, dest); });
}

void set_store_copy_fault(std::function<bool(const fs::path&)> fault) {
  std::lock_guard lock(g_fault_lock);
  g_copy_fault = std::move(fault);
}

void set_store_list_fault(std::function<bool(const fs::path&)> fault) {
  std::lock_guard lock(g_fault_lock);
  g_list_fault = std::move(fault);
}

} // namespace lumora::processing::catalog
