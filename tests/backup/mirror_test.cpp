// The preview mirror beside the dated folders: copies only what changed,
// deletes only on a listing that saw the whole store, and a cancel stops its
// copies and every deletion.
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup_support.hpp"
#include "core/error.hpp"
#include "db/backup.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "platform/volumes.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::read_file;
using lumora::testing::TempDir;
using lumora::testing::write_file;
using std::string;

using Mirror = BackupHome;

void age(const fs::path& p, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  const struct timespec times[2] = {{st.st_atim.tv_sec - seconds, 0},
                                    {st.st_mtim.tv_sec - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST_F(Mirror, CopiesWhatChangedAndRemovesWhatTheStoreLost) {
  write_files(store(), 30, 50, "p");
  TempDir dest;
  const fs::path m = dest / "Lumora-Previews";
  const db::PreviewMirrorResult first = db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
  EXPECT_EQ(first.copied, 30u);
  EXPECT_EQ(first.bytes, 30u * 50u);
  EXPECT_EQ(first.skipped + first.removed, 0u);
  EXPECT_EQ(relative_files(m), relative_files(store()));

  const db::PreviewMirrorResult again = db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
  EXPECT_EQ(again.copied, 0u);
  EXPECT_EQ(again.skipped, 30u);
  EXPECT_EQ(again.removed, 0u);

  // One resized, one newer in the store, one deleted from it (its folder left empty).
  write_file(store() / "00" / "p-0.jpg", "resized");
  age(m / "01" / "p-1.jpg", 3600);
  fs::remove_all(store() / "06");
  const std::size_t in_06 = relative_files(m / "06").size();
  const db::PreviewMirrorResult third = db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
  EXPECT_EQ(third.copied, 2u);
  EXPECT_EQ(third.removed, in_06);
  EXPECT_EQ(third.skipped, 30u - in_06 - 2u);
  EXPECT_EQ(read_file(m / "00" / "p-0.jpg"), "resized");
  EXPECT_EQ(relative_files(m), relative_files(store()));
  EXPECT_TRUE(fs::is_directory(m / "06"));
}

// A store that cannot be listed whole (its drive pulled after the backup
// checked it, or an unreadable folder in it) removes nothing.
TEST_F(Mirror, AnIncompleteListingDeletesNothing) {
  struct Case {
    string name;
    std::function<void(const fs::path& store)> break_it;
    std::uint64_t copied;
  };
  const std::vector<Case> cases = {
      {"store gone", [](const fs::path& s) { fs::rename(s, s.string() + "-pulled"); }, 0},
      {"one folder unreadable",
       [](const fs::path& s) {
         db::set_backup_list_fault([s](const fs::path& f) { return f == s / "02"; });
         write_files(s / "new", 1, 5, "n");
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dest;
    fs::remove_all(store());
    fs::remove_all(store().string() + "-pulled");
    write_files(store(), 14, 20, "p");
    const fs::path m = dest / "Lumora-Previews";
    ASSERT_EQ(db::sync_preview_mirror(hooks(), store(), m, kStoreDrive).copied, 14u);
    write_files(m / "orphans", 3, 5, "o");
    const auto before = relative_files(m);
    c.break_it(store());
    const db::PreviewMirrorResult r = db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
    db::set_backup_list_fault(nullptr);
    EXPECT_EQ(r.copied, c.copied);
    EXPECT_EQ(r.removed, 0u);
    for (const string& rel : before)
      EXPECT_TRUE(fs::exists(m / rel)) << rel;
  }
}

// A store that is a whole drive: once unplugged, the empty mount-point folder
// left behind lists completely, yet it is not the store.
TEST_F(Mirror, AStoreDriveUnpluggedDeletesNothing) {
  const fs::path media = home / "media" / "ann";
  const fs::path drive = media / "PREVIEWS";
  write_files(drive, 9, 20, "p");
  auto mount = [&](bool mounted) {
    const std::string table =
        mounted ? fmt::format("24 21 8:17 / {} rw - exfat /dev/sdb1 rw\n", drive.string()) : "";
    return platform::ScopedVolumeOverride::Facts{
        platform::parse_mountinfo(table), {media}, home / "by-uuid", false};
  };
  TempDir dest;
  const fs::path m = dest / "Lumora-Previews";
  {
    platform::ScopedVolumeOverride plugged(mount(true));
    ASSERT_EQ(db::sync_preview_mirror(hooks(), drive, m, kStoreDrive).copied, 9u);
  }
  for (const std::string& rel : relative_files(drive))
    fs::remove(drive / rel);
  platform::ScopedVolumeOverride unplugged(mount(false));
  const db::PreviewMirrorResult r = db::sync_preview_mirror(hooks(), drive, m, kStoreDrive);
  EXPECT_EQ(r.removed, 0u);
  EXPECT_EQ(relative_files(m).size(), 9u);
}

// Cancel tested before every 50th copy: set after the report at 50, the run
// stops at 100 with what it copied kept and nothing deleted.
TEST_F(Mirror, ACancelPartWayKeepsItsCopiesAndDeletesNothing) {
  write_files(store(), 120, 10, "p");
  TempDir dest;
  const fs::path m = dest / "Lumora-Previews";
  write_files(m / "stale", 2, 5, "s");
  on_report = [&](const Report& r) {
    if (r.done == 50 && r.total == 120) cancel = true;
  };
  const db::PreviewMirrorResult r = db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.copied, 100u);
  EXPECT_EQ(r.bytes, 1000u);
  EXPECT_EQ(r.removed, 0u);
  EXPECT_EQ(relative_files(m / "stale").size(), 2u);
  EXPECT_EQ(relative_files(m).size(), 102u);
  const auto last = reports().back();
  EXPECT_EQ(last.done, 120u);
  EXPECT_EQ(last.total, 120u);
}

// Previews are copied several at a time, yet a run fails as one copying
// them in order would: a preview gone between the listing and its copy fails
// it, named, wherever it falls among the copies, and neither it, nor a copy
// that was written beside or after it, nor a temporary file stays in the mirror.
TEST_F(Mirror, APreviewGoneBeforeItsCopyFailsTheRunWithNothingLeftBehind) {
  write_files(store(), 120, 10, "p");
  for (const std::size_t at : {0u, 30u, 75u, 119u}) {
    SCOPED_TRACE(at);
    // The copies follow the listing's order.
    const std::vector<fs::path> order = db::list_files_recursive(store());
    ASSERT_EQ(order.size(), 120u);
    TempDir dest;
    const fs::path m = dest / "Lumora-Previews";
    write_files(m / "stale", 2, 5, "s");
    const string bytes = read_file(order[at]);
    on_report = [&](const Report& r) {
      if (r.done == 0 && r.total == 120) fs::remove(order[at]);
    };
    string error = "(no error)";
    try {
      (void)db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
    } catch (const std::exception& e) {
      error = error_chain_text(e);
    }
    write_file(order[at], bytes);
    EXPECT_EQ(error, fmt::format("copying {}: No such file or directory", order[at].string()));
    EXPECT_EQ(relative_files(m), (std::vector<string>{"stale/00/s-0.jpg", "stale/01/s-1.jpg"}));
  }
}

TEST_F(Mirror, TestsTheRoomForWhatItStillHasToCopy) {
  write_files(store(), 10, 5000, "p");
  TempDir dest;
  const fs::path m = dest / "Lumora-Previews";
  ASSERT_EQ(db::sync_preview_mirror(hooks(), store(), m, kStoreDrive).copied, 10u);
  write_files(store() / "more", 3, 5000, "q");
  free = 3 * 8192 - 1;
  try {
    (void)db::sync_preview_mirror(hooks(), store(), m, kStoreDrive);
    ADD_FAILURE() << "no refusal";
  } catch (const std::exception& e) {
    EXPECT_EQ(string(e.what()), fmt::format("not enough space in {} for 3 preview files: needs "
                                            "about 24.0 KB, has 24.0 KB free — free at least 1 B "
                                            "there, or pick another folder",
                                            m.string()));
  }
  free = 3 * 8192;
  EXPECT_EQ(db::sync_preview_mirror(hooks(), store(), m, kStoreDrive).copied, 3u);
}

// Through the writer: a repeat backup of an unchanged store copies nothing,
// and a cancel during the headshots stops the mirror before its first copy.
TEST_F(Mirror, RepeatBackupsAndACancelDuringTheHeadshots) {
  write_files(data() / "thumbnails", 5, 10, "t");
  write_files(store(), 12, 10, "p");
  TempDir dest;
  const db::BackupResult first = backup(dest / "a", true);
  EXPECT_EQ(first.preview_files, 12u);
  // Each earlier dated folder goes first: two backups within a second would clash.
  fs::remove_all(first.dir);
  const db::BackupResult repeat = backup(dest / "a", true);
  EXPECT_EQ(repeat.preview_files, 0u);
  EXPECT_EQ(repeat.preview_skipped, 12u);
  EXPECT_EQ(repeat.preview_removed, 0u);
  EXPECT_FALSE(repeat.cancelled);
  const json m = json::parse(read_file(fs::path(repeat.dir) / "manifest.json"));
  EXPECT_EQ(m["preview_files"], 12);
  EXPECT_EQ(m["include_previews"], true);
  EXPECT_EQ(m["previews_mirror"], "Lumora-Previews");

  // The cancel arrives with the first headshot report; the headshots are not cancellable.
  write_files(store() / "new", 2, 10, "n");
  fs::remove_all(repeat.dir);
  on_report = [&](const Report&) { cancel = true; };
  const db::BackupResult cut = backup(dest / "a", true);
  EXPECT_TRUE(cut.cancelled);
  EXPECT_EQ(cut.headshot_files, 5u);
  EXPECT_EQ(cut.preview_files, 0u);
  EXPECT_EQ(cut.preview_skipped, 12u);
  EXPECT_TRUE(db::backup_folder_complete(cut.dir));
  const json cm = json::parse(read_file(fs::path(cut.dir) / "manifest.json"));
  EXPECT_EQ(cm["include_previews"], false);
  EXPECT_TRUE(cm["previews_mirror"].is_null());
  EXPECT_EQ(cm["preview_files"], 12);
  EXPECT_FALSE(fs::exists(dest / "a" / "Lumora-Previews" / "new"));

  // With nothing to copy the same cancel changes nothing, removals included.
  fs::remove_all(store() / "new");
  fs::remove_all(cut.dir);
  fs::remove(store() / "00" / "p-0.jpg");
  const db::BackupResult idle = backup(dest / "a", true);
  EXPECT_FALSE(idle.cancelled);
  EXPECT_EQ(idle.preview_removed, 1u);
  const json im = json::parse(read_file(fs::path(idle.dir) / "manifest.json"));
  EXPECT_EQ(im["include_previews"], true);
}

// A destination picked inside the mirror puts a dated folder there; a later
// backup beside the mirror must not take its files for stale previews.
TEST_F(Mirror, LeavesBackupFoldersInsideTheMirrorAlone) {
  write_files(data() / "thumbnails", 3, 10, "t");
  write_files(store(), 4, 10, "p");
  TempDir dest;
  const fs::path m = dest / "Lumora-Previews";
  const db::BackupResult first = backup(dest.path(), true);
  fs::remove_all(first.dir);
  const db::BackupResult inside = backup(m, false);
  const auto kept = relative_files(inside.dir);
  ASSERT_EQ(kept.size(), 5u); // snapshot, manifest, three headshots
  fs::create_directories(m / "Lumora-Backup-20200101-000000");
  write_file(m / "Lumora-Backup-20200101-000000" / "lumora-local.db", "left by a killed run");
  const fs::path working = m / ".writing-Lumora-Backup-20200102-000000";
  fs::create_directories(working);
  write_file(working / "lumora-local.db", "a run still writing");
  fs::remove(store() / "00" / "p-0.jpg");

  const db::BackupResult again = backup(dest.path(), true);
  EXPECT_EQ(again.preview_removed, 1u);
  EXPECT_FALSE(fs::exists(m / "00" / "p-0.jpg"));
  EXPECT_EQ(relative_files(inside.dir), kept);
  ASSERT_TRUE(db::backup_folder_complete(inside.dir));
  EXPECT_EQ(row_count(fs::path(inside.dir) / "lumora-local.db"), 0);
  EXPECT_TRUE(fs::exists(m / "Lumora-Backup-20200101-000000" / "lumora-local.db"));
  EXPECT_TRUE(fs::exists(working / "lumora-local.db"));
}

// The store's folder lists whole but is not on the store's drive (the drive
// gone and its folder left, or another drive in its place), or nothing tells
// which drive it is on: the copies stay, and whatever is new still copies.
TEST_F(Mirror, AStoreNotOnItsOwnDriveDeletesNothing) {
  struct Case {
    string name;
    std::optional<string> store_identity;     // what the store's drive must show
    std::vector<std::optional<string>> shown; // what the drive shows, call by call
  };
  const std::optional<string> own = kStoreDrive;
  const std::vector<Case> cases = {
      {"another drive in its place", own, {"OTHER-DRIVE"}},
      {"the drive cannot be told", own, {std::nullopt}},
      {"nothing vouches for its drive", std::nullopt, {own}},
      {"swapped while it was listed", own, {own, "OTHER-DRIVE"}},
      {"swapped back while it was listed", own, {"OTHER-DRIVE", own}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    write_files(store(), 9, 20, "p");
    TempDir dest;
    const fs::path m = dest / "Lumora-Previews";
    ASSERT_EQ(db::sync_preview_mirror(hooks(), store(), m, kStoreDrive).copied, 9u);
    fs::remove_all(store());
    write_files(store() / "new", 1, 5, "n");
    std::size_t call = 0;
    drive_at = [&](const fs::path&) { return c.shown[std::min(call++, c.shown.size() - 1)]; };
    const db::PreviewMirrorResult r =
        db::sync_preview_mirror(hooks(), store(), m, c.store_identity);
    drive_at = [](const fs::path&) { return std::optional<string>(kStoreDrive); };
    EXPECT_EQ(r.copied, 1u);
    EXPECT_EQ(r.removed, 0u);
    EXPECT_EQ(relative_files(m).size(), 10u);
  }
}

// Which drive the store belongs on: the record a store move made for the
// folder now set, or for the default store the data folder's drive.
TEST_F(Mirror, TheStoresDriveComesFromItsRecordOrTheDataFolder) {
  const fs::path moved = home / "moved";
  struct Case {
    string name;
    std::optional<string> setting, record;
    fs::path dir;
    std::optional<string> identity;
  };
  const std::vector<Case> cases = {
      {"the default store", std::nullopt, std::nullopt, store(), "drive of " + data().string()},
      {"a blank setting", " ", db::preview_store_drive_record(moved.string(), "D1"), store(),
       "drive of " + data().string()},
      {"a moved store with its record", moved.string(),
       db::preview_store_drive_record(moved.string(), "D1"), moved, "D1"},
      {"a record of another folder", moved.string(),
       db::preview_store_drive_record((home / "old").string(), "D1"), moved, std::nullopt},
      {"no record", moved.string(), std::nullopt, moved, std::nullopt},
      {"a record that does not read", moved.string(), R"({"dir": 1})", moved, std::nullopt},
  };
  drive_at = [](const fs::path& p) { return std::optional<string>("drive of " + p.string()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::settings_set_value(*pool, db::kDerivativeStoreSetting, c.setting);
    db::settings_set_value(*pool, db::kPreviewStoreDriveSetting, c.record);
    const db::PreviewStore found = db::preview_store_for_backup(*pool, hooks());
    EXPECT_EQ(found.dir, c.dir);
    EXPECT_EQ(found.identity, c.identity);
  }
}

// A store setting that cannot be read names no store: the default folder in
// its place would list as empty and the mirror be emptied.
TEST_F(Mirror, AnUnreadableStoreSettingStopsTheBackup) {
  const fs::path moved = home / "moved";
  write_files(moved, 5, 10, "p");
  db::settings_set_value(*pool, db::kDerivativeStoreSetting, moved.string());
  db::settings_set_value(*pool, db::kPreviewStoreDriveSetting,
                         db::preview_store_drive_record(moved.string(), kStoreDrive));
  fs::create_directories(store()); // the default folder, empty
  TempDir dest;
  ASSERT_EQ(backup(dest.path(), true).preview_files, 5u);
  const auto before = relative_files(dest / "Lumora-Previews");
  // A value of the wrong storage class makes the read fail.
  pool->with_writer([](db::Connection& c) {
    c.exec_script("UPDATE settings SET value = X'2F' WHERE key = 'catalog_derivatives_dir'");
  });
  for (const fs::path& f : backup_folders(dest.path()))
    fs::remove_all(f);
  string text;
  try {
    backup(dest.path(), true);
  } catch (const std::exception& e) {
    text = error_chain_text(e);
  }
  EXPECT_TRUE(text.starts_with("reading the preview store setting: ")) << text;
  EXPECT_EQ(relative_files(dest / "Lumora-Previews"), before);
  EXPECT_TRUE(backup_folders(dest.path()).empty());
}

} // namespace
} // namespace lumora::backup_testing
