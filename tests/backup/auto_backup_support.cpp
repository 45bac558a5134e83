/*
 * Builds a temporary home with a data folder, device files and UUID links, then feeds the volume
 * code a made-up mount table instead of the machine's own. Plugging, unplugging and swapping
 * drives all go through one method that rewrites the whole table. Settings, signatures and backup
 * folders are written straight to the database or disk, so a test can set up any earlier state
 * before it runs a backup.
 */
#include "auto_backup_support.hpp"

#include <fmt/format.h>

#include "commands/catalog/backup.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "platform/paths.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora::backup_testing {

namespace catalog = processing::catalog;
using lumora::testing::write_file;

// `home` is declared first and so constructed first: the temporary home exists by the time
// data_dir() is asked for its path.
AutoBackupDrive::AutoBackupDrive()
    : data(*platform::data_dir()), media(home / "media" / "ann"), h(register_backup) {
  fs::create_directories(data);
  fs::create_directories(media);
  fs::create_directories(home / "dev");
  fs::create_directories(home / "by-uuid");
  for (const char* dev : {"sda1", "sdb1", "sdc1"})
    write_file(home / "dev" / dev, "");
  // Each link's name is the UUID and its target the device file, which is how a mounted device is
  // matched to an identity.
  fs::create_symlink(home / "dev" / "sda1", home / "by-uuid" / "ROOT-0000");
  fs::create_symlink(home / "dev" / "sdb1", home / "by-uuid" / kDriveUuid);
  fs::create_symlink(home / "dev" / "sdc1", home / "by-uuid" / "BBBB-2222");
  h.app.db = db::DbPool::open(data / "lumora-local.db");
  unplug();
  catalog::catalog_cancel.store(false);
}

// The flags are process-wide and would leak into the next test. The hook may refer to locals of a
// test body that has ended.
AutoBackupDrive::~AutoBackupDrive() {
  catalog::catalog_busy.store(false);
  catalog::catalog_cancel.store(false);
  h.sink->set_hook(nullptr);
}

void AutoBackupDrive::mount(const std::vector<Mount>& mounts,
                            const std::vector<fs::path>& extra_parents) {
  const fs::path dev = home / "dev";
  // A mountinfo line: mount id, parent id, device numbers, root, mount point, options, then
  // filesystem type and source after the dash.
  std::string table = fmt::format("21 1 8:1 / / rw - ext4 {}/sda1 rw\n", dev.string());
  for (const Mount& m : mounts) {
    fs::create_directories(m.point);
    // A share has no device file to link a UUID to. For a drive on sdb1 with id 24, the other
    // branch writes "24 21 8:17 / <point> rw - exfat <dev>/sdb1 rw".
    if (m.device == "nas")
      table += fmt::format("{} 21 0:50 / {} rw - cifs //nas/photos rw\n", m.id, m.point.string());
    else
      table += fmt::format("{} 21 8:{} / {} rw - exfat {}/{} rw\n", m.id,
                           m.device == "sdb1" ? 17 : 33, m.point.string(), dev.string(), m.device);
  }
  std::vector<fs::path> parents{media};
  parents.insert(parents.end(), extra_parents.begin(), extra_parents.end());
  volumes.reset();
  volumes.emplace(platform::ScopedVolumeOverride::Facts{platform::parse_mountinfo(table), parents,
                                                        home / "by-uuid", false});
}

AutoBackupStatus AutoBackupDrive::configure(bool enabled, const std::optional<fs::path>& dest,
                                            bool previews, std::int64_t interval,
                                            std::int64_t keep) {
  // Values are passed on unclamped, so tests see the limits configure applies. Without a dest the
  // field stays unset, which keeps the present binding.
  AutoBackupConfigInput in;
  in.enabled = enabled;
  if (dest) in.dest_dir = dest->string();
  in.include_previews = previews;
  in.interval_hours = interval;
  in.keep = keep;
  return configure_auto_backup(*h.app.db, in);
}

void AutoBackupDrive::bind_drive(bool previews, std::int64_t keep) {
  // The drive has to be mounted first, as binding reads its identity.
  plug(drive());
  configure(true, drive() / "backups", previews, 0, keep);
}

void AutoBackupDrive::set_row(const std::string& key, const std::string& value) {
  db::settings_set_value(*h.app.db, key, value);
}

std::optional<std::string> AutoBackupDrive::row(const std::string& key) {
  return db::settings_value_pooled(*h.app.db, key);
}

void AutoBackupDrive::seal_signature() {
  // Call this after the last set_row, since a later write can change the database files and with
  // them the signature.
  write_file(data / kAutoBackupSignatureFile, database_signature(data));
}

fs::path AutoBackupDrive::fake_backup(const fs::path& dest, const std::string& stamp,
                                      bool complete) {
  const fs::path folder = dest / ("Lumora-Backup-" + stamp);
  fs::create_directories(folder);
  write_file(folder / "lumora-local.db", "db");
  // The manifest alone marks a backup as complete.
  if (complete) write_file(folder / "manifest.json", "{}");
  return folder;
}

fs::path AutoBackupDrive::store() { return db::derivative_store_dir(*h.app.db); }

} // namespace lumora::backup_testing
