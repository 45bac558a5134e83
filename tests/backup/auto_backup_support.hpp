#pragma once
// A data folder and a stand-in external drive for the automatic backup: the
// mount table and the UUID links are injected, so tests plug, unplug, rename
// and swap drives, and set the run's clock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/catalog/auto_backup.hpp"
#include "platform/volumes.hpp"
#include "temp_home.hpp"

namespace lumora::backup_testing {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Stand-in devices: "sdb1" has UUID AAAA-1111, "sdc1" BBBB-2222; "nas" is a
// network share with none.
inline constexpr const char* kDriveUuid = "AAAA-1111";

class AutoBackupDrive : public ::testing::Test {
protected:
  AutoBackupDrive();
  ~AutoBackupDrive() override;

  struct Mount {
    fs::path point;
    std::string device = "sdb1";
    std::uint32_t id = 24;
  };
  // Replaces the mount table: the system disk at "/" plus these mounts.
  void mount(const std::vector<Mount>& mounts, const std::vector<fs::path>& extra_parents = {});
  void plug(const fs::path& point, const std::string& device = "sdb1") { mount({{point, device}}); }
  void unplug() { mount({}); }

  fs::path drive() const { return media / "DRIVE"; }
  AutoBackupStatus configure(bool enabled, const std::optional<fs::path>& dest,
                             bool previews = false, std::int64_t interval = 24,
                             std::int64_t keep = 5);
  // Bound to drive()/backups, on, with no interval, and the drive plugged in.
  void bind_drive(bool previews = false, std::int64_t keep = 5);
  AutoBackupOutcome run(bool force, Clock::time_point now = Clock::now()) {
    return run_auto_backup(h.app, force, now);
  }

  void set_row(const std::string& key, const std::string& value);
  std::optional<std::string> row(const std::string& key);
  // Stores the database's signature as it is now, as a recorded run would.
  void seal_signature();
  // A complete (manifest) or abandoned backup folder in dest.
  fs::path fake_backup(const fs::path& dest, const std::string& stamp, bool complete);
  fs::path store();

  lumora::testing::TempHome home;
  fs::path data;
  fs::path media;
  lumora::testing::Harness h;
  std::optional<platform::ScopedVolumeOverride> volumes;
};

} // namespace lumora::backup_testing
