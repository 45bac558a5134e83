#include "commands/catalog/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "commands/catalog/backup.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/migrations.hpp"
#include "db/query.hpp"
#include "db/sqlite.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora {

namespace fs = std::filesystem;
namespace catalog = processing::catalog;
using std::string;

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;
// A manifest is a page of text; anything this big is not one.
constexpr std::uint64_t kManifestLimit = 1 << 20;
constexpr std::array<std::string_view, 3> kStagedFolders = {"thumbnails", "ref_thumbs",
                                                            "catalog-derivatives"};
constexpr std::string_view kLeftoverAdvice =
    "delete it before relaunching, or the next launch restores it";

std::runtime_error os_error(int err) { return std::runtime_error(std::strerror(err)); }
std::runtime_error os_error(const std::error_code& ec) { return std::runtime_error(ec.message()); }

void report(const db::BackupHooks& hooks, std::uint64_t done, std::uint64_t total) {
  if (!hooks.progress) return;
  try {
    hooks.progress(kRestorePhase, done, total);
  } catch (...) {
    // a report that cannot be delivered is passed over
  }
}

// The mirror sits beside the backup under one name; a path, "..", an
// absolute name or a zero byte would reach some other folder of the user's.
bool plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A backup's folder that is the data folder, lies in it or holds it (through a
// link, or the name a manifest gives) would copy this install's own files, its
// secrets and the staging itself among them, into the restored data.
bool stageable_folder(const fs::path& p, const fs::path& data) {
  return db::is_folder(p) && !db::same_or_below(p, data) && !db::same_or_below(data, p);
}

string read_manifest_text(const fs::path& path) {
  try {
    return read_user_file(path, kManifestLimit);
  } catch (const UserFileError& e) {
    throw ChainedError("reading manifest", std::runtime_error(file_failure_cause(e)));
  }
}

// A backup's file, opened as any file the user picked: a FIFO or a device
// in its place is refused, never waited on.
UniqueFd open_backup_file(const fs::path& path, const string& context) {
  try {
    return open_user_file(path);
  } catch (const UserFileError& e) {
    throw ChainedError(context, std::runtime_error(file_failure_cause(e)));
  }
}

// The next start would refuse to open it, after setting the current one aside.
void refuse_newer_schema(std::int64_t version) {
  if (version > static_cast<std::int64_t>(db::app_migrations().size()))
    throw CommandError(fmt::format(
        "this backup was made by a newer Lumora (database version {}) — update the app first",
        version));
}

constexpr std::string_view kNotOursText = "that file isn't a Lumora backup (not a Lumora database)";

// The header's magic and, at offset 60, the schema version the file was left at.
void check_database_header(const fs::path& db_file) {
  const string context = fmt::format("reading {}", path_text(db_file));
  UniqueFd fd = open_backup_file(db_file, context);
  std::array<std::byte, 64> header{};
  if (auto ec = read_exact(fd.get(), std::span(header).first(16)))
    throw ChainedError(context, os_error(ec));
  static constexpr char kMagic[16] = "SQLite format 3"; // with its closing zero byte
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
    throw CommandError("that file isn't a Lumora backup (not a SQLite database)");
  if (auto ec = read_exact(fd.get(), std::span(header).subspan(16)))
    throw ChainedError(context, os_error(ec));
  std::uint32_t version = 0;
  for (std::size_t i = 60; i < 64; ++i)
    version = (version << 8) | std::to_integer<std::uint32_t>(header[i]);
  // SQLite keeps the version as a signed number; no database of ours is below 0.
  const auto schema = static_cast<std::int32_t>(version);
  if (schema < 0) throw CommandError(string(kNotOursText));
  refuse_newer_schema(schema);
}

// A whole-file copy, not yet synced: the rewrite comes first.
void copy_database(const fs::path& source, const fs::path& target) {
  const string context = fmt::format("staging {}", path_text(source));
  UniqueFd from = open_backup_file(source, context);
  UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!to) throw ChainedError(context, os_error(errno));
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ChainedError(context, os_error(errno));
    if (n == 0) break;
    if (!write_all(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      throw ChainedError(context, os_error(errno));
  }
  if (::close(to.release()) != 0) throw ChainedError(context, os_error(errno));
}

// What a -wal beside the file holds is part of the database (a copy of a live
// data folder, or one taken while open): it goes along, for the opening to fold in.
void copy_wal_along(const fs::path& source, const fs::path& target) {
  const fs::path wal = source.native() + "-wal";
  const auto st = db::stat_of(wal);
  if (!st || !S_ISREG(st->st_mode) || st->st_size == 0) return;
  copy_database(wal, target.native() + "-wal");
}

bool is_damage(const db::Error& e) {
  const int primary = e.code() & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

constexpr std::string_view kDamagedText =
    "that file isn't a Lumora backup (the database is damaged)";

// Opens the staged copy and checks it as a database, not by its header alone:
// a damaged file or another program's database would stage fine and only
// fail after the next start had swapped it in.
db::Connection open_staged(const fs::path& staged) {
  db::Connection conn;
  try {
    conn = db::Connection::open(staged, db::Connection::Mode::ReadWrite);
  } catch (const db::Error& e) {
    throw ChainedError("opening staged db", e);
  }
  std::vector<string> problems;
  std::int64_t version = 0;
  std::int64_t our_tables = 0;
  try {
    // Checkpoints a -wal that came along into the file and drops it.
    conn.exec_script("PRAGMA journal_mode = DELETE");
    problems = db::query_list(conn, "PRAGMA quick_check", {},
                              [](const db::Row& r) { return r.get<string>(0); });
    version = db::query_scalar<std::int64_t>(conn, "PRAGMA user_version");
    // Tables every version of ours has had since the first.
    our_tables = db::query_scalar<std::int64_t>(
        conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN (?1, ?2)",
        {"settings", "subjects"});
  } catch (const db::Error& e) {
    if (is_damage(e)) throw CommandError(string(kDamagedText));
    throw;
  }
  if (problems != std::vector<string>{"ok"}) throw CommandError(string(kDamagedText));
  // Every database of ours has had its schema batches applied; a version
  // below 0 would send the next start's migrations before the first.
  // Another program's own numbering would have the next start migrate it
  // and stop, with the current database already set aside.
  if (version <= 0 || our_tables != 2) throw CommandError(string(kNotOursText));
  refuse_newer_schema(version);
  return conn;
}

void remove_companions(const fs::path& db_file) {
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path p = db_file.native() + string(suffix);
    ::unlink(p.c_str());
  }
}

// Points the staged database's stored paths into this data folder.
void rewrite_paths(db::Connection& conn, const fs::path& data, const db::ManifestRecord& m,
                   bool previews_staged) {
  const string old_thumbs = trim_trailing_separators(m.thumbnails_dir);
  const string new_thumbs = path_text(data / "thumbnails");
  struct Thumb {
    std::int64_t id;
    string path;
  };
  const auto rows =
      db::query_list(conn,
                     "SELECT id, thumbnail_path FROM subjects WHERE thumbnail_path IS NOT NULL AND "
                     "thumbnail_path != ''",
                     {}, [](const db::Row& r) {
                       return Thumb{r.get<std::int64_t>(0), r.get<string>(1)};
                     });

  auto slashes = [](string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  };
  db::immediate_transaction(conn, [&] {
    for (const Thumb& t : rows) {
      const std::size_t cut = t.path.find_last_of("/\\");
      const string folder = cut == string::npos ? string() : t.path.substr(0, cut);
      const string name = cut == string::npos ? t.path : t.path.substr(cut + 1);
      if (name.empty()) continue;
      const string trimmed = trim_trailing_separators(folder);
      if (trimmed != old_thumbs && slashes(trimmed) != slashes(old_thumbs)) continue;
      const string moved = new_thumbs + "/" + name;
      if (moved == t.path) continue;
      db::execute(conn, "UPDATE subjects SET thumbnail_path = ?2 WHERE id = ?1", {t.id, moved});
    }
    if (!previews_staged) return;
    const string old_prefix = trim_trailing_separators(m.derivatives_dir);
    const string new_prefix = trim_trailing_separators(path_text(data / "catalog-derivatives"));
    // An exact prefix: LIKE would ignore ASCII case and read "%" and "_" in
    // the old folder's name as wildcards.
    db::execute(conn,
                "UPDATE cat_derivatives SET file_path = ?2 || substr(file_path, length(?1) + 1) "
                "WHERE substr(file_path, 1, length(?1)) = ?1",
                {old_prefix + "/", new_prefix + "/"});
    db::execute(conn,
                "UPDATE cat_derivatives SET file_path = ?2 || replace(substr(file_path, "
                "length(?1) + 1), '\\', '/') WHERE substr(file_path, 1, length(?1)) = ?1",
                {old_prefix + "\\", new_prefix + "/"});
    db::execute(conn, "DELETE FROM settings WHERE key = ?1", {"catalog_derivatives_dir"});
  });
}

// The staged database goes in place last, so a staging cut short anywhere
// before leaves nothing that a start would swap in.
void publish(const fs::path& staging, const fs::path& pending, const fs::path& source,
             const fs::path& data) {
  const string context = fmt::format("staging {}", path_text(source));
  {
    UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) throw ChainedError(context, os_error(errno));
  }
  if (::rename(staging.c_str(), pending.c_str()) != 0) throw ChainedError(context, os_error(errno));
  if (!fsync_dir(data)) throw ChainedError(context, os_error(errno));
}

string leftover_text(const fs::path& data, const std::error_code& why) {
  return fmt::format("the leftover {} could not be removed: {} — {}",
                     path_text(data / kRestorePendingName), why.message(), kLeftoverAdvice);
}

// The unreadable folders and entries below name, the first few by path.
string missing_text(std::string_view name, const std::vector<fs::path>& missing) {
  constexpr std::size_t kNamed = 3;
  string text;
  for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += path_text(missing[i] == "." ? fs::path(name) : fs::path(name) / missing[i]);
  }
  if (missing.size() > kNamed) text += fmt::format(" and {} more", missing.size() - kNamed);
  return text;
}

} // namespace

json to_json(const RestoreStageResult& r) {
  json j = json::object();
  j["staged_db"] = lossy_utf8(r.staged_db);
  j["headshot_files"] = r.headshot_files;
  j["preview_files"] = r.preview_files;
  j["had_manifest"] = r.had_manifest;
  j["source_app_version"] =
      r.source_app_version ? json(lossy_utf8(*r.source_app_version)) : json(nullptr);
  j["cancelled"] = r.cancelled;
  return j;
}

string trim_trailing_separators(std::string_view text) {
  const std::size_t end = text.find_last_not_of("/\\");
  return end == std::string_view::npos ? string() : string(text.substr(0, end + 1));
}

std::error_code discard_staged_restore(const fs::path& data) {
  const fs::path pending = data / kRestorePendingName;
  std::error_code kept;
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) kept = {errno, std::generic_category()};
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path p = pending.native() + string(suffix);
    ::unlink(p.c_str());
  }
  const fs::path staging = data / kRestoreStagingName;
  ::unlink(staging.c_str());
  remove_companions(staging);
  for (std::string_view name : kStagedFolders) {
    std::error_code ignored;
    fs::remove_all(data / (string(kStagedFolderPrefix) + string(name)), ignored);
  }
  if (!db::lstat_of(pending)) return {};
  return kept ? kept : std::make_error_code(std::errc::file_exists);
}

void discard_staged_restore_or_fail(const fs::path& data) {
  if (auto why = discard_staged_restore(data))
    throw CommandError(fmt::format(
        "could not remove the staged restore {}: {} — the next launch would still restore it",
        path_text(data / kRestorePendingName), why.message()));
}

RestoreStageResult stage_catalog_restore(const db::BackupHooks& hooks, const string& backup_path) {
  const fs::path data = db::resolve_app_data_dir();
  // "…/Lumora-Backup-x/" names the folder; its parent holds the shared mirror.
  string trimmed = backup_path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  const fs::path backup(trimmed);
  if (db::same_or_below(backup, data))
    throw CommandError("that's Lumora's own data folder, not a backup");

  std::optional<db::ManifestRecord> manifest;
  fs::path db_file;
  if (db::is_folder(backup)) {
    const fs::path manifest_path = backup / db::kManifestName;
    // A backup still being written, or one whose writer was killed, may
    // already hold its manifest before it takes its dated name.
    if (!db::is_file(manifest_path) || db::backup_working_name(backup.filename().native()))
      throw CommandError(
          "that folder isn't a Lumora backup — pick the Lumora-Backup-… folder itself");
    const string text = read_manifest_text(manifest_path);
    try {
      manifest = db::read_backup_manifest(text);
    } catch (const db::ManifestReadError& e) {
      throw ChainedError("manifest.json is not readable", e);
    }
    if (manifest->format > static_cast<std::uint32_t>(db::kManifestFormat))
      throw CommandError(
          fmt::format("this backup was made by a newer Lumora (format {}) — update the app first",
                      manifest->format));
    db_file = backup / db::kDatabaseFileName;
    if (!db::is_file(db_file))
      throw CommandError(fmt::format("backup is missing {}", db::kDatabaseFileName));
    // A link to the live database would stage a torn copy of it, without its -wal.
    if (db::same_or_below(db_file, data))
      throw CommandError("that's Lumora's own data folder, not a backup");
  } else if (db::is_file(backup)) {
    db_file = backup;
  } else {
    throw CommandError(fmt::format("backup not found: {}", backup_path));
  }
  check_database_header(db_file);

  // From here on an earlier staging is gone, and a failure leaves none.
  discard_staged_restore(data);
  const fs::path staging = data / kRestoreStagingName;
  const fs::path pending = data / kRestorePendingName;
  RestoreStageResult result;
  result.staged_db = path_text(pending);
  try {
    report(hooks, 0, 0);
    copy_database(db_file, staging);
    copy_wal_along(db_file, staging);
    // Checked before the folder copies, so a damaged backup is refused before
    // minutes of copying; the same connection then rewrites the paths.
    db::Connection conn = open_staged(staging);
    if (manifest) {
      result.had_manifest = true;
      result.source_app_version = manifest->app_version;
      std::optional<fs::path> previews;
      if (manifest->include_previews) {
        std::optional<fs::path> source;
        if (!manifest->previews_mirror)
          source = backup / "catalog-derivatives";
        else if (plain_folder_name(*manifest->previews_mirror))
          source = backup.parent_path() / *manifest->previews_mirror;
        if (source && stageable_folder(*source, data)) previews = source;
      }
      auto stage_folder = [&](const fs::path& from, std::string_view name) {
        return db::copy_tree_verified(
            hooks, from, data / (string(kStagedFolderPrefix) + string(name)), kRestorePhase, true);
      };
      for (std::string_view name : {"thumbnails", "ref_thumbs"}) {
        if (result.cancelled || !stageable_folder(backup / string(name), data)) continue;
        const db::CopyTotals copied = stage_folder(backup / string(name), name);
        if (!copied.missing.empty())
          throw CommandError(fmt::format("couldn't read every headshot in the backup: {}",
                                         missing_text(name, copied.missing)));
        result.headshot_files += copied.files;
        result.cancelled = copied.cancelled;
      }
      if (previews && !result.cancelled) {
        const db::CopyTotals copied = stage_folder(*previews, "catalog-derivatives");
        result.preview_files = copied.files;
        result.cancelled = copied.cancelled;
      }
      if (!result.cancelled) rewrite_paths(conn, data, *manifest, previews.has_value());
    }
    conn = db::Connection();
    remove_companions(staging);
    if (!result.cancelled) publish(staging, pending, db_file, data);
  } catch (const std::exception& e) {
    if (auto why = discard_staged_restore(data))
      throw CommandError(
          fmt::format("staging failed ({}) and {}", error_chain_text(e), leftover_text(data, why)));
    throw;
  }
  if (result.cancelled) {
    if (auto why = discard_staged_restore(data))
      throw CommandError(fmt::format("staging was cancelled but {}", leftover_text(data, why)));
    report(hooks, 0, 0);
  }
  return result;
}

json catalog_restore_stage(AppState& app, const Args& args) {
  const auto backup_path = args.required<string>("backupPath");
  catalog::CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(catalog::kCatalogBusyText));
  catalog::catalog_cancel.store(false, std::memory_order_release);
  return blocking_step("restore task join", [&] {
    return to_json(
        chained_answer([&] { return stage_catalog_restore(backup_hooks(app), backup_path); }));
  });
}

} // namespace lumora
