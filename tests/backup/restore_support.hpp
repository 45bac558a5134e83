#pragma once
// Backups as another computer made them, and the data folder they are
// restored into, for the restore staging and housekeeping tests.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/backup.hpp"
#include "db/pool.hpp"
#include "temp_home.hpp"

namespace lumora::backup_testing {

namespace fs = std::filesystem;

// A migrated database at path in rollback-journal mode, then sql run on a
// plain connection (foreign keys off, so rows need no parents).
void make_database(const fs::path& path, const std::string& sql = {});
// The one text the `settings` row `key` holds in the database at path, or "".
std::string setting_in(const fs::path& db_file, const std::string& key);
// Direct entries of folder, sorted.
std::vector<std::string> entry_names(const fs::path& folder);

// What another computer's data folder wrote into its manifest.
db::BackupManifest elsewhere_manifest(bool include_previews);

class RestoreHome : public ::testing::Test {
protected:
  RestoreHome();

  // A backup folder in backups_ (Lumora-Backup-<stamp>) with a database
  // holding sql, `thumbs` and `refs` headshot files and the manifest m.
  fs::path make_backup(const std::string& stamp, const std::string& sql,
                       const db::BackupManifest& m, int thumbs = 2, int refs = 1);
  // The names of the data folder that staging made or left.
  std::vector<std::string> staging_names() const;

  lumora::testing::TempHome home;
  fs::path data;
  lumora::testing::TempDir backups_;
};

} // namespace lumora::backup_testing
