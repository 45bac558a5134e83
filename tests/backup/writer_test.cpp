// The backup writer: what a dated folder holds, the refusals that come before
// anything is written, and folders cut off midway never counting as complete.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup_support.hpp"
#include "commands/catalog/auto_backup.hpp"
#include "commands/catalog/backup.hpp"
#include "core/error.hpp"
#include "core/sync_batch.hpp"
#include "db/derivative_store.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "platform/volumes.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::read_file;
using lumora::testing::TempDir;
using std::string;

using Backup = BackupHome;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "(no error)";
}

TEST_F(Backup, HoldsAnIntactSnapshotTheHeadshotsAndTheManifestInOrder) {
  add_rows(300);
  write_files(data() / "thumbnails", 23, 700, "t");
  TempDir dest;
  const db::BackupResult r = backup(dest / "drive" / "backups", false);

  const auto folders = backup_folders(dest / "drive" / "backups");
  ASSERT_EQ(folders.size(), 1u);
  const fs::path b = folders[0];
  EXPECT_EQ(r.dir, b.string());
  EXPECT_EQ(r.db_file, (b / "lumora-local.db").string());
  EXPECT_EQ(r.db_bytes, fs::file_size(b / "lumora-local.db"));
  EXPECT_EQ(r.headshot_files, 23u);
  EXPECT_EQ(r.headshot_bytes, 23u * 700u);
  EXPECT_EQ(r.preview_files + r.preview_bytes + r.preview_skipped + r.preview_removed, 0u);
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(db::backup_folder_complete(b));

  {
    auto snap = db::Connection::open(b / "lumora-local.db", db::Connection::Mode::ReadOnly);
    EXPECT_EQ(db::query_scalar<string>(snap, "PRAGMA integrity_check"), "ok");
  }
  EXPECT_EQ(row_count(b / "lumora-local.db"), 300);
  EXPECT_EQ(relative_files(b / "thumbnails"), relative_files(data() / "thumbnails"));
  for (const string& rel : relative_files(data() / "thumbnails"))
    EXPECT_EQ(read_file(b / "thumbnails" / rel), read_file(data() / "thumbnails" / rel)) << rel;
  // No ref_thumbs in the data folder: an empty one in the backup.
  EXPECT_TRUE(fs::is_directory(b / "ref_thumbs"));
  EXPECT_TRUE(relative_files(b / "ref_thumbs").empty());

  const string text = read_file(b / "manifest.json");
  EXPECT_EQ(text.back(), '}');
  const json m = json::parse(text);
  std::vector<string> keys;
  for (const auto& [k, v] : m.items())
    keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<string>{"format", "app_version", "created_at", "platform", "data_dir",
                                 "thumbnails_dir", "ref_thumbs_dir", "derivatives_dir",
                                 "include_previews", "previews_mirror", "db_bytes",
                                 "thumbnail_files", "ref_thumb_files", "preview_files"}));
  EXPECT_EQ(text.substr(0, 16), "{\n  \"format\": 2,");
  EXPECT_EQ(m["app_version"], LUMORA_VERSION);
  EXPECT_EQ(m["platform"], "linux");
  EXPECT_EQ(m["data_dir"], data().string());
  EXPECT_EQ(m["thumbnails_dir"], (data() / "thumbnails").string());
  EXPECT_EQ(m["ref_thumbs_dir"], (data() / "ref_thumbs").string());
  EXPECT_EQ(m["derivatives_dir"], store().string());
  EXPECT_EQ(m["include_previews"], false);
  EXPECT_TRUE(m["previews_mirror"].is_null());
  EXPECT_EQ(m["db_bytes"], r.db_bytes);
  EXPECT_EQ(m["thumbnail_files"], 23);
  EXPECT_EQ(m["ref_thumb_files"], 0);
  EXPECT_EQ(m["preview_files"], 0);
  const string created = m["created_at"];
  EXPECT_EQ(created.size(), 20u);
  EXPECT_EQ(created.back(), 'Z');
  EXPECT_EQ(b.filename().string().size(), string("Lumora-Backup-YYYYMMDD-HHMMSS").size());

  for (const Report& rep : reports())
    EXPECT_EQ(rep.phase, "backup");
}

// Refusals come before the dated folder exists; none leaves one behind.
TEST_F(Backup, RefusesBadDestinationsAndDrivesWithoutRoom) {
  write_files(data() / "thumbnails", 3, 10, "t");
  TempDir dest;
  struct Case {
    string name;
    string dest;
    bool previews;
    std::optional<std::uint64_t> free;
    string error; // with {dest}, {data} and {store} filled in
  };
  const string elsewhere = (dest / "elsewhere").string();
  const std::uint64_t needed = database_blocks() + 3 * 4096;
  const std::vector<Case> cases = {
      {"empty", "", false, {}, "destination must be an absolute path"},
      {"relative", "relative/dir", false, {}, "destination must be an absolute path"},
      // Cut at the NUL, it would name the folder before it.
      {"a NUL inside",
       elsewhere + string("\0/x", 3),
       false,
       {},
       "destination must not contain a NUL character"},
      {"the data folder",
       data().string(),
       false,
       {},
       "pick a folder outside Lumora's own data folder"},
      {"inside it",
       (data() / "backups").string(),
       false,
       {},
       "pick a folder outside Lumora's own data folder"},
      {"inside it through ..",
       (data() / ".." / data().filename() / "x").string(),
       false,
       {},
       "pick a folder outside Lumora's own data folder"},
      {"no preview store",
       elsewhere,
       true,
       {},
       "preview store not reachable at {store} — connect its drive or back up without previews"},
      {"no room", elsewhere, false, needed - 1,
       fmt::format("not enough space in {{dest}} for the database and headshots: needs about "
                   "{}, has {} free — free at least 1 B there, or pick another folder",
                   db::format_backup_size(needed), db::format_backup_size(needed - 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    free = c.free;
    const bool existed = !c.dest.empty() && fs::exists(c.dest);
    const string text =
        error_of([&] { (void)db::write_catalog_backup(*pool, hooks(), c.dest, c.previews); });
    EXPECT_EQ(text, fmt::format(fmt::runtime(c.error), fmt::arg("dest", c.dest),
                                fmt::arg("store", store().string())));
    if (!c.dest.empty() && c.dest.front() == '/') {
      EXPECT_TRUE(backup_folders(c.dest).empty());
      // A refused destination is not made either.
      if (!existed) {
        EXPECT_FALSE(fs::exists(c.dest));
      }
    }
  }
  EXPECT_FALSE(fs::exists("relative"));
  // A mirror that would sit inside a moved preview store, or hold it, is refused too.
  for (const auto& [moved, target] : std::vector<std::pair<fs::path, fs::path>>{
           {dest / "store", dest / "store" / "backups"},
           {dest / "x" / "Lumora-Previews" / "s", dest / "x"}}) {
    SCOPED_TRACE(moved.string());
    db::settings_set_value(*pool, db::kDerivativeStoreSetting, moved.string());
    write_files(moved, 2, 10, "p");
    EXPECT_EQ(error_of([&] { backup(target, true); }), db::kMirrorOverlapText);
    EXPECT_TRUE(backup_folders(target).empty());
    EXPECT_EQ(relative_files(moved).size(), 2u);
  }
  // Exactly the room needed passes (the settings written above grew the
  // write-ahead file).
  free = database_blocks() + 3 * 4096;
  EXPECT_NO_THROW(backup(elsewhere, false));
}

// A preview store that is a whole drive: unplugged, the empty mount-point
// folder it leaves behind is no store, and a backup with previews is refused;
// a folder in the drive's place that holds previews is backed up as the store.
TEST_F(Backup, APreviewStoreDriveUnpluggedIsNotReachable) {
  const fs::path media = home / "media" / "ann";
  const fs::path drive = media / "PREVIEWS";
  db::settings_set_value(*pool, db::kDerivativeStoreSetting, drive.string());
  TempDir dest;
  struct Case {
    string name;
    bool mounted;
    int files; // in the store folder
  };
  for (const Case& c : std::vector<Case>{
           {"mounted", true, 3}, {"folder in its place", false, 3}, {"unplugged", false, 0}}) {
    SCOPED_TRACE(c.name);
    const bool backed_up = c.files > 0;
    fs::remove_all(drive);
    fs::create_directories(drive);
    write_files(drive, c.files, 10, "p");
    const std::string table =
        c.mounted
            ? fmt::format("24 21 8:17 / {} rw - exfat /dev/sdb1 rw\n", drive.string())
            : "";
    platform::ScopedVolumeOverride mounts(platform::ScopedVolumeOverride::Facts{
        platform::parse_mountinfo(table), {media}, home / "by-uuid", false});
    const string text = error_of([&] {
      const db::BackupResult r = backup(dest.path(), true);
      fs::remove_all(r.dir);
    });
    EXPECT_EQ(text, backed_up ? "(no error)"
                              : fmt::format("preview store not reachable at {} — connect its "
                                            "drive or back up without previews",
                                            drive.string()));
    EXPECT_TRUE(backup_folders(dest.path()).empty());
    EXPECT_EQ(relative_files(dest / "Lumora-Previews").size(), 3u);
  }
}

TEST_F(Backup, FreeSpaceAndSizeTexts) {
  struct Size {
    std::uint64_t bytes;
    string text;
  };
  // Two sizes under 1 MB read differently, as those of a small drive must.
  for (const Size& s : std::vector<Size>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {400 * 1024, "400.0 KB"},
                                         {400 * 1024 - 512, "399.5 KB"},
                                         {(1u << 20) - 1, "1024.0 KB"},
                                         {1u << 20, "1.0 MB"},
                                         {1000 * db::block_accounted(1, 4096), "3.9 MB"},
                                         {std::uint64_t{1} << 30, "1.00 GB"},
                                         {std::uint64_t{3} << 29, "1.50 GB"}})
    EXPECT_EQ(db::format_backup_size(s.bytes), s.text) << s.bytes;
  EXPECT_EQ(db::block_accounted(0, 4096), 0u);
  EXPECT_EQ(db::block_accounted(1, 4096), 4096u);
  EXPECT_EQ(db::block_accounted(4096, 4096), 4096u);
  EXPECT_EQ(db::block_accounted(4097, 4096), 8192u);
  EXPECT_EQ(db::block_accounted(7, 1), 7u);

  free = 0;
  EXPECT_EQ(error_of([&] {
              db::ensure_free_space(hooks(), "/mnt/x", 1000 * db::block_accounted(1, 4096),
                                    "the database and headshots");
            }),
            "not enough space in /mnt/x for the database and headshots: needs about 3.9 MB, has "
            "0 B free — free at least 3.9 MB there, or pick another folder");
  free = 300 * 1024;
  EXPECT_EQ(error_of([&] {
              db::ensure_free_space(hooks(), "/mnt/x", 400 * 1024, "the database and headshots");
            }),
            "not enough space in /mnt/x for the database and headshots: needs about 400.0 KB, "
            "has 300.0 KB free — free at least 100.0 KB there, or pick another folder");
  // A drive whose space cannot be read: no test, and 4,096-byte units.
  free.reset();
  block = 65536;
  EXPECT_NO_THROW(db::ensure_free_space(hooks(), "/mnt/x", ~std::uint64_t{0}, "anything"));
  EXPECT_EQ(db::allocation_unit(hooks(), "/mnt/x"), 4096u);
  free = 1;
  EXPECT_EQ(db::allocation_unit(hooks(), "/mnt/x"), 65536u);
}

// A 400 KB place, as the drive's own figures show it: refused before writing
// when the estimate is short, and named with the room to free when the copy
// of the database fills it all the same.
TEST_F(Backup, AFullPlaceIsNamedWithTheRoomToFree) {
  constexpr std::uint64_t kPlace = 400 * 1024;
  TempDir dest;
  write_files(data() / "thumbnails", 150, 4000, "t");
  db::BackupHooks real = hooks();
  real.drive_space = backup_drive_space;
  auto got = in_small_mount(dest.path(), kPlace, [&] {
    const std::uint64_t base = db::backup_base_footprint(data(), 4096);
    return fmt::format("{}|{}|{}", error_of([&] {
                         (void)db::write_catalog_backup(*pool, real, dest.path().string(), false);
                       }),
                       db::format_backup_size(base), db::format_backup_size(base - kPlace));
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  const auto bar = got->find('|');
  const auto bar2 = got->rfind('|');
  EXPECT_EQ(got->substr(0, bar),
            fmt::format("not enough space in {} for the database and headshots: needs about {}, "
                        "has 400.0 KB free — free at least {} there, or pick another folder",
                        dest.path().string(), got->substr(bar + 1, bar2 - bar - 1),
                        got->substr(bar2 + 1)));

  // The estimate passes (a drive that reports room) but the copy does not fit.
  fs::remove_all(data() / "thumbnails");
  add_rows(6000);
  ASSERT_GT(database_blocks(), kPlace);
  // Room on the two asks before the copy (its unit and its check), the drive's own after.
  int asks = 0;
  db::BackupHooks fills = hooks();
  fills.drive_space = [&](const fs::path& target) {
    if (++asks > 2) return backup_drive_space(target);
    return db::DriveSpace{target, std::uint64_t{1} << 30, 4096};
  };
  got = in_small_mount(dest.path(), kPlace, [&] {
    const std::string base = db::format_backup_size(db::backup_base_footprint(data(), 4096));
    const std::string text = error_of(
        [&] { (void)db::write_catalog_backup(*pool, fills, dest.path().string(), false); });
    return fmt::format("{}|{}|{}", text, base, fs::is_empty(dest.path()) ? "empty" : "left");
  });
  ASSERT_TRUE(got);
  const auto at = got->find('|');
  const auto at2 = got->rfind('|');
  EXPECT_EQ(got->substr(0, at),
            fmt::format("not enough space in {} for the database and headshots: the copy of the "
                        "database did not fit in the 400.0 KB free — free at least {} more there, "
                        "or pick another folder",
                        dest.path().string(), got->substr(at + 1, at2 - at - 1)));
  EXPECT_EQ(got->substr(at2 + 1), "empty");
}

TEST_F(Backup, AReadOnlyPlaceIsNamed) {
  TempDir dest;
  free = std::uint64_t{1} << 30;
  const auto got = in_read_only_mount(
      dest.path(), [&] { return error_of([&] { backup(dest.path(), false); }); });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, fmt::format("can't write in {}: Read-only file system", dest.path().string()));
}

// 1,000 one-byte headshots on a 4,096-byte drive need 4,096,000 bytes besides the database.
TEST_F(Backup, CountsHeadshotsInTheDrivesAllocationUnits) {
  write_files(data() / "thumbnails", 1000, 1, "t");
  TempDir dest;
  const std::uint64_t needed = database_blocks() + 4'096'000;
  free = needed - 1;
  EXPECT_NE(error_of([&] { backup(dest.path(), false); }).find("not enough space"), string::npos);
  free = needed;
  EXPECT_EQ(backup(dest.path(), false).headshot_files, 1000u);
}

TEST_F(Backup, WritesTheSnapshotThroughAPathWithASingleQuote) {
  add_rows(5);
  TempDir dest;
  const fs::path d = dest / "Ann's drive" / "it''s";
  const db::BackupResult r = backup(d, false);
  EXPECT_EQ(row_count(r.db_file), 5);
  EXPECT_TRUE(db::backup_folder_complete(r.dir));
}

TEST_F(Backup, ASecondBackupInTheSameSecondIsRefusedAndTheFirstStays) {
  TempDir dest;
  // Start just after a second turns, so both fall in it.
  using namespace std::chrono;
  const auto now = system_clock::now().time_since_epoch();
  std::this_thread::sleep_for(milliseconds(1000) - duration_cast<milliseconds>(now) % 1000);
  const db::BackupResult first = backup(dest.path(), false);
  EXPECT_EQ(error_of([&] { backup(dest.path(), false); }),
            "backup folder already exists: " + first.dir);
  EXPECT_EQ(backup_folders(dest.path()).size(), 1u);
  EXPECT_TRUE(db::backup_folder_complete(first.dir));
  EXPECT_EQ(row_count(first.db_file), 0);
}

// A headshot that disappears between the listing and its copy fails the run:
// the error names it, the dated folder goes, and the mirror is not touched.
TEST_F(Backup, ACopyFailureRemovesTheDatedFolderAndLeavesTheMirror) {
  write_files(data() / "thumbnails", 60, 10, "t");
  write_files(store(), 4, 10, "p");
  TempDir dest;
  write_files(dest / "Lumora-Previews", 1, 10, "stale");
  const fs::path victim = data() / "thumbnails" / "03" / "t-3.jpg";
  on_report = [&](const Report& r) {
    if (r.done == 0) fs::remove(victim);
  };
  EXPECT_EQ(error_of([&] { backup(dest.path(), true); }),
            fmt::format("copying {}: No such file or directory", victim.string()));
  EXPECT_TRUE(backup_folders(dest.path()).empty());
  EXPECT_EQ(relative_files(dest / "Lumora-Previews"), std::vector<string>{"00/stale-0.jpg"});
}

// Copies are synced in batches: every sync comes before the manifest that
// vouches for them and before a mirrored copy takes its name, and one copy
// whose sync fails fails the backup, named, with nothing left that reads as
// a backup or as a mirrored preview.
TEST_F(Backup, ASyncComesBeforeTheNameAndAFailedOneFailsTheBackup) {
  write_files(data() / "thumbnails", 30, 10, "t");
  write_files(store(), 5, 10, "p");
  struct ResetFault {
    ~ResetFault() { set_sync_batch_fault(nullptr); }
  } reset;
  auto named_in_mirror = [](const fs::path& mirror) {
    std::vector<string> named;
    for (const string& rel : relative_files(mirror))
      if (fs::path(rel).filename().native().front() != '.') named.push_back(rel);
    return named;
  };
  const struct {
    const char* victim; // below the data folder; empty: none fails
  } cases[] = {{""}, {"thumbnails/03/t-3.jpg"}, {"catalog-derivatives/02/p-2.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.victim);
    TempDir dest;
    const fs::path mirror = dest / "Lumora-Previews";
    int synced = 0;
    std::vector<string> out_of_order;
    set_sync_batch_fault([&](const fs::path& p) {
      ++synced;
      for (const auto& e : fs::directory_iterator(dest.path()))
        if (fs::exists(e.path() / "manifest.json")) out_of_order.push_back("manifest before sync");
      if (p.parent_path().parent_path() == mirror && !named_in_mirror(mirror).empty())
        out_of_order.push_back("mirror name before sync: " + p.string());
      // The copy's own name for the headshots, a temporary one beside it for the mirror.
      const bool victim = *c.victim && (p.filename() == fs::path(c.victim).filename() ||
                                        p.filename().native().starts_with(
                                            "." + fs::path(c.victim).filename().native()));
      return victim ? EIO : 0;
    });
    const string error = error_of([&] { backup(dest.path(), true); });
    EXPECT_TRUE(out_of_order.empty()) << out_of_order.front();
    if (!*c.victim) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(synced, 35);
      EXPECT_EQ(backup_folders(dest.path()).size(), 1u);
      EXPECT_EQ(named_in_mirror(mirror).size(), 5u);
      continue;
    }
    EXPECT_EQ(error, fmt::format("copying {}: Input/output error", (data() / c.victim).string()));
    EXPECT_TRUE(backup_folders(dest.path()).empty());
    std::vector<string> left;
    for (const auto& e : fs::directory_iterator(dest.path()))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, fs::exists(mirror) ? std::vector<string>{"Lumora-Previews"}
                                       : std::vector<string>{});
    // No temporary file stays, and the failed preview has no name.
    if (fs::exists(mirror)) {
      EXPECT_EQ(relative_files(mirror).size(), named_in_mirror(mirror).size());
    }
    if (string(c.victim).starts_with("catalog-derivatives")) {
      EXPECT_EQ(named_in_mirror(mirror).size(), 0u);
    }
  }
}

// A headshot folder that cannot be listed leaves the rest backed up, and the
// backup says what it is missing: in its answer and in its manifest.
TEST_F(Backup, UnreadableHeadshotFoldersAreNamedAsMissing) {
  write_files(data() / "thumbnails", 14, 10, "t");
  write_files(data() / "ref_thumbs", 2, 10, "r");
  TempDir dest;
  const db::BackupResult whole = backup(dest / "whole", false);
  EXPECT_TRUE(whole.missing.empty());
  EXPECT_FALSE(db::to_json(whole).contains("missing"));
  EXPECT_FALSE(json::parse(read_file(fs::path(whole.dir) / "manifest.json")).contains("missing"));

  db::set_backup_list_fault([&](const fs::path& f) {
    return f == data() / "thumbnails" / "03" || f == data() / "ref_thumbs";
  });
  const db::BackupResult r = backup(dest / "holes", false);
  const std::vector<string> missing{"thumbnails/03", "ref_thumbs"};
  EXPECT_EQ(r.missing, missing);
  EXPECT_EQ(db::to_json(r)["missing"], json(missing));
  EXPECT_EQ(r.headshot_files, 12u); // two of the fourteen were in 03
  ASSERT_TRUE(db::backup_folder_complete(r.dir));
  const json m = json::parse(read_file(fs::path(r.dir) / "manifest.json"));
  EXPECT_EQ(m["missing"], json(missing));
  EXPECT_EQ(m["thumbnail_files"], 12);
  EXPECT_EQ(db::read_backup_manifest(read_file(fs::path(r.dir) / "manifest.json")).format, 2u);
}

// A backup killed while it copies the headshots leaves only its working
// folder, which no listing, rotation or restore takes for a backup, and which
// rotation sweeps once it is abandoned.
TEST_F(Backup, KilledDuringTheHeadshotsLeavesNoFolderNamedLikeABackup) {
  add_rows(50);
  write_files(data() / "thumbnails", 200, 2000, "t");
  TempDir dest;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto child_pool = db::DbPool::open(data() / "lumora-local.db");
    db::BackupHooks h;
    h.progress = [&](std::string_view, std::uint64_t done, std::uint64_t total) {
      if (total == 200 && done == 100) {
        (void)!write(ready[1], "r", 1);
        pause();
      }
    };
    try {
      (void)db::write_catalog_backup(*child_pool, h, dest.path().string(), false);
    } catch (...) {
    }
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(ready[0]);
  close(ready[1]);

  EXPECT_TRUE(backup_folders(dest.path()).empty());
  EXPECT_TRUE(list_backup_folders(dest.path()).empty());
  std::vector<fs::path> left;
  for (const fs::directory_entry& e : fs::directory_iterator(dest.path()))
    left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  const fs::path working = left[0];
  EXPECT_TRUE(db::backup_working_name(working.filename().string())) << working;
  EXPECT_TRUE(fs::exists(working / "lumora-local.db"));
  EXPECT_GE(relative_files(working / "thumbnails").size(), 100u);
  // The live database is untouched and still takes writes.
  add_rows(1, 50);
  EXPECT_EQ(row_count(data() / "lumora-local.db"), 51);

  // A young one may be a run still writing; an abandoned one goes.
  EXPECT_EQ(prune_auto_backups(dest.path(), 1, {}), 0u);
  EXPECT_TRUE(fs::exists(working));
  const struct timespec hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, working.c_str(), hours_ago, 0), 0);
  EXPECT_EQ(prune_auto_backups(dest.path(), 1, {}), 1u);
  EXPECT_FALSE(fs::exists(working));
}

// The dated name taken while the backup was being written (here an empty
// folder, which a plain rename would replace) refuses the backup and keeps
// what is there.
TEST_F(Backup, ADatedNameTakenWhileWritingIsNotReplaced) {
  write_files(data() / "thumbnails", 3, 10, "t");
  TempDir dest;
  on_report = [&](const Report&) {
    for (const fs::directory_entry& e : fs::directory_iterator(dest.path())) {
      const string name = e.path().filename().string();
      if (db::backup_working_name(name))
        fs::create_directories(dest / name.substr(db::kBackupWorkingPrefix.size()));
    }
  };
  const string text = error_of([&] { backup(dest.path(), false); });
  const auto folders = backup_folders(dest.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(text, "backup folder already exists: " + folders[0].string());
  EXPECT_TRUE(fs::is_empty(folders[0]));
  EXPECT_EQ(relative_files(dest.path()), std::vector<string>{});
}

} // namespace
} // namespace lumora::backup_testing
