// The automatic backup's decisions: which drive it is bound to and finds
// again, when a run is due, when the database counts as unchanged, and what
// rotation removes, with the mount table and the clock set by the test.
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auto_backup_support.hpp"
#include "backup_support.hpp"
#include "core/error.hpp"
#include "db/backup.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::read_file;
using lumora::testing::write_file;
using std::string;
using namespace std::chrono_literals;
namespace catalog = processing::catalog;

const Clock::time_point kNow = *parse_rfc3339("2026-06-01T12:00:00Z");

string refusal(const std::function<void()>& step) {
  try {
    step();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST_F(AutoBackupDrive, ReadsItsRowsTheirOwnWay) {
  struct Case {
    const char* key;
    const char* value;
    const char* field;
    json expected;
  };
  const std::vector<Case> cases = {
      {"auto_backup_enabled", "1", "enabled", true},
      {"auto_backup_enabled", "true", "enabled", false},
      {"auto_backup_enabled", "on", "enabled", false},
      {"auto_backup_include_previews", "1", "include_previews", true},
      {"auto_backup_include_previews", "yes", "include_previews", false},
      {"auto_backup_interval_hours", "+12", "interval_hours", 12},
      {"auto_backup_interval_hours", "-3", "interval_hours", -3},
      {"auto_backup_interval_hours", "1000", "interval_hours", 1000}, // as read, not clamped
      {"auto_backup_interval_hours", "12h", "interval_hours", 24},
      {"auto_backup_interval_hours", "+-1", "interval_hours", 24},
      {"auto_backup_interval_hours", "99999999999999999999", "interval_hours", 24},
      {"auto_backup_interval_hours", "", "interval_hours", 24},
      {"auto_backup_keep", " 3", "keep", 5},
      {"auto_backup_keep", "0", "keep", 0},
      {"auto_backup_rel_dir", "", "rel_dir", nullptr},
      {"auto_backup_last_at", "not a time", "last_at", "not a time"},
  };
  for (const Case& c : cases) {
    set_row(c.key, c.value);
    EXPECT_EQ(to_json(auto_backup_snapshot(*h.app.db))[c.field], c.expected)
        << c.key << " = \"" << c.value << '"';
  }
  set_row("auto_backup_enabled", "true");
  set_row("auto_backup_volume_uuid", kDriveUuid);
  plug(drive());
  EXPECT_EQ(run(false).skipped, "disabled");
  EXPECT_EQ(run(false).dest_dir, std::nullopt);
}

TEST_F(AutoBackupDrive, IsDueByTheIntervalAndAClockThatRanAhead) {
  bind_drive();
  struct Case {
    std::int64_t interval;
    std::optional<string> last_at;
    bool due;
  };
  const std::vector<Case> cases = {
      {24, std::nullopt, true},
      {0, "2026-06-01T12:00:00+00:00", true},
      {24, "2026-05-31T12:01:00+00:00", false}, // 23 h 59 min ago
      {24, "2026-05-31T12:00:00+00:00", true},  // exactly 24 h
      {24, "2026-05-31T08:00:00-04:00", true},  // the same instant with an offset
      {24, "2026-05-31T12:00:00.5Z", false},    // half a second short
      {168, "2026-05-26T12:00:00Z", false},
      {24, "31/05/2026 12:00", true}, // unparsable
      {24, "2026-02-30T12:00:00Z", true},
      {24, "2026-06-01T12:05:00+00:00", false}, // a few minutes ahead: the interval rule
      {24, "2026-06-01T12:11:00+00:00", true},  // beyond the tolerance: a clock that ran ahead
      {24, "2027-06-01T12:00:00+00:00", true},
      // Beyond what the clock holds: both wrapped round to an hour before now once.
      {24, "2610-12-21T10:34:34Z", true},
      {24, "1441-11-11T11:25:27Z", true},
      {24, "1700-01-01T00:00:00Z", true}, // held, but further back than the clock can count
  };
  for (const Case& c : cases) {
    set_row("auto_backup_interval_hours", std::to_string(c.interval));
    set_row("auto_backup_last_at", c.last_at.value_or(""));
    seal_signature(); // unchanged, so a due run only records its check
    const AutoBackupOutcome o = run(false, kNow);
    EXPECT_EQ(o.skipped, c.due ? "unchanged" : "recent") << c.last_at.value_or("(none)");
    EXPECT_EQ(o.dest_dir, (drive() / "backups").string());
    EXPECT_EQ(row("auto_backup_last_at"),
              c.due ? "2026-06-01T12:00:00+00:00" : c.last_at.value_or(""));
  }
}

TEST_F(AutoBackupDrive, FindsTheBoundDriveByItsIdentityWhereverItIsMounted) {
  bind_drive();
  EXPECT_EQ(find_bound_backup_dest(*h.app.db), drive() / "backups");

  plug(media / "RENAMED"); // the same drive under another name
  EXPECT_EQ(find_bound_backup_dest(*h.app.db), media / "RENAMED" / "backups");
  const AutoBackupOutcome o = run(false);
  ASSERT_TRUE(o.ran);
  EXPECT_EQ(o.dest_dir, (media / "RENAMED" / "backups").string());

  // Another drive at the bound path, with the mount id and device numbers the
  // first one had: the cache must not answer for it.
  plug(drive());
  ASSERT_TRUE(find_bound_backup_dest(*h.app.db));
  mount({{drive(), "sdc1", 24}});
  EXPECT_EQ(find_bound_backup_dest(*h.app.db), std::nullopt);
  EXPECT_EQ(run(true).skipped, "drive not connected");
  // A card swapped in the same slot repeats the mount id, the device numbers
  // and the node's path; only the node is made anew.
  plug(drive());
  ASSERT_TRUE(find_bound_backup_dest(*h.app.db));
  fs::remove(home / "by-uuid" / kDriveUuid);
  fs::remove(home / "dev" / "sdb1");
  write_file(home / "dev" / "sdb1", "");
  fs::create_symlink(home / "dev" / "sdb1", home / "by-uuid" / "CCCC-3333");
  plug(drive());
  EXPECT_EQ(find_bound_backup_dest(*h.app.db), std::nullopt);

  unplug();
  const AutoBackupStatus s = auto_backup_snapshot(*h.app.db);
  EXPECT_FALSE(s.drive_online);
  EXPECT_EQ(s.dest_dir, std::nullopt);
  EXPECT_EQ(s.backups_present, 0u);
  EXPECT_EQ(run(false).skipped, "drive not connected");
}

TEST_F(AutoBackupDrive, BindsOnlyAMountedExternalDriveApartFromTheDataFolder) {
  const string external =
      "pick a folder on an external drive — automatic backup binds to the drive, and the "
      "internal disk is the one you're protecting against";
  // The mount that holds the data folder, listed as removable for this test.
  const fs::path data_top = home / *data.lexically_relative(home.path()).begin();
  fs::create_directories(home / "elsewhere");
  mount({{drive(), "sdb1", 24},
         {media / "SHARE", "nas", 25},
         {home / "data2", "sdc1", 26},
         {data_top, "sdc1", 27},
         {drive() / "INNER-SHARE", "nas", 28},
         {drive() / "INNER-DRIVE", "sdc1", 29}},
        {home.path()});
  fs::create_directories(media / "LEFT"); // a mount point its drive left behind
  fs::create_symlink(home / "elsewhere", drive() / "away");
  fs::create_symlink(drive() / "INNER-DRIVE", drive() / "inward");
  struct Case {
    string name;
    string dest;
    string text;
  };
  const std::vector<Case> cases = {
      {"home folder", (home / "Pictures" / "backups").string(), external},
      {"network share", (media / "SHARE" / "backups").string(),
       "couldn't read that drive's identity (network shares can't be bound)"},
      {"relative", "media/ann/DRIVE/backups", "destination must be an absolute path"},
      {"empty", "", "destination must be an absolute path"},
      {"second internal disk", (home / "data2" / "backups").string(), external},
      {"drive not mounted", (media / "LEFT" / "backups").string(), external},
      {"the data folder's drive", (data_top / "backups").string(), external},
      {"a link off the drive", (drive() / "away" / "backups").string(), external},
      {"a way out of the drive", (drive() / ".." / ".." / "x").string(), external},
      // What is mounted inside the drive is not the drive its identity names.
      {"a share mounted inside the drive", (drive() / "INNER-SHARE" / "backups").string(),
       "couldn't read that drive's identity (network shares can't be bound)"},
      {"a drive mounted inside the drive", (drive() / "INNER-DRIVE" / "backups").string(),
       external},
      {"a link to what is mounted inside", (drive() / "inward" / "backups").string(), external},
  };
  for (const Case& c : cases) {
    AutoBackupConfigInput in;
    in.enabled = true;
    in.dest_dir = c.dest;
    EXPECT_EQ(refusal([&] { configure_auto_backup(*h.app.db, in); }), c.text) << c.name;
    EXPECT_EQ(row("auto_backup_volume_uuid"), std::nullopt) << c.name;
    EXPECT_EQ(row("auto_backup_enabled"), std::nullopt) << c.name;
  }
  EXPECT_FALSE(fs::exists(media / "SHARE" / "backups"));
  EXPECT_FALSE(fs::exists(home / "elsewhere" / "backups"));

  write_file(drive() / "a-file", "x");
  EXPECT_EQ(refusal([&] { configure(true, drive() / "a-file" / "sub"); }),
            fmt::format("creating {}: Not a directory", (drive() / "a-file" / "sub").string()));
}

TEST_F(AutoBackupDrive, StoresTheBindingAndClampedSettings) {
  plug(drive());
  EXPECT_EQ(refusal([&] { configure(true, std::nullopt); }),
            "choose a drive folder before turning automatic backup on");
  EXPECT_EQ(refusal([&] { configure(false, std::nullopt); }), "(accepted)");

  write_file(data / kAutoBackupSignatureFile, "1:2|-");
  AutoBackupStatus s = configure(true, drive() / "" / "." / "", true, 1000, 0);
  EXPECT_EQ(s.volume_uuid, kDriveUuid);
  EXPECT_EQ(s.volume_label, "DRIVE");
  EXPECT_EQ(s.rel_dir, std::nullopt) << "the drive's root";
  EXPECT_EQ(row("auto_backup_rel_dir"), "");
  EXPECT_EQ(s.dest_dir, drive().string());
  EXPECT_TRUE(s.drive_online);
  EXPECT_FALSE(fs::exists(data / kAutoBackupSignatureFile)) << "a new binding backs up in full";
  EXPECT_FALSE(row("auto_backup_last_db_sig"));

  struct Clamp {
    std::int64_t interval, keep;
    string stored_interval, stored_keep;
  };
  const std::vector<Clamp> clamps = {
      {1000, 0, "720", "1"}, {-5, 99, "0", "50"}, {168, 3, "168", "3"}};
  for (const Clamp& c : clamps) {
    s = configure(true, std::nullopt, false, c.interval, c.keep);
    EXPECT_EQ(row("auto_backup_interval_hours"), c.stored_interval);
    EXPECT_EQ(row("auto_backup_keep"), c.stored_keep);
    EXPECT_EQ(s.volume_uuid, kDriveUuid) << "null keeps the binding";
  }
  EXPECT_EQ(row("auto_backup_enabled"), "1");
  EXPECT_EQ(row("auto_backup_include_previews"), "0");

  s = configure(false, drive() / "nested" / "backups");
  EXPECT_EQ(s.rel_dir, "nested/backups");
  EXPECT_TRUE(fs::is_directory(drive() / "nested" / "backups"));
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.volume_uuid, kDriveUuid) << "turning off keeps the binding";
}

TEST_F(AutoBackupDrive, AnUnchangedDatabaseIsSkippedUntilForced) {
  bind_drive();
  const fs::path dest = drive() / "backups";
  const AutoBackupOutcome first = run(false);
  ASSERT_TRUE(first.ran);
  EXPECT_EQ(first.skipped, std::nullopt);
  EXPECT_TRUE(db::backup_folder_complete(first.ran->dir));
  // The database's size in the form a small one still reads by (never "0 MB").
  EXPECT_EQ(row("auto_backup_last_result"),
            fmt::format("Backed up — {} database, 0 headshot files",
                        db::format_backup_size(first.ran->db_bytes)));
  EXPECT_NE(row("auto_backup_last_result").value_or("").find(" KB database"), string::npos);

  // Twice: the check's own writes must not count as a change.
  for (int i = 0; i < 2; ++i) {
    const AutoBackupOutcome again = run(false);
    EXPECT_EQ(again.skipped, "unchanged") << i;
    EXPECT_FALSE(again.ran);
    EXPECT_EQ(row("auto_backup_last_result"), "Nothing changed — skipped");
  }
  EXPECT_EQ(list_backup_folders(dest).size(), 1u);

  // Nor does closing the database at shut-down and opening it at the next start.
  h.app.db.reset();
  h.app.db = db::DbPool::open(data / "lumora-local.db");
  EXPECT_EQ(run(false).skipped, "unchanged");

  // One stamp per second: the next backup needs a folder name of its own.
  fs::rename(first.ran->dir, dest / "Lumora-Backup-20200101-000000");
  const AutoBackupOutcome forced = run(true);
  ASSERT_TRUE(forced.ran);
  EXPECT_EQ(list_backup_folders(dest).size(), 2u);
  EXPECT_EQ(run(false).skipped, "unchanged");

  // A change of the user's own is backed up.
  fs::rename(forced.ran->dir, dest / "Lumora-Backup-20200102-000000");
  set_row("some_setting", "changed");
  EXPECT_TRUE(run(false).ran);
}

TEST_F(AutoBackupDrive, WithPreviewsAnUnchangedDatabaseSyncsTheMirrorAlone) {
  write_files(store(), 2, 10, "p");
  bind_drive(true);
  const fs::path dest = drive() / "backups";
  const AutoBackupOutcome first = run(false);
  ASSERT_TRUE(first.ran);
  EXPECT_EQ(row("auto_backup_last_result"),
            fmt::format("Backed up — {} database, 0 headshot files, previews 2 added / 0 removed",
                        db::format_backup_size(first.ran->db_bytes)));

  write_files(store() / "new", 1, 10, "q");
  const AutoBackupOutcome synced = run(false, kNow);
  ASSERT_TRUE(synced.ran);
  EXPECT_EQ(synced.ran->dir, (dest / "Lumora-Previews").string());
  EXPECT_EQ(synced.ran->db_file, "");
  EXPECT_EQ(synced.ran->db_bytes, 0u);
  EXPECT_EQ(synced.ran->preview_files, 1u);
  EXPECT_EQ(synced.ran->preview_skipped, 2u);
  EXPECT_EQ(synced.pruned, 0u);
  EXPECT_EQ(row("auto_backup_last_result"), "Previews synced — 1 added, 0 removed");
  EXPECT_EQ(row("auto_backup_last_at"), "2026-06-01T12:00:00+00:00");
  EXPECT_EQ(list_backup_folders(dest).size(), 1u);
  EXPECT_EQ(run(false).skipped, "unchanged");

  // The store on a drive that is unplugged now.
  set_row(string(db::kDerivativeStoreSetting), (media / "STORE" / "previews").string());
  seal_signature();
  for (int i = 0; i < 2; ++i) {
    const AutoBackupOutcome o = run(false, kNow + std::chrono::hours(i));
    EXPECT_EQ(o.skipped, "preview store not reachable") << i;
    EXPECT_EQ(row("auto_backup_last_result"), "Preview store not reachable — skipped");
    EXPECT_EQ(row("auto_backup_last_at"), auto_backup_time_text(kNow + std::chrono::hours(i)));
  }
}

TEST_F(AutoBackupDrive, RotationKeepsTheNewestCompleteBackups) {
  bind_drive(false, 3);
  const fs::path dest = drive() / "backups";
  for (int day = 1; day <= 5; ++day)
    fake_backup(dest, fmt::format("2020010{}-000000", day), true);
  const AutoBackupOutcome o = run(false);
  ASSERT_TRUE(o.ran);
  EXPECT_EQ(o.pruned, 3u);
  const std::vector<fs::path> left = list_backup_folders(dest);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].filename(), "Lumora-Backup-20200104-000000");
  EXPECT_EQ(left[1].filename(), "Lumora-Backup-20200105-000000");
  EXPECT_EQ(left[2], fs::path(o.ran->dir));
}

// Folders named while the clock ran ahead sort after every backup made since:
// the one the run has just written must survive its own rotation all the same.
TEST_F(AutoBackupDrive, RotationNeverRemovesTheBackupItHasJustWritten) {
  struct Case {
    std::int64_t keep;
    int ahead; // complete backups stamped in a year the clock ran ahead to
    std::uint64_t pruned;
  };
  const std::vector<Case> cases = {{3, 3, 1}, {3, 5, 3}, {1, 1, 1}, {5, 2, 0}};
  for (const Case& c : cases) {
    bind_drive(false, c.keep);
    const fs::path dest = drive() / "backups";
    fs::remove_all(dest);
    for (int day = 1; day <= c.ahead; ++day)
      fake_backup(dest, fmt::format("2099010{}-000000", day), true);
    const AutoBackupOutcome o = run(true);
    ASSERT_TRUE(o.ran) << c.keep << "/" << c.ahead;
    EXPECT_TRUE(db::backup_folder_complete(o.ran->dir)) << c.keep << "/" << c.ahead;
    EXPECT_EQ(o.pruned, c.pruned) << c.keep << "/" << c.ahead;
    const std::vector<fs::path> left = list_backup_folders(dest);
    EXPECT_EQ(left.size(), static_cast<std::size_t>(std::min<std::int64_t>(c.keep, c.ahead + 1)))
        << c.keep << "/" << c.ahead;
    if (c.ahead >= c.keep && c.keep > 1) { // the newest of those ahead stay beside it
      EXPECT_EQ(left.back().filename(), fmt::format("Lumora-Backup-2099010{}-000000", c.ahead));
    }
  }
}

TEST_F(AutoBackupDrive, RotationRemovesOnlyBackupFoldersAndAbandonedOnes) {
  const fs::path dest = home / "dest";
  const auto age = [](const fs::path& p, std::chrono::minutes ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
  };
  age(fake_backup(dest, "20200101-000000", false), 120min);
  age(fake_backup(dest, "20200102-000000", false), 30min);
  fake_backup(dest, "20200103-000000", true);
  fake_backup(dest, "20200104-000000", true);
  fs::create_directories(dest / "Lumora-Previews");
  fs::create_directories(dest / "Other");
  write_file(dest / "Lumora-Backup-20190101-000000.txt", "a file, not a folder");
  fs::create_symlink(fake_backup(home / "elsewhere", "20190101-000000", true),
                     dest / "Lumora-Backup-20190102-000000");

  EXPECT_EQ(list_backup_folders(dest).size(), 5u) << "the link to a folder is one";
  EXPECT_EQ(prune_auto_backups(dest, 0), 3u) << "keep 0 keeps one";
  std::vector<string> left;
  for (const auto& e : fs::directory_iterator(dest))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<string>{
                      "Lumora-Backup-20190101-000000.txt", "Lumora-Backup-20200102-000000",
                      "Lumora-Backup-20200104-000000", "Lumora-Previews", "Other"}));
  EXPECT_TRUE(db::backup_folder_complete(home / "elsewhere" / "Lumora-Backup-20190101-000000"))
      << "a link is removed, never what it leads to";
  EXPECT_TRUE(list_backup_folders(home / "missing").empty());
}

TEST_F(AutoBackupDrive, ACancelledBackupSkipsRotationAndSaysSo) {
  write_files(store(), 3, 10, "p");
  bind_drive(true, 3);
  const fs::path dest = drive() / "backups";
  for (int day = 1; day <= 5; ++day)
    fake_backup(dest, fmt::format("2020010{}-000000", day), true);
  catalog::catalog_cancel.store(true); // as the tasks tray's cancel sets it
  const AutoBackupOutcome o = run(false);
  ASSERT_TRUE(o.ran);
  EXPECT_TRUE(o.ran->cancelled);
  EXPECT_EQ(o.pruned, 0u);
  EXPECT_EQ(list_backup_folders(dest).size(), 6u);
  const string text = row("auto_backup_last_result").value_or("");
  EXPECT_TRUE(text.ends_with(" (previews cancelled partway)")) << text;
  // The signature is stored all the same: the next run only completes the mirror.
  catalog::catalog_cancel.store(false);
  const AutoBackupOutcome next = run(false);
  ASSERT_TRUE(next.ran);
  EXPECT_EQ(next.ran->db_file, "");
  EXPECT_EQ(next.ran->preview_files, 3u);
}

TEST_F(AutoBackupDrive, ADriveThatGoesMidRunFailsTheRunAndKeepsTheEarlierBackups) {
  write_files(data / "thumbnails", 3, 10, "t");
  bind_drive(false, 1);
  const fs::path dest = drive() / "backups";
  fake_backup(dest, "20200101-000000", true);
  fake_backup(dest, "20200102-000000", true);
  set_row("auto_backup_last_at", "2020-01-02T00:00:00+00:00");
  write_file(data / kAutoBackupSignatureFile, "older");
  // The folder being written goes from under the writer once it has begun.
  h.sink->set_hook([&](std::string_view name, const json&) {
    if (name != catalog::kCatalogProgressEvent) return;
    for (const fs::directory_entry& e : fs::directory_iterator(dest))
      if (db::backup_working_name(e.path().filename().string()) && e.is_directory()) {
        fs::remove_all(e.path());
        write_file(e.path(), "");
      }
  });
  const string error = refusal([&] { run(false); });
  EXPECT_NE(error, "(accepted)");
  EXPECT_EQ(row("auto_backup_last_result"), "Failed — " + error);
  EXPECT_EQ(row("auto_backup_last_at"), "2020-01-02T00:00:00+00:00");
  EXPECT_EQ(stored_database_signature(data), "older");
  EXPECT_EQ(list_backup_folders(dest).size(), 2u);
}

// What changes while a run is starting (here: while it asks the bound drive
// for its identity) is backed up by that run, and never sealed as unchanged
// for a drive the run did not write to.
TEST_F(AutoBackupDrive, AChangeWhileARunStartsIsNeverSealedAsUnchanged) {
  const fs::path other = media / "OTHER";
  struct Case {
    string name;
    std::function<void()> meanwhile;
    fs::path first_dest;     // where the run that met the change wrote
    fs::path next_dest;      // where the run after it goes
    bool first_ran;
    std::optional<bool> next_ran; // none: either is sound
  };
  const std::vector<Case> cases = {
      {"a new binding", [&] { configure(true, other / "backups", false, 0); },
       drive() / "backups", other / "backups", true, true},
      {"a row of the catalog", [&] { set_row("some_setting", "changed while starting"); },
       drive() / "backups", drive() / "backups", true, std::nullopt},
  };
  std::uint32_t mount_id = 30;
  for (const Case& c : cases) {
    bind_drive();
    fs::remove_all(drive() / "backups");
    const AutoBackupOutcome sealed = run(false);
    ASSERT_TRUE(sealed.ran) << c.name;
    // One stamp per second: the next backup needs a folder name of its own.
    fs::rename(sealed.ran->dir, drive() / "backups" / "Lumora-Backup-20200101-000000");
    fs::remove(home / "by-uuid" / kDriveUuid); // the bound drive answers through the probe alone
    bool met = false;
    volumes.reset();
    volumes.emplace(
        platform::ScopedVolumeOverride::Facts{
            platform::parse_mountinfo(fmt::format(
                "21 1 8:1 / / rw - ext4 {0}/sda1 rw\n"
                "{3} 21 8:17 / {1} rw - exfat {0}/sdb1 rw\n"
                "{4} 21 8:33 / {2} rw - exfat {0}/sdc1 rw\n",
                (home / "dev").string(), drive().string(), other.string(), mount_id,
                mount_id + 1)),
            {media}, home / "by-uuid", false},
        platform::ScopedVolumeOverride::Probes{[&](const platform::MountEntry& m) {
          if (!m.source.ends_with("sdb1")) return std::optional<string>();
          if (!std::exchange(met, true)) c.meanwhile();
          return std::optional<string>(kDriveUuid);
        }, {}});
    mount_id += 2;
    fs::create_directories(other);
    const AutoBackupOutcome first = run(false);
    ASSERT_TRUE(met) << c.name;
    EXPECT_EQ(first.dest_dir, c.first_dest.string()) << c.name;
    EXPECT_EQ(first.ran.has_value(), c.first_ran) << c.name << ": " << first.skipped.value_or("");
    if (first.ran)
      fs::rename(first.ran->dir, c.first_dest / "Lumora-Backup-20200102-000000");
    const AutoBackupOutcome next = run(false);
    EXPECT_EQ(next.dest_dir, c.next_dest.string()) << c.name;
    if (c.next_ran) {
      EXPECT_EQ(next.ran.has_value(), *c.next_ran) << c.name << ": " << next.skipped.value_or("");
    }
    fs::create_symlink(home / "dev" / "sdb1", home / "by-uuid" / kDriveUuid);
  }
}

// Another writer's change that lands while the outcome is being recorded is
// in no backup: it must not be folded into the signature the next run trusts.
TEST_F(AutoBackupDrive, AChangeWhileTheOutcomeIsRecordedIsNotSealedAsUnchanged) {
  db::DbPool& pool = *h.app.db;
  set_row("some_setting", "before");
  pool.with_writer([](db::Connection& c) { c.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"); });
  const string seen = database_signature(data);

  std::promise<void> held, waiting;
  std::thread other([&] {
    pool.with_writer([&](db::Connection& c) {
      held.set_value();
      waiting.get_future().wait();
      db::settings_set_value(c, "some_setting", string("changed meanwhile"));
    });
  });
  held.get_future().wait();
  bool told = false;
  pool.set_writer_wait_hook([&] {
    if (!std::exchange(told, true)) waiting.set_value();
  });
  record_auto_backup_outcome(pool, data, kNow, "Backed up — 0 MB database, 0 headshot files", seen);
  other.join();
  pool.set_writer_wait_hook(nullptr);

  EXPECT_EQ(row("some_setting"), "changed meanwhile");
  EXPECT_EQ(row("auto_backup_last_at"), "2026-06-01T12:00:00+00:00");
  EXPECT_EQ(stored_database_signature(data), std::nullopt);
}

TEST(AutoBackupTime, WritesUtcWithAFractionOnlyWhenThereIsOne) {
  const Clock::time_point base = *parse_rfc3339("2026-06-01T12:00:00Z");
  struct Case {
    std::chrono::nanoseconds plus;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0ns, "2026-06-01T12:00:00+00:00"},
      {120ms, "2026-06-01T12:00:00.120+00:00"},
      {250us, "2026-06-01T12:00:00.000250+00:00"},
      {1500ns, "2026-06-01T12:00:00.000001500+00:00"},
  };
  for (const Case& c : cases) {
    const Clock::time_point at = base + std::chrono::duration_cast<Clock::duration>(c.plus);
    EXPECT_EQ(auto_backup_time_text(at), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), at) << c.text;
  }
  for (const char* bad : {"", "2026-06-01", "2026-06-01T12:00:00", "2026-06-01T24:00:00Z",
                          "2026-13-01T12:00:00Z", "2026-06-01T12:00:00.Z",
                          "2026-06-01T12:00:00+0000", "2026-06-01T12:00:00Z ", "x2026-06-01"})
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
}

TEST(AutoBackupSignature, IsSizeAndWholeSecondsOfBothFiles) {
  lumora::testing::TempDir dir;
  const auto set_mtime = [](const fs::path& p, std::int64_t secs, long nanos) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  EXPECT_EQ(database_signature(dir.path()), "-|-");
  write_file(dir / "lumora-local.db", "12345");
  set_mtime(dir / "lumora-local.db", 1'700'000'000, 999'999'999);
  EXPECT_EQ(database_signature(dir.path()), "5:1700000000|-");
  write_file(dir / "lumora-local.db-wal", "");
  set_mtime(dir / "lumora-local.db-wal", -5, 0);
  EXPECT_EQ(database_signature(dir.path()), "5:1700000000|0:0");
  fs::create_symlink(dir / "lumora-local.db", dir / "link");
  EXPECT_EQ(file_signature(dir / "link"), "5:1700000000") << "links are followed";
}

// A bound-folder row that cannot be read is no folder: the run stops with the
// read's error, and neither writes nor rotates at the drive's root.
TEST_F(AutoBackupDrive, AnUnreadableFolderRowStopsTheRunBeforeTheDrivesRoot) {
  bind_drive(false, 1);
  fake_backup(drive(), "20200101-000000", true);
  fake_backup(drive(), "20200102-000000", true);
  // A value of the wrong storage class makes the row's read fail.
  h.app.db->with_writer([](db::Connection& c) {
    c.exec_script("UPDATE settings SET value = X'2F' WHERE key = 'auto_backup_rel_dir'");
  });
  const string error = refusal([&] { run(true); });
  EXPECT_TRUE(error.starts_with("reading auto_backup_rel_dir: ")) << error;
  EXPECT_EQ(list_backup_folders(drive()).size(), 2u);
  EXPECT_FALSE(fs::exists(drive() / "backups" / "Lumora-Previews"));
  for (const fs::path& f : list_backup_folders(drive()))
    EXPECT_TRUE(db::backup_folder_complete(f)) << f;
  // The status shows no drive rather than the root.
  EXPECT_FALSE(auto_backup_snapshot(*h.app.db).drive_online);
}

// A run whose headshot listing had holes records that its backup is
// incomplete, and names the holes.
TEST_F(AutoBackupDrive, ARunWithUnreadableHeadshotsSaysItIsIncomplete) {
  write_files(data / "thumbnails", 9, 10, "t");
  bind_drive(false, 5);
  struct ResetFault {
    ~ResetFault() { db::set_backup_list_fault(nullptr); }
  } reset;
  db::set_backup_list_fault([&](const fs::path& f) { return f == data / "thumbnails" / "03"; });
  const AutoBackupOutcome o = run(true);
  ASSERT_TRUE(o.ran);
  EXPECT_EQ(o.ran->missing, std::vector<string>{"thumbnails/03"});
  EXPECT_EQ(row("auto_backup_last_result"),
            fmt::format("Backed up — {} database, 8 headshot files — incomplete, couldn't read "
                        "thumbnails/03",
                        db::format_backup_size(o.ran->db_bytes)));
}

// What binding refused is refused again at run time: since binding, the
// folder may have become a link off the drive or had another drive mounted
// inside it.
TEST_F(AutoBackupDrive, ARunChecksTheBoundFolderIsStillOnTheDrive) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> change;
    fs::path written_to; // where the backup would land without the check
  };
  const fs::path elsewhere = home / "elsewhere";
  const fs::path inner = drive() / "backups";
  const std::vector<Case> cases = {
      {"a link off the drive",
       [&](const fs::path& folder) {
         fs::remove_all(folder);
         fs::create_directories(elsewhere);
         fs::create_symlink(elsewhere, folder);
       },
       elsewhere},
      {"a drive mounted inside it",
       [&](const fs::path& folder) {
         mount({{drive(), "sdb1", 24}, {folder, "sdc1", 25}});
       },
       inner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive());
    fs::remove_all(elsewhere);
    bind_drive(false, 5);
    c.change(drive() / "backups");
    const string error = refusal([&] { run(true); });
    EXPECT_EQ(error, fmt::format("the backup folder {} no longer lies on the bound drive (a link "
                                 "or a mount inside it leads elsewhere) — choose the drive "
                                 "folder again",
                                 (drive() / "backups").string()));
    EXPECT_EQ(row("auto_backup_last_result"), "Failed — " + error);
    EXPECT_TRUE(list_backup_folders(c.written_to).empty());
  }
  // Put back as bound, the folder is backed up to again.
  fs::remove_all(drive());
  bind_drive(false, 5);
  EXPECT_TRUE(run(true).ran);
}

// A preview store on a drive of its own, mounted outside the removable
// folders: once that drive is gone, the folder it leaves, or another drive
// mounted in its place, lists as an empty store, and a mirror synced against
// it would be emptied.
TEST_F(AutoBackupDrive, AStoreOffItsOwnDriveRemovesNothingFromTheMirror) {
  write_file(home / "dev" / "sdd1", "");
  fs::create_symlink(home / "dev" / "sdd1", home / "by-uuid" / "CCCC-3333");
  const fs::path point = home / "srv" / "previews";
  const fs::path moved = point / "store";
  auto mounted = [&](std::optional<string> device) {
    std::vector<Mount> mounts{{drive(), "sdb1", 24}};
    if (device) mounts.push_back({point, *device, 30});
    mount(mounts);
  };
  mounted("sdc1");
  bind_drive(true, 5);
  mounted("sdc1");
  set_row(string(db::kDerivativeStoreSetting), moved.string());
  const auto identity = catalog::catalog_drive_identity(moved);
  ASSERT_EQ(identity, "BBBB-2222");
  set_row(string(db::kPreviewStoreDriveSetting),
          db::preview_store_drive_record(moved.string(), *identity));
  write_files(moved, 6, 10, "p");
  const fs::path mirror = drive() / "backups" / "Lumora-Previews";
  // Each backup dated apart, as runs in one second would share a name.
  int runs = 0;
  auto backed_up = [&] {
    AutoBackupOutcome o = run(true);
    if (o.ran)
      fs::rename(o.ran->dir,
                 drive() / "backups" / fmt::format("Lumora-Backup-2020010{}-000000", ++runs));
    return o;
  };
  ASSERT_EQ(backed_up().ran->preview_files, 6u);

  // On its own drive, a preview gone from the store goes from the mirror.
  fs::remove(moved / "00" / "p-0.jpg");
  EXPECT_EQ(backed_up().ran->preview_removed, 1u);
  ASSERT_EQ(relative_files(mirror).size(), 5u);

  struct Case {
    const char* name;
    std::optional<string> device; // what is mounted at the store's mount point
  };
  for (const Case& c : {Case{"the drive gone", std::nullopt}, Case{"another drive", "sdd1"}}) {
    SCOPED_TRACE(c.name);
    for (const string& rel : relative_files(moved))
      fs::remove(moved / rel);
    mounted(c.device);
    const AutoBackupOutcome o = backed_up();
    ASSERT_TRUE(o.ran);
    EXPECT_EQ(o.ran->preview_removed, 0u);
    EXPECT_EQ(relative_files(mirror).size(), 5u);
  }
  // A record made for another folder vouches for nothing either.
  mounted("sdc1");
  set_row(string(db::kPreviewStoreDriveSetting),
          db::preview_store_drive_record((point / "old").string(), *identity));
  EXPECT_EQ(backed_up().ran->preview_removed, 0u);
  EXPECT_EQ(relative_files(mirror).size(), 5u);
}

} // namespace
} // namespace lumora::backup_testing
