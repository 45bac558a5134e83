// The backup commands as the page calls them: the manual backup under the
// catalog's task flags, the data folder's measurements, and the estimate of
// a drive's room read from the mount table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup_support.hpp"
#include "command_harness.hpp"
#include "commands/catalog/backup.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "platform/paths.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/companion_files.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::TempDir;
using lumora::testing::write_file;
using std::string;
namespace catalog = processing::catalog;

// Keeps the order items() gives. The expected lists below are not alphabetical, so comparing with
// them checks the order of the answer's fields as well as their names.
std::vector<string> keys_of(const json& j) {
  std::vector<string> keys;
  for (const auto& [k, v] : j.items())
    keys.push_back(k);
  return keys;
}

// Calls the registered backup commands by name through the harness, with JSON text going in and
// coming out. The busy and cancel flags belong to the process rather than the fixture, so they are
// reset around each test.
class BackupCommands : public ::testing::Test {
protected:
  // home is declared before data, so the temporary home is in place before data_dir() is asked.
  BackupCommands() : data(*platform::data_dir()) {
    fs::create_directories(data);
    h.app.db = db::DbPool::open(data / "lumora-local.db");
    catalog::catalog_cancel.store(false);
  }
  // A test may leave the busy flag raised, as the refusal test does, and the next backup in this
  // process would then be refused.
  ~BackupCommands() override {
    catalog::catalog_busy.store(false);
    catalog::catalog_cancel.store(false);
  }
  Answer call(const string& name, const json& args) { return h.call(name, args.dump()); }
  // A refused call is recorded as a failure with the answer's text and gives a null value; the
  // test itself goes on.
  json ok(const string& name, const json& args) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // Asks the database each time, so the folder follows the store setting.
  fs::path store() { return db::derivative_store_dir(*h.app.db); }

  lumora::testing::TempHome home;
  fs::path data;
  lumora::testing::Harness h{register_backup};
};

TEST_F(BackupCommands, BackUpUnderTheTaskFlagsWithProgress) {
  // Seventy files take the count past 50, where a report between start and end is expected. With
  // the two below they make the 72 headshots.
  write_files(data / "thumbnails", 70, 10, "t");
  write_files(data / "ref_thumbs", 2, 10, "r");
  write_files(store(), 3, 10, "p");
  TempDir dest;
  // The backup has to clear this flag when it starts, or it would end as cancelled; the check on
  // "cancelled" below depends on that.
  catalog::catalog_cancel.store(true); // a cancel left from an earlier task
  int reports_while_free = 0;
  // Looks at the flag at the moment each progress event is sent. Checking after the call could not
  // show whether it was held during the work.
  h.sink->set_hook([&](std::string_view name, const json&) {
    if (name == "catalog-ingest-progress" && !catalog::catalog_busy.load()) ++reports_while_free;
  });
  const json r =
      ok("catalog_backup", {{"destDir", dest.path().string()}, {"includePreviews", true}});
  EXPECT_EQ(keys_of(r), (std::vector<string>{"dir", "db_file", "db_bytes", "headshot_files",
                                             "headshot_bytes", "preview_files", "preview_bytes",
                                             "preview_skipped", "preview_removed", "cancelled"}));
  EXPECT_EQ(r["headshot_files"], 72);
  EXPECT_EQ(r["preview_files"], 3);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_TRUE(db::backup_folder_complete(r["dir"].get<string>()));
  EXPECT_FALSE(catalog::catalog_busy.load());
  EXPECT_EQ(reports_while_free, 0) << "the backup ran without holding the task flag";

  int reports = 0;
  for (const auto& [name, payload] : h.sink->events()) {
    // The sink records every event, so those with other names are passed over.
    if (name != "catalog-ingest-progress") continue;
    ++reports;
    EXPECT_EQ(keys_of(payload), (std::vector<string>{"phase", "done", "total", "current"}));
    EXPECT_EQ(payload["phase"], "backup");
    EXPECT_EQ(payload["current"], "");
  }
  EXPECT_GE(reports, 7); // 0, 0, 50, 70 for thumbnails; 0, 0, 2 for ref_thumbs; the mirror's
}

TEST_F(BackupCommands, RefusalsAnswerTheirWholeChain) {
  TempDir dest;
  // A regular file in the middle of a destination path makes creating the folder fail with "Not a
  // directory", even for root.
  write_file(dest / "a-file", "x");
  struct Case {
    json args;
    string text;
  };
  // One case for each stage: the form of the path, creating the folder, and a place inside the
  // application's own data. The text is compared whole, so the context and the system's reason
  // must both be there.
  const std::vector<Case> cases = {
      {{{"destDir", "relative/dir"}, {"includePreviews", false}},
       "destination must be an absolute path"},
      {{{"destDir", (dest / "a-file" / "sub").string()}, {"includePreviews", false}},
       fmt::format("creating {}: Not a directory", (dest / "a-file" / "sub").string())},
      {{{"destDir", (data / "inside").string()}, {"includePreviews", false}},
       "This folder can't be used here: it belongs to the application's own data, settings or "
       "logs"},
  };
  for (const Case& c : cases) {
    const Answer a = call("catalog_backup", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.text) << c.args.dump();
    // A refusal must release the flag too, or every later catalog task would be turned away.
    EXPECT_FALSE(catalog::catalog_busy.load());
  }

  // Stands in for another running task. The destination is a usable one, so the flag is the only
  // reason left to refuse.
  catalog::catalog_busy.store(true);
  const Answer busy =
      call("catalog_backup", {{"destDir", dest.path().string()}, {"includePreviews", false}});
  EXPECT_EQ(busy.text, "A catalog task is already running — watch the tasks tray.");
  EXPECT_TRUE(catalog::catalog_busy.load()) << "a refused call leaves the flag alone";
  // The busy refusal has to come before anything is written to the destination.
  EXPECT_TRUE(backup_folders(dest.path()).empty());
}

// Removable drives live below home/media/ann; DRIVE is mounted, GONE is not,
// and LEFT is a mount-point folder its unplugged drive left behind.
class BackupEstimate : public BackupCommands {
protected:
  // The folders and the table are made here because the table needs the temporary home's real
  // path. The table lists the root disk and DRIVE only, so LEFT exists as a folder without being a
  // mount.
  BackupEstimate() {
    media = home / "media" / "ann";
    fs::create_directories(media / "DRIVE");
    fs::create_directories(media / "LEFT");
    const string table = fmt::format("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                     "24 21 8:17 / {} rw - exfat /dev/sdb1 rw\n",
                                     (media / "DRIVE").string());
    mounts.emplace(platform::ScopedVolumeOverride::Facts{
        platform::parse_mountinfo(table), {media}, home / "by-uuid", false});
  }
  fs::path media;
  // Destroyed before the base fixture's members, so the override ends while the temporary home
  // still exists.
  std::optional<platform::ScopedVolumeOverride> mounts;
};

// The probe is the folder whose drive is measured. On an internal disk a missing target falls back
// to its nearest existing parent, so internal/a/b asks internal. Below the removable root it goes
// no higher than the drive's own folder: GONE/backups stays at GONE and has no figures, where
// climbing further would report the internal disk's room.
TEST_F(BackupEstimate, AsksTheDriveAMissingFolderWouldBeOn) {
  fs::create_directories(home / "internal");
  struct Case {
    string name;
    fs::path target;
    fs::path probe;
    bool figures;
  };
  const std::vector<Case> cases = {
      {"new folder on a mounted drive", media / "DRIVE" / "new" / "backups", media / "DRIVE", true},
      {"the drive itself", media / "DRIVE", media / "DRIVE", true},
      {"a drive not mounted", media / "GONE" / "backups", media / "GONE", false},
      {"a left-behind mount point", media / "LEFT" / "backups", media / "LEFT", false},
      {"new folder on an internal disk", home / "internal" / "a" / "b", home / "internal", true},
      {"empty", "", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const db::DriveSpace s = backup_drive_space(c.target);
    EXPECT_EQ(s.probe, c.probe);
    EXPECT_EQ(s.available.has_value(), c.figures);
    if (c.figures) {
      // DRIVE is mounted only in the table; on disk it is a plain folder, so a real query on it
      // works. Block sizes are compared and free space is not, since that can change between the
      // two queries.
      const auto real = processing::disk_free_space(c.probe);
      ASSERT_TRUE(real);
      EXPECT_EQ(s.block_bytes, real->block_size);
    }
  }
}

TEST_F(BackupEstimate, FiguresForTheDriveAndTheStore) {
  // Sizes are chosen so that bytes and footprint differ: in 4,096-byte blocks a 1-byte file takes
  // 4,096, the 5,000-byte file 8,192, and four previews of 3,000 bytes take 16,384 for 12,000
  // bytes of content.
  write_files(data / "thumbnails", 9, 1, "t");
  write_files(data / "ref_thumbs", 1, 5000, "r");
  write_files(store(), 4, 3000, "p");
  const std::uint64_t db_size = fs::file_size(data / "lumora-local.db");
  // The rows written so far still sit in the write-ahead file, which the
  // snapshot carries too.
  const std::uint64_t wal_size = fs::file_size(data / "lumora-local.db-wal");
  // With an empty write-ahead file the sum below would hold even if the estimate left that file
  // out.
  ASSERT_GT(wal_size, 0u);

  // With the drive absent the room is reported as 0 and blocks are taken as 4,096 bytes, so the
  // footprints are still worked out.
  const json gone = ok("backup_space_estimate", {{"destDir", (media / "GONE" / "b").string()}});
  EXPECT_EQ(keys_of(gone), (std::vector<string>{"dest_dir", "avail_bytes", "block_bytes",
                                                "base_footprint", "preview_files", "preview_bytes",
                                                "preview_footprint", "preview_store_online"}));
  EXPECT_EQ(gone["dest_dir"], (media / "GONE" / "b").string());
  EXPECT_EQ(gone["avail_bytes"], 0);
  EXPECT_EQ(gone["block_bytes"], 4096);
  EXPECT_EQ(gone["base_footprint"], db::block_accounted(db_size, 4096) +
                                        db::block_accounted(wal_size, 4096) + 9 * 4096 + 8192);
  EXPECT_EQ(gone["preview_files"], 4);
  EXPECT_EQ(gone["preview_bytes"], 12000);
  EXPECT_EQ(gone["preview_footprint"], 4 * 4096);
  EXPECT_EQ(gone["preview_store_online"], true);

  // The folder "new" does not exist, so the figures come from DRIVE itself.
  const json on = ok("backup_space_estimate", {{"destDir", (media / "DRIVE" / "new").string()}});
  const auto real = processing::disk_free_space(media / "DRIVE");
  ASSERT_TRUE(real);
  EXPECT_GT(on["avail_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(on["block_bytes"], real->block_size);

  // The store's drive is not connected: no preview figures, the rest as before.
  db::settings_set_value(*h.app.db, db::kDerivativeStoreSetting,
                         (media / "GONE" / "previews").string());
  const json off = ok("backup_space_estimate", {{"destDir", (media / "GONE" / "b").string()}});
  EXPECT_EQ(off["preview_store_online"], false);
  EXPECT_EQ(off["preview_files"], 0);
  EXPECT_EQ(off["preview_bytes"], 0);
  EXPECT_EQ(off["preview_footprint"], 0);
  // Sizes are read again because storing the setting wrote to the database and may have grown its
  // write-ahead file.
  EXPECT_EQ(off["base_footprint"],
            db::block_accounted(fs::file_size(data / "lumora-local.db"), 4096) +
                db::block_accounted(fs::file_size(data / "lumora-local.db-wal"), 4096) +
                9 * 4096 + 8192);

  // Nor is it when its drive left an empty mount-point folder behind.
  fs::create_directories(media / "GONE" / "previews");
  // The store folder now exists, but GONE is still not in the mount table, so existence alone must
  // not count as online.
  const json left = ok("backup_space_estimate", {{"destDir", (media / "GONE" / "b").string()}});
  EXPECT_EQ(left["preview_store_online"], false);
  EXPECT_EQ(left["preview_files"], 0);
}

// Measures the folder first with only the database in it, then with headshots, a staged restore
// and leftovers of earlier restores.
TEST_F(BackupCommands, InfoMeasuresTheDataFolder) {
  const json empty = ok("backup_info", json::object());
  EXPECT_EQ(keys_of(empty),
            (std::vector<string>{"data_dir", "db_bytes", "headshot_files", "headshot_bytes",
                                 "restore_staged", "pre_restore_entries", "pre_restore_bytes"}));
  EXPECT_EQ(empty["data_dir"], data.string());
  EXPECT_EQ(empty["headshot_files"], 0);
  EXPECT_EQ(empty["headshot_bytes"], 0);
  EXPECT_EQ(empty["restore_staged"], false);
  EXPECT_TRUE(empty["pre_restore_entries"].empty());
  EXPECT_EQ(empty["pre_restore_bytes"], 0);

  write_files(data / "thumbnails", 4, 100, "t");
  write_files(data / "ref_thumbs", 2, 50, "r");
  // Sets restore_staged, and is not listed among the pre-restore entries.
  write_file(data / "restore-pending.db", "staged");
  write_file(data / "lumora-local.db.pre-restore-1700000000", string(300, 'd'));
  // A folder counts as one entry with the bytes of the files in it, here 3 × 10 = 30. Its files
  // are not added to the headshots, which stay at 4 + 2.
  write_files(data / "thumbnails.pre-restore-1700000000", 3, 10, "o");
  // The marker may stand in the middle of a name, with any ending after it.
  write_file(data / "notes.pre-restore-copy.txt", string(7, 'n'));
  // The link must be counted as itself. Following it would add the 400 bytes of the live
  // thumbnails to the leftovers.
  fs::create_symlink(data / "thumbnails", data / "ref_thumbs.pre-restore-1");
  // The write-ahead file may be absent, and then counts as 0.
  const std::uint64_t db_bytes =
      fs::file_size(data / "lumora-local.db") +
      (fs::exists(data / "lumora-local.db-wal") ? fs::file_size(data / "lumora-local.db-wal") : 0);
  const json r = ok("backup_info", json::object());
  EXPECT_EQ(r["db_bytes"], db_bytes);
  EXPECT_EQ(r["headshot_files"], 6);
  EXPECT_EQ(r["headshot_bytes"], 500);
  EXPECT_EQ(r["restore_staged"], true);
  // The entries are expected in alphabetical order, not in the order they were created above.
  EXPECT_EQ(r["pre_restore_entries"],
            json({"lumora-local.db.pre-restore-1700000000", "notes.pre-restore-copy.txt",
                  "ref_thumbs.pre-restore-1", "thumbnails.pre-restore-1700000000"}));
  // On Linux a symbolic link's own size is the length of the path it holds.
  const std::uint64_t link_size =
      fs::read_symlink(data / "ref_thumbs.pre-restore-1").string().size();
  EXPECT_EQ(r["pre_restore_bytes"], 300 + 30 + 7 + link_size);
}

} // namespace
} // namespace lumora::backup_testing
