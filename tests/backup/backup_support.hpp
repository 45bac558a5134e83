#pragma once
// A data folder to back up: a migrated database with rows, generated headshot
// files, a preview store, and hooks that record progress and stand in for the
// destination drive.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "db/backup.hpp"
#include "db/pool.hpp"
#include "temp_home.hpp"

namespace lumora::backup_testing {

namespace fs = std::filesystem;

// Count files of size bytes each (with a byte pattern that depends on i),
// spread over sub-folders of folder.
void write_files(const fs::path& folder, int count, std::size_t size, const std::string& stem);
// Regular files below folder, relative, sorted.
std::vector<std::string> relative_files(const fs::path& folder);
std::vector<fs::path> backup_folders(const fs::path& dest);

// Runs body in a forked child in a mount namespace of its own, where folder is
// bind-mounted read-only (root ignores permission bits, not a read-only
// mount), and answers what body returned, or "error: " and the failure's
// chain. None when this machine gives no private mount namespace.
std::optional<std::string> in_read_only_mount(const fs::path& folder,
                                              const std::function<std::string()>& body);
// The same with a fresh memory file system of size bytes mounted at folder:
// a small drive that fills up.
std::optional<std::string> in_small_mount(const fs::path& folder, std::uint64_t size,
                                          const std::function<std::string()>& body);

class BackupHome : public ::testing::Test {
protected:
  BackupHome();
  ~BackupHome() override;

  fs::path data() const { return data_; }
  fs::path store() const { return data_ / "catalog-derivatives"; }
  // The database and its write-ahead file in 4,096-byte units, as they stand now.
  std::uint64_t database_blocks() const {
    std::error_code ec;
    const auto wal = fs::file_size(data_ / "lumora-local.db-wal", ec);
    return db::block_accounted(fs::file_size(data_ / "lumora-local.db"), 4096) +
           (ec ? 0 : db::block_accounted(wal, 4096));
  }
  void add_rows(int count, int first = 0);
  std::int64_t row_count(const fs::path& db_file);

  // The hooks with a drive that has `free` bytes (none: unreadable) in units of block.
  db::BackupHooks hooks();
  db::BackupResult backup(const fs::path& dest, bool previews) {
    return db::write_catalog_backup(*pool, hooks(), dest.string(), previews);
  }

  struct Report {
    std::string phase;
    std::uint64_t done, total;
  };
  std::vector<Report> reports() {
    std::lock_guard lock(mutex);
    return reported;
  }

  lumora::testing::TempHome home;
  fs::path data_;
  std::unique_ptr<db::DbPool> pool;
  std::atomic<bool> cancel{false};
  // The drive the hooks find every path on: the store's own unless a test changes it.
  static constexpr const char* kStoreDrive = "STORE-DRIVE";
  std::function<std::optional<std::string>(const fs::path&)> drive_at = [](const fs::path&) {
    return std::optional<std::string>(kStoreDrive);
  };
  std::optional<std::uint64_t> free = std::uint64_t{1} << 40;
  std::uint64_t block = 4096;
  std::vector<fs::path> asked; // targets the drive lookup was asked for
  // Called on every progress report, after it is recorded.
  std::function<void(const Report&)> on_report;
  std::mutex mutex;
  std::vector<Report> reported;
};

} // namespace lumora::backup_testing
