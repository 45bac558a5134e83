/*
 * Builds the databases and backup folders that the restore tests stage, and reads back what a
 * staging left. make_backup joins make_database, the headshot files and the written manifest into
 * one folder, and staging_names filters what entry_names lists of the data folder. The fixture's
 * constructor creates the data folder, so a derived fixture can open a database in it straight
 * away.
 */
#include "restore_support.hpp"

#include <algorithm>

#include "backup_support.hpp"
#include "db/query.hpp"
#include "platform/paths.hpp"

namespace lumora::backup_testing {

void make_database(const fs::path& path, const std::string& sql) {
  // The pool is gone before the plain connection opens, since SQLite can leave WAL mode only while
  // no other connection has the file open.
  db::DbPool::open(path).reset();
  auto c = db::Connection::open(path, db::Connection::Mode::ReadWrite);
  // As a snapshot is: one file, which a reader opens without making a -wal.
  c.exec_script("PRAGMA journal_mode = DELETE");
  if (!sql.empty()) c.exec_script(sql);
}

std::string setting_in(const fs::path& db_file, const std::string& key) {
  auto c = db::Connection::open(db_file, db::Connection::Mode::ReadOnly);
  auto v = db::query_list(c, "SELECT value FROM settings WHERE key = ?1", {key},
                          [](const db::Row& r) { return r.get<std::string>(0); });
  return v.empty() ? std::string() : v.front();
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  // With the error_code a folder that cannot be opened gives an empty list, not an exception.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

db::BackupManifest elsewhere_manifest(bool include_previews) {
  db::BackupManifest m;
  m.app_version = "9.8.7";
  m.created_at = "2026-03-14T09:26:53Z";
  m.platform = "linux";
  // "%" and "_" are wildcards to LIKE; the trailing "/" is trimmed.
  m.data_dir = "/old/da%ta";
  m.thumbnails_dir = "/old/da%ta/thumbnails/";
  m.ref_thumbs_dir = "/old/da%ta/ref_thumbs";
  m.derivatives_dir = "/old/da%ta/cat_derivs";
  m.include_previews = include_previews;
  return m;
}

RestoreHome::RestoreHome() : data(*platform::data_dir()) { fs::create_directories(data); }

fs::path RestoreHome::make_backup(const std::string& stamp, const std::string& sql,
                                  const db::BackupManifest& m, int thumbs, int refs) {
  const fs::path b = backups_.path() / ("Lumora-Backup-" + stamp);
  fs::create_directories(b);
  make_database(b / "lumora-local.db", sql);
  // The stamp goes into the file names, so two backups differ there too: stamp 1 gives names like
  // t1-3.jpg.
  write_files(b / "thumbnails", thumbs, 16, "t" + stamp);
  write_files(b / "ref_thumbs", refs, 16, "r" + stamp);
  lumora::testing::write_file(b / "manifest.json", db::write_backup_manifest(m));
  return b;
}

std::vector<std::string> RestoreHome::staging_names() const {
  std::vector<std::string> out;
  for (const std::string& n : entry_names(data))
    if (n.starts_with("restore-")) out.push_back(n);
  return out;
}

} // namespace lumora::backup_testing
