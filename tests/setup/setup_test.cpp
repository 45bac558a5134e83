/*
 * Tests the start-up path by running it on temporary data folders and comparing file names,
 * database rows, log lines and recorded steps. The staged-restore tests call apply_staged_restore,
 * which swaps a staged set in and leaves a restore-swap.json record, and then
 * settle_staged_restore, which ends the swap. The detector tests run reconcile_detector_settings
 * on a real database. The SetupSequence tests go through setup_app with hooks that note their
 * names from several threads, so they stop the task pool before reading final results. The last
 * tests cover password flags after a restore and the order in which AppState shuts down.
 */
#include "lib/setup.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/delivery.hpp"
#include "db/migrations.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "log_capture.hpp"
#include "processing/core_setup.hpp"
#include "scoped_env.hpp"
#include "secrets/secrets.hpp"
#include "secrets/store.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::FakeKeyring;
using lumora::testing::LogCapture;
using lumora::testing::read_file;
using lumora::testing::TempDir;
using lumora::testing::TempHome;
using lumora::testing::write_file;

// The number handed to apply_staged_restore, which ends the names of whatever it sets aside.
// kAside and the literal "thumbnails.pre-restore-..." names below repeat its digits, so they have
// to change together.
constexpr std::int64_t kSecs = 1773480413;
const std::string kAside = "lumora-local.db.pre-restore-1773480413";

// Lists one level only and returns a set, because directory_iterator gives no fixed order.
// Comparing the whole set also catches files that should have been removed, not just those that
// should exist.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// A database left as a crash leaves it: rows still only in its -wal file.
void make_db_with_unsaved_wal(const fs::path& where, const std::string& row) {
  // The database is built in a folder of its own, so the destination receives just the copied
  // files and never has a live connection on it.
  TempDir scratch;
  const fs::path live = scratch / "live.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
  // With automatic checkpoints off, SQLite leaves the inserted row in the -wal file instead of
  // moving it into the main file. The row text is pasted into the SQL as it is, so it must not
  // contain a quote.
  std::string sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                    "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('" +
                    row + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // If the -wal were empty, the tests built on this helper would pass without showing that the
  // journal travels with its database.
  ASSERT_GT(fs::file_size(scratch / "live.db-wal"), 0u);
  // Copy while the connection is still open, as if the process had died here.
  fs::copy_file(live, where);
  // SQLite finds a journal by adding a suffix to the database's own file name, so the copies must
  // be called after the destination and not after live.db.
  fs::copy_file(scratch / "live.db-wal", fs::path(where.string() + "-wal"));
  fs::copy_file(scratch / "live.db-shm", fs::path(where.string() + "-shm"));
  // Closing the last connection checkpoints the -wal and deletes it, which is why the close comes
  // after the three copies.
  sqlite3_close(db);
}

// Opens read-only so that looking at a database does not fold its -wal into it. expect_whole_swap
// relies on this: it reads the set-aside copy first and afterwards still expects its -wal and -shm
// in the folder.
std::string only_row(const fs::path& path) {
  auto c = db::Connection::open(path, db::Connection::Mode::ReadOnly);
  return db::query_scalar<std::string>(c, "SELECT v FROM t");
}

// A staged database as a staging leaves it: our tables, a schema version,
// and the one row only_row reads.
void make_staged_db(const fs::path& where, const std::string& row, int version = 1) {
  auto c = db::Connection::open(where, db::Connection::Mode::ReadWrite);
  c.exec_script(fmt::format("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
                            "CREATE TABLE subjects (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('{}');"
                            "PRAGMA user_version = {};",
                            row, version));
}

// The overload with an error_code reports failure by value instead of throwing, which is the form
// apply_staged_restore takes for its rename hook. The failing hooks below refuse one chosen move
// and hand the others to this function.
std::error_code plain_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// The staged database is what triggers a swap; staged folders alone do not. They are left in place
// here because there is no restore-staging.db either, the file whose presence in the next test
// gets the same folder removed.
TEST(StagedRestore, NothingPendingChangesNothingEvenWithStagedFolders) {
  TempDir d;
  write_file(d / "lumora-local.db", "current");
  fs::create_directory(d / "restore-pending-thumbnails");
  EXPECT_FALSE(apply_staged_restore(d.path(), kSecs).swapped);
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "restore-pending-thumbnails"}));
}

// The app killed while a staging copied: its working database and the part-filled
// folders go at the next start; the current data and everything else stay.
TEST(StagedRestore, WhatAStagingCutShortLeftIsRemovedAtTheNextStart) {
  TempDir d;
  write_file(d / "lumora-local.db", "current");
  write_file(d / "restore-staging.db", "half");
  write_file(d / "restore-staging.db-journal", "j");
  fs::create_directory(d / "restore-pending-thumbnails");
  write_file(d / "restore-pending-thumbnails" / "t.jpg", "t");
  fs::create_directory(d / "thumbnails");
  write_file(d / "thumbnails" / "live.jpg", "l");
  apply_staged_restore(d.path(), kSecs);
  EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"lumora-local.db", "thumbnails"}));
  EXPECT_EQ(read_file(d / "lumora-local.db"), "current");
  EXPECT_EQ(read_file(d / "thumbnails" / "live.jpg"), "l");
}

// With no current database there is nothing to move, yet the log line still names the path a
// previous one would have taken. The restore-swap.json record stays in the folder after the swap
// and goes when settle_staged_restore runs.
TEST(StagedRestore, PendingWithoutCurrentIsSwappedInAndNamesTheSetAsidePath) {
  TempDir d;
  make_staged_db(d / "restore-pending.db", "restored");
  fs::create_directory(d / "restore-pending-ref_thumbs");
  write_file(d / "restore-pending-ref_thumbs" / "r.jpg", "r");
  LogCapture log;
  EXPECT_TRUE(apply_staged_restore(d.path(), kSecs).swapped);
  EXPECT_EQ(only_row(d / "lumora-local.db"), "restored");
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "ref_thumbs", "restore-swap.json"}));
  EXPECT_TRUE(log.contains("restore: swapped in staged backup db (previous db at " +
                           (d / kAside).string() + ")"))
      << log.text();
  EXPECT_TRUE(log.contains("restore: swapped in ref_thumbs"));
  settle_staged_restore(d.path());
  EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"lumora-local.db", "ref_thumbs"}));
}

// The row "before restore" exists only in the -wal file, so reading it back through the set-aside
// name shows that -wal and -shm were renamed to match. Had the -wal stayed behind, it would sit
// beside the restored file under the name SQLite looks for.
TEST(StagedRestore, WalContentsOfTheCurrentDatabaseSurviveTheSwap) {
  TempDir d;
  make_db_with_unsaved_wal(d / "lumora-local.db", "before restore");
  // The staged copy as a restore writes it: complete in its one file.
  make_staged_db(d / "restore-pending.db", "restored");
  fs::create_directory(d / "thumbnails");
  fs::create_directory(d / "restore-pending-thumbnails");

  apply_staged_restore(d.path(), kSecs);
  settle_staged_restore(d.path());
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", kAside, kAside + "-wal", kAside + "-shm",
                                   "thumbnails", "thumbnails.pre-restore-1773480413"}));
  EXPECT_EQ(only_row(d / kAside), "before restore");
  EXPECT_EQ(only_row(d / "lumora-local.db"), "restored");
}

// A rollback journal left by a crash belongs to the current database as its
// -wal would: replayed onto the restored file it would tear it.
TEST(StagedRestore, AJournalGoesAsideWithTheDatabase) {
  TempDir d;
  write_file(d / "lumora-local.db", "current");
  write_file(d / "lumora-local.db-journal", "journal of current");
  make_staged_db(d / "restore-pending.db", "restored");
  apply_staged_restore(d.path(), kSecs);
  settle_staged_restore(d.path());
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", kAside, kAside + "-journal"}));
  EXPECT_EQ(read_file(d / (kAside + "-journal")), "journal of current");
}

// Only a database of ours is swapped in; the current one stays where it is.
TEST(StagedRestore, AStagedFileThatIsNotOurDatabaseIsLeftStaged) {
  // The cases fail for different reasons. The 4096-byte text is long enough to hold an SQLite
  // header, so length alone cannot reject it, and SQLite itself accepts an empty file as an empty
  // database. The notes database has a non-zero version but not our tables, while the last case
  // has our tables but version 0, so both conditions are needed.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"one byte", [](const fs::path& p) { write_file(p, "x"); }},
      {"empty", [](const fs::path& p) { write_file(p, ""); }},
      {"text", [](const fs::path& p) { write_file(p, std::string(4096, 'a')); }},
      {"another program's database",
       [](const fs::path& p) {
         auto c = db::Connection::open(p, db::Connection::Mode::ReadWrite);
         c.exec_script("CREATE TABLE notes (v TEXT); PRAGMA user_version = 3;");
       }},
      {"ours without a schema version", [](const fs::path& p) { make_staged_db(p, "r", 0); }},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps a refused file from one case out of the next, since a refused
    // file stays staged.
    TempDir d;
    write_file(d / "lumora-local.db", "current");
    fs::create_directory(d / "thumbnails");
    fs::create_directory(d / "restore-pending-thumbnails");
    c.make(d / "restore-pending.db");
    LogCapture log;
    EXPECT_FALSE(apply_staged_restore(d.path(), kSecs).swapped) << c.what;
    EXPECT_EQ(names_in(d.path()),
              (std::set<std::string>{"lumora-local.db", "restore-pending.db", "thumbnails",
                                     "restore-pending-thumbnails"}))
        << c.what;
    EXPECT_EQ(read_file(d / "lumora-local.db"), "current") << c.what;
    // The reason after the colon differs from case to case, so only the fixed start of the line is
    // compared.
    EXPECT_TRUE(
        log.contains("restore: " + (d / "restore-pending.db").string() + " was not swapped in: "))
        << c.what << log.text();
  }
}

// Two restores applied in one second: the second set-aside copy takes a name
// of its own rather than replacing the first.
TEST(StagedRestore, ASecondSwapInTheSameSecondKeepsTheFirstSetAsideCopy) {
  TempDir d;
  write_file(d / "lumora-local.db", "first");
  fs::create_directory(d / "thumbnails");
  write_file(d / "thumbnails" / "a.jpg", "first");
  // First pass: "first" goes to the plain set-aside name and "second" becomes live. Second pass:
  // the plain name is taken, so "second" goes to the name ending in "-2" and "third" becomes live.
  // The thumbnails folder follows the same steps.
  for (const char* which : {"second", "third"}) {
    make_staged_db(d / "restore-pending.db", which);
    fs::create_directory(d / "restore-pending-thumbnails");
    write_file(d / "restore-pending-thumbnails" / "a.jpg", which);
    ASSERT_TRUE(apply_staged_restore(d.path(), kSecs).swapped);
    // Settling ends the first swap as a completed start would. Without it the restore-swap.json
    // record would remain, and the next call would meet it as a swap to finish.
    settle_staged_restore(d.path());
  }
  EXPECT_EQ(read_file(d / kAside), "first");
  EXPECT_EQ(only_row(d / (kAside + "-2")), "second");
  EXPECT_EQ(only_row(d / "lumora-local.db"), "third");
  EXPECT_EQ(read_file(d / "thumbnails.pre-restore-1773480413" / "a.jpg"), "first");
  EXPECT_EQ(read_file(d / "thumbnails.pre-restore-1773480413-2" / "a.jpg"), "second");
  EXPECT_EQ(read_file(d / "thumbnails" / "a.jpg"), "third");

  // A folder the user left under the plain name counts as taken too.
  TempDir e;
  write_file(e / "lumora-local.db", "current");
  fs::create_directories(e / "ref_thumbs.pre-restore-1773480413" / "kept");
  make_staged_db(e / "restore-pending.db", "restored");
  ASSERT_TRUE(apply_staged_restore(e.path(), kSecs).swapped);
  // Only the ref_thumbs name was taken, yet the database also gets "-2": one suffix is chosen for
  // the whole set, so the parts set aside together can be recognised by their names.
  EXPECT_EQ(read_file(e / (kAside + "-2")), "current");
  EXPECT_TRUE(fs::is_directory(e / "ref_thumbs.pre-restore-1773480413" / "kept"));
}

// The set-aside moves three files, and the second move is the one refused. The database has then
// already left its place and must be moved back, or the next open would find no catalog. Reading
// "current" at the end needs the -wal beside its database again, because the row lives there.
TEST(StagedRestore, FailedSetAsideKeepsBothFilesAndSwapsNothing) {
  TempDir d;
  make_db_with_unsaved_wal(d / "lumora-local.db", "current");
  make_staged_db(d / "restore-pending.db", "restored");
  fs::create_directory(d / "restore-pending-thumbnails");
  // Fail moving the journal, after the database itself was moved.
  auto rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    // The source name is compared, so this refuses the outward move alone. A move back starts from
    // a set-aside name and passes through.
    if (from.filename() == "lumora-local.db-wal") return std::make_error_code(std::errc::io_error);
    return plain_rename(from, to);
  };
  LogCapture log;
  EXPECT_FALSE(apply_staged_restore(d.path(), kSecs, rename).swapped);
  EXPECT_TRUE(log.contains("restore: could not set aside current db: ")) << log.text();
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "lumora-local.db-wal", "lumora-local.db-shm",
                                   "restore-pending.db", "restore-pending-thumbnails"}));
  EXPECT_EQ(only_row(d / "lumora-local.db"), "current");
}

// Here the set-aside has succeeded in full and the move of the staged database into place fails.
// All three files of the current database have to return to their names, and the staged set stays
// staged for a later start.
TEST(StagedRestore, FailedSwapPutsTheCurrentDatabaseBack) {
  TempDir d;
  make_db_with_unsaved_wal(d / "lumora-local.db", "current");
  make_staged_db(d / "restore-pending.db", "restored");
  fs::create_directory(d / "restore-pending-thumbnails");
  auto rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "restore-pending.db")
      return std::make_error_code(std::errc::no_space_on_device);
    return plain_rename(from, to);
  };
  LogCapture log;
  apply_staged_restore(d.path(), kSecs, rename);
  EXPECT_TRUE(log.contains("restore: swap failed: No space left on device")) << log.text();
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "lumora-local.db-wal", "lumora-local.db-shm",
                                   "restore-pending.db", "restore-pending-thumbnails"}));
  EXPECT_EQ(only_row(d / "lumora-local.db"), "current");
}

// The restored database never runs with the folders from before it, nor
// without folders: a folder that cannot be moved puts the whole set back.
TEST(StagedRestore, AFolderRenameFailurePutsTheWholeSetBack) {
  // The two names fail at different stages: "ref_thumbs" refuses setting the live folder aside,
  // the other refuses moving a staged folder into place. Both happen in a swap that also moves the
  // database, so undoing the folder in question is not enough.
  for (const char* failing : {"ref_thumbs", "restore-pending-catalog-derivatives"}) {
    TempDir d;
    write_file(d / "lumora-local.db", "current");
    make_staged_db(d / "restore-pending.db", "restored");
    for (const char* n : {"thumbnails", "ref_thumbs", "catalog-derivatives"}) {
      fs::create_directory(d / n);
      fs::create_directory(d / (std::string("restore-pending-") + n));
    }
    auto rename = [failing](const fs::path& from, const fs::path& to) -> std::error_code {
      // Only the source name is matched. In both cases the refused item never leaves its place, so
      // putting the rest back does not run into this refusal.
      if (from.filename() == failing) return std::make_error_code(std::errc::permission_denied);
      return plain_rename(from, to);
    };
    LogCapture log;
    EXPECT_FALSE(apply_staged_restore(d.path(), kSecs, rename).swapped);
    EXPECT_TRUE(log.contains(std::string(failing) == "ref_thumbs"
                                 ? "restore: could not set aside ref_thumbs: Permission denied"
                                 : "restore: catalog-derivatives swap failed: Permission denied"))
        << log.text();
    // The list has neither a set-aside name nor restore-swap.json: a swap that was undone also
    // clears its own record, without a call to settle_staged_restore.
    EXPECT_EQ(names_in(d.path()),
              (std::set<std::string>{"lumora-local.db", "restore-pending.db", "thumbnails",
                                     "ref_thumbs", "catalog-derivatives",
                                     "restore-pending-thumbnails", "restore-pending-ref_thumbs",
                                     "restore-pending-catalog-derivatives"}))
        << failing;
    EXPECT_EQ(read_file(d / "lumora-local.db"), "current");
  }
}

// A data folder about to be swapped: the current database with its journal,
// headshots in both folders, and a staged restore of all three folders.
void leave_current_and_staged(const fs::path& d) {
  make_db_with_unsaved_wal(d / "lumora-local.db", "current");
  for (const char* n : {"thumbnails", "ref_thumbs"}) {
    fs::create_directory(d / n);
    write_file(d / n / "old.jpg", "old");
  }
  make_staged_db(d / "restore-pending.db", "restored");
  for (const char* n : {"thumbnails", "ref_thumbs", "catalog-derivatives"}) {
    fs::create_directory(d / (std::string("restore-pending-") + n));
    write_file(d / (std::string("restore-pending-") + n) / "new.jpg", "new");
  }
}

// The data folder after the whole swap: the restored set live, the earlier
// one set aside under the first start's names.
void expect_whole_swap(const fs::path& d, const std::string& at) {
  EXPECT_EQ(only_row(d / "lumora-local.db"), "restored") << at;
  EXPECT_EQ(only_row(d / kAside), "current") << at;
  for (const char* n : {"thumbnails", "ref_thumbs", "catalog-derivatives"})
    EXPECT_EQ(names_in(d / n), std::set<std::string>{"new.jpg"}) << n << at;
  for (const char* n : {"thumbnails", "ref_thumbs"})
    EXPECT_EQ(names_in(d / (std::string(n) + ".pre-restore-1773480413")),
              std::set<std::string>{"old.jpg"})
        << n << at;
  // The exact listing comes last and shows that neither staged names nor the restore-swap.json
  // record are left once the swap has been settled.
  EXPECT_EQ(names_in(d),
            (std::set<std::string>{"lumora-local.db", kAside, kAside + "-wal", kAside + "-shm",
                                   "thumbnails", "thumbnails.pre-restore-1773480413", "ref_thumbs",
                                   "ref_thumbs.pre-restore-1773480413", "catalog-derivatives"}))
      << at;
}

// Runs a start's swap in a child that is killed before its rename number
// kill_at (0 first) and answers the child's wait status; a child that got
// past every rename ends with 0 before the database would open.
int swap_killed_before(const fs::path& d, int kill_at) {
  // A separate process is needed because SIGKILL cannot be caught: no destructor, flush or
  // clean-up runs in the child, so the folder stays just as the last finished rename left it.
  const pid_t child = ::fork();
  if (child == 0) {
    int renames = 0;
    apply_staged_restore(d, kSecs, [&](const fs::path& from, const fs::path& to) {
      // The count is compared before the rename is made, so kill_at = 0 dies with nothing moved
      // and kill_at = 5 dies after renames 0 to 4.
      if (renames++ == kill_at) ::kill(::getpid(), SIGKILL);
      return plain_rename(from, to);
    });
    ::_exit(0);
  }
  int status = -1;
  // A failed fork returns -1, and waitpid(-1) would wait for whatever child there is, so the test
  // for a negative value has to come first.
  if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child to kill";
  return status;
}

// Killed before each rename of the swap (and once after the last, before the
// database opened): the next start finishes the same set, under the names
// the killed start chose.
TEST(StagedRestore, KilledAtEachRenameTheNextStartFinishesTheWholeSet) {
  // The loop has no upper bound of its own. It raises kill_at until a child gets through all its
  // renames and exits normally, so new renames in the swap are covered without changing the loop.
  for (int kill_at = 0;; ++kill_at) {
    const std::string at = " (killed before rename " + std::to_string(kill_at) + ")";
    TempDir d;
    leave_current_and_staged(d.path());
    const int status = swap_killed_before(d.path(), kill_at);
    const bool killed = WIFSIGNALED(status);
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << at;
    // This holds for kill_at = 0 too, so the record is on disk before the first rename. That is
    // what lets the next start tell a half-done swap from an untouched folder.
    EXPECT_TRUE(fs::exists(d / "restore-swap.json")) << at;

    // The later number stands for a start a few seconds on. When the child got past the last
    // rename nothing is left to move, yet the call still answers swapped, because the swap has not
    // been settled.
    EXPECT_TRUE(apply_staged_restore(d.path(), kSecs + 7).swapped) << at;
    settle_staged_restore(d.path());
    expect_whole_swap(d.path(), at);
    if (!killed) {
      // Nine renames: the database with its -wal and -shm aside (3), the two live folders aside
      // (2), the staged database in (1) and the three staged folders in (3). They are numbered 0
      // to 8, so 9 is the first value at which the child survives.
      EXPECT_EQ(kill_at, 9) << "renames in the swap";
      break;
    }
  }
}

// A set the next start cannot finish goes back whole: the current data live,
// the staged restore staged again for the start after.
TEST(StagedRestore, ASwapThatCannotBeFinishedIsPutBackWhole) {
  TempDir d;
  leave_current_and_staged(d.path());
  ASSERT_TRUE(WIFSIGNALED(swap_killed_before(d.path(), 5))) << "after the first folder went aside";

  auto refuse = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "restore-pending-ref_thumbs")
      return std::make_error_code(std::errc::io_error);
    return plain_rename(from, to);
  };
  EXPECT_FALSE(apply_staged_restore(d.path(), kSecs + 7, refuse).swapped);
  EXPECT_EQ(only_row(d / "lumora-local.db"), "current");
  EXPECT_EQ(names_in(d / "thumbnails"), std::set<std::string>{"old.jpg"});
  EXPECT_EQ(names_in(d.path()),
            (std::set<std::string>{"lumora-local.db", "lumora-local.db-wal", "lumora-local.db-shm",
                                   "thumbnails", "ref_thumbs", "restore-pending.db",
                                   "restore-pending-thumbnails", "restore-pending-ref_thumbs",
                                   "restore-pending-catalog-derivatives"}));
}

// The pool is declared after dir, so it is opened inside an existing folder and closed before that
// folder is removed. A new database already holds 0.70 as detection_quality_threshold, which the
// failure test below relies on.
struct Reconcile {
  TempDir dir;
  std::unique_ptr<db::DbPool> pool = db::DbPool::open(dir / "lumora-local.db");
  void set(const char* k, std::optional<std::string> v) { db::settings_set_value(*pool, k, v); }
  std::optional<std::string> get(const char* k) { return db::settings_get_value(*pool, k); }
  // Counts the focus rows that still carry a face_mtime_ms. A reconcile that changes the
  // detector's scale brings this to 0, which is how rows are marked for a rescan.
  std::int64_t stamped() {
    return pool->with_writer([](db::Connection& c) {
      return db::query_scalar<std::int64_t>(
          c, "SELECT COUNT(*) FROM photo_focus WHERE face_mtime_ms IS NOT NULL");
    });
  }
};

TEST(DetectorReconcile, ShiftsTheThresholdOnlyWhenTheDetectorChanged) {
  // Moving to the own detector lowers the threshold by 0.20 with a floor of 0.50: 0.9 gives 0.70,
  // while 0.6 would give 0.40 and is held at 0.50. Moving away from it adds 0.20 with a cap of
  // 0.95. An absent applied value counts as scrfd, and stored names are compared without
  // surrounding spaces or line breaks. Where nothing changed, an absent value is left absent.
  struct Case {
    const char* loaded;
    std::optional<std::string> applied;
    std::optional<std::string> threshold;
    std::optional<std::string> threshold_after;
    std::optional<std::string> applied_after;
    bool clears_stamps;
  } cases[] = {
      // First start with the own detector: 0.70 -> 0.50.
      {"vyn_face_det_v1", std::nullopt, "0.70", "0.50", "vyn_face_det_v1", true},
      {"vyn_face_det_v1", std::string("scrfd"), "0.9", "0.70", "vyn_face_det_v1", true},
      {"vyn_face_det_v1", std::string("vyn_face_det_v1"), "0.50", "0.50", "vyn_face_det_v1", false},
      {"vyn_face_det_v1", std::string(" scrfd "), "junk", "0.50", "vyn_face_det_v1", true},
      {"vyn_face_det_v1", std::nullopt, "0.6", "0.50", "vyn_face_det_v1", true}, // floored
      // Back to scrfd: capped at 0.95, not 1.00.
      {"scrfd", std::string("vyn_face_det_v1"), "0.80", "0.95", "scrfd", true},
      {"scrfd", std::string(" vyn_face_det_v1\n"), "0.50", "0.70", "scrfd", true},
      {"scrfd", std::nullopt, "0.70", "0.70", std::nullopt, false},
      {"scrfd", std::string("scrfd"), "0.70", "0.70", std::string("scrfd"), false},
      // The default detector scores on SCRFD's scale, not the own detector's.
      {"blazeface_tiles_v1", std::nullopt, "0.70", "0.70", std::nullopt, false},
      {"blazeface_tiles_v1", std::string("vyn_face_det_v1"), "0.50", "0.70", "blazeface_tiles_v1",
       true},
      {"vyn_face_det_v1", std::string("blazeface_tiles_v1"), "0.70", "0.50", "vyn_face_det_v1",
       true},
  };
  for (const auto& c : cases) {
    Reconcile r;
    r.set("face_detector_applied", c.applied);
    r.set("detection_quality_threshold", c.threshold);
    // Three rows, one of them with no face_mtime_ms, so stamped() starts at 2. The log must report
    // 2 as well: the row that was already empty is not counted.
    r.pool->with_writer([](db::Connection& conn) {
      db::execute(conn, "INSERT INTO photo_focus (file_path, face_mtime_ms) VALUES ('/a.jpg', 5), "
                        "('/b.jpg', NULL), ('/c.jpg', 7)");
    });
    LogCapture log;
    reconcile_detector_settings(*r.pool, c.loaded);
    const std::string what = std::string(c.loaded) + " over " + c.applied.value_or("<none>");
    EXPECT_EQ(r.get("detection_quality_threshold"), c.threshold_after) << what;
    EXPECT_EQ(r.get("face_detector_applied"), c.applied_after) << what;
    EXPECT_EQ(r.stamped(), c.clears_stamps ? 0 : 2) << what;
    if (c.clears_stamps) {
      EXPECT_TRUE(log.contains("2 face focus score(s) marked for rescan")) << log.text();
    }
  }
}

// The first half starts from a new database, so the log shows the absent detector name read as
// scrfd. The second half drops photo_focus to make one part of the work fail. Threshold and
// applied name must then both stay as they were: a lowered threshold without the recorded name
// would be lowered again at the next start.
TEST(DetectorReconcile, LogLineAndRollbackOnFailure) {
  Reconcile r;
  LogCapture log;
  reconcile_detector_settings(*r.pool, "vyn_face_det_v1");
  EXPECT_TRUE(log.contains("lumora_local_lib::processing::detect") &&
              log.contains("face detector scrfd -> vyn_face_det_v1: detection_quality_threshold "
                           "0.70 -> 0.50, 0 face focus score(s) marked for rescan"))
      << log.text();

  Reconcile broken;
  broken.pool->with_writer([](db::Connection& c) { db::execute(c, "DROP TABLE photo_focus"); });
  reconcile_detector_settings(*broken.pool, "vyn_face_det_v1");
  EXPECT_EQ(broken.get("detection_quality_threshold"), "0.70");
  EXPECT_EQ(broken.get("face_detector_applied"), std::nullopt);
  EXPECT_TRUE(
      log.contains("reconciling settings for the face detector failed: no such table: photo_focus"))
      << log.text();
}

// A full start against a temporary home and a keyring stand-in.
struct Start {
  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  std::vector<std::string> steps;
  std::mutex steps_mutex;
  SetupHooks hooks;

  Start() {
    // The secrets store is reached through free functions and is shared by the whole process, so
    // it is reset before and after each Start. Otherwise a store opened by one test would still be
    // open in the next.
    secrets::testing::reset();
    hooks.keyring = keyring;
    hooks.vault_key_file = home / "config" / "com.lumora.local" / "secrets-vault-key";
    hooks.build_menu = [this] { note("menu"); };
    hooks.start_catalog_sync = [this](AppState&) { note("catalog_sync"); };
    hooks.load_local_engine = [this](AppState&) {
      note("engine");
      return LoadedEngine{testing::load_test_engine(), "vyn_face_det_v1", "CPU"};
    };
    // The delay is set to 0 so that the tasks run at once; left alone, team_sync would wait 90
    // seconds. The name is copied into the lambda and becomes the step that steps_seen reports.
    for (StartupTask* t : {&hooks.launch_sweep, &hooks.embedding_heal, &hooks.team_sync,
                           &hooks.backfill_ref_thumbs}) {
      t->first_delay = std::chrono::milliseconds(0);
      t->run = [this, name = std::string(t->name)](AppState&, std::stop_token) { note(name); };
    }
    hooks.launch_reclaim = [this](AppState&, std::stop_token) { note("reclaim"); };
  }
  ~Start() { secrets::testing::reset(); }
  // Tasks call this from pool threads while the test may be reading, so steps is touched only
  // under the mutex, and steps_seen hands out a copy.
  void note(const std::string& s) {
    std::lock_guard lock(steps_mutex);
    steps.push_back(s);
  }
  std::vector<std::string> steps_seen() {
    std::lock_guard lock(steps_mutex);
    return steps;
  }
  fs::path data() const { return home / "data" / "com.lumora.local"; }
  // Opens the database, which also creates it, and lets the pool go before returning. Tests rename
  // the file right afterwards or start the program on it, so no connection may be left open.
  void preset(const char* key, const std::string& value) {
    auto pool = db::DbPool::open(data() / "lumora-local.db");
    db::settings_set_value(*pool, key, value);
  }
  std::unique_ptr<AppState> run() { return setup_app(std::make_shared<NullEventSink>(), hooks); }
};

TEST(SetupSequence, RunsTheStepsInOrderAgainstARealDataFolder) {
  Start s;
  s.preset("catalog_sync_enabled", "true");
  // The staged restore carries the setting.
  fs::rename(s.data() / "lumora-local.db", s.data() / "restore-pending.db");
  write_file(s.data() / "lumora-local.db", "");
  LogCapture log;
  auto app = s.run();
  app->tasks.stop(); // let the start-up tasks finish

  // The phone server starts on the task pool once the secrets store is open,
  // so it may come before or after the engine.
  auto steps = s.steps_seen();
  ASSERT_GE(steps.size(), 1u);
  EXPECT_EQ(steps[0], "menu");
  // Steps after the menu run on the task pool in no fixed order, so they are compared as a set.
  // Only the menu has a guaranteed place.
  std::set<std::string> later(steps.begin() + 1, steps.end());
  EXPECT_EQ(later,
            (std::set<std::string>{"catalog_sync", "engine", "launch_sweep", "embedding_heal_task",
                                   "team_sync_task", "backfill_ref_thumbs", "reclaim"}));

  const std::string text = log.text();
  // Order is read from positions in the captured log: the swap comes before the database is
  // opened, the open before the engine is ready, and the engine before the detector settings are
  // reconciled, since that last step needs the loaded detector's name.
  auto at = [&](const std::string& s) { return text.find(s); };
  ASSERT_NE(at("restore: swapped in staged backup db"), std::string::npos) << text;
  EXPECT_LT(at("restore: swapped in staged backup db"), at("opening db at"));
  EXPECT_LT(at("opening db at"), at("local face engine ready — detector: vyn_face_det_v1"));
  EXPECT_LT(at("local face engine ready"), at("face detector scrfd -> vyn_face_det_v1"));

  // Secrets open and the saved-logins check ran.
  ASSERT_TRUE(secrets::is_open());
  auto marker = db::settings_get_value(*app->db, "vault_marker");
  ASSERT_TRUE(marker);
  // The marker kept in the database contains the one kept in the secrets store, which ties the two
  // together.
  EXPECT_NE(marker->find(*secrets::secret_get("vault/marker")), std::string::npos);
  EXPECT_NE(marker->find("\"phones\":true"), std::string::npos);
  EXPECT_TRUE(app->local_engine());
  EXPECT_EQ(app->engine_error, "");
  EXPECT_EQ(db::settings_get_value(*app->db, "detection_quality_threshold"), "0.50");
  EXPECT_TRUE(app->dir_watch);
}

// A send row as a run that was killed mid-send leaves it, beside a finished one.
void leave_sends(const fs::path& db_file) {
  auto pool = db::DbPool::open(db_file);
  auto w = pool->writer();
  db::execute(w.conn(), "INSERT INTO ftp_sends (destination_name, destination_host, file_count, "
                        "success_count, status) VALUES ('Agency', 'ftp.example', 3, 0, 'running'), "
                        "('Agency', 'ftp.example', 2, 2, 'success')");
}

TEST(SetupSequence, OnlyTheWindowFinishesSendsACrashLeftRunning) {
  Start s;
  leave_sends(s.data() / "lumora-local.db");
  // Each row is folded into one string of status, error, failure_count and whether finished_at is
  // set. "failed|interrupted|3|1" thus means that 3 files minus 0 sent were counted as failures
  // and an end time was written.
  const char* sql =
      "SELECT status || '|' || COALESCE(error, '-') || '|' || failure_count || '|' || "
      "(finished_at IS NOT NULL) FROM ftp_sends ORDER BY id";
  const auto rows = [&](AppState& app) {
    auto w = app.db->writer();
    return db::query_list(w.conn(), sql, {},
                          [](const db::Row& r) { return r.get<std::string>(0); });
  };
  {
    auto app = s.run(); // a window-less start
    app->tasks.stop();
    EXPECT_EQ(rows(*app), (std::vector<std::string>{"running|-|0|0", "success|-|0|0"}));
  }
  s.hooks.finish_interrupted_sends = true;
  auto app = s.run();
  app->tasks.stop();
  EXPECT_EQ(rows(*app), (std::vector<std::string>{"failed|interrupted|3|1", "success|-|0|0"}));
}

// The value is compared exactly, case included: "TRUE", "1" and "on" leave the server off just as
// an absent setting would.
TEST(SetupSequence, OnlyTrueStartsThePhoneServer) {
  for (const char* v : {"1", "on", "TRUE", "true"}) {
    Start s;
    s.preset("catalog_sync_enabled", v);
    auto app = s.run();
    app->tasks.stop();
    auto steps = s.steps_seen();
    bool started = std::find(steps.begin(), steps.end(), "catalog_sync") != steps.end();
    EXPECT_EQ(started, std::string(v) == "true") << v;
  }
}

TEST(SetupSequence, ASlowEngineLoadHoldsUpNeitherStartUpNorIsMissedByItsReaders) {
  Start s;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The lambda takes a copy of the shared future because std::function needs a callable that can
  // be copied, which one holding a plain std::future is not.
  s.hooks.load_local_engine = [&s, released](AppState&) {
    s.note("engine");
    released.wait(); // sessions of real models take seconds to build
    return LoadedEngine{testing::load_test_engine(), "vyn_face_det_v1", "CPU"};
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto app = s.run();
  // The load is blocked until the test releases it, so a start that waited for the engine would
  // hang here rather than merely run slow.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(app->engine); // still loading

  // A reader asking meanwhile waits for the load instead of finding no engine.
  std::future<bool> reader =
      std::async(std::launch::async, [&] { return app->local_engine() != nullptr; });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(app->engine_load_error(), "");
  app->tasks.stop();
}

TEST(SetupSequence, FailedEngineLoadStillStartsTheOtherTasks) {
  Start s;
  // The return type is spelled out because the body only throws, and a deduced void would not fit
  // the hook.
  s.hooks.load_local_engine = [](AppState&) -> LoadedEngine {
    throw std::runtime_error("no models folder");
  };
  LogCapture log;
  auto app = s.run();
  app->tasks.stop();
  EXPECT_FALSE(app->local_engine());
  EXPECT_EQ(app->engine_error, "no models folder");
  EXPECT_TRUE(log.contains("local face engine unavailable — VPS path only: no models folder"));
  // No detector was loaded, so there is no name to reconcile against and the threshold keeps its
  // 0.70. The exception's text ends up in engine_error and does not leave the start-up.
  EXPECT_FALSE(log.contains("face detector"));
  EXPECT_EQ(db::settings_get_value(*app->db, "detection_quality_threshold"), "0.70");
  auto steps = s.steps_seen();
  std::set<std::string> seen(steps.begin(), steps.end());
  for (const char* t :
       {"launch_sweep", "embedding_heal_task", "team_sync_task", "backfill_ref_thumbs", "reclaim"})
    EXPECT_TRUE(seen.count(t)) << t;
}

// The phone server is switched on here on purpose: it depends on the secrets store, so its start
// has to fail with a logged reason while the engine still loads. No vault_marker is written, as
// there is no store to match it with.
TEST(SetupSequence, RefusedKeyringLeavesTheStoreClosedAndStartUpGoesOn) {
  Start s;
  s.keyring->set_state(FakeKeyring::State::Refused);
  s.preset("catalog_sync_enabled", "true");
  LogCapture log;
  auto app = s.run();
  app->tasks.stop();
  EXPECT_TRUE(log.contains("failed to initialize secrets store: the system keyring is locked or "
                           "not answering: reading vault key from the system keyring: access "
                           "refused by the user"))
      << log.text();
  EXPECT_TRUE(
      log.contains("catalog sync autostart failed: the system keyring is locked or not answering"))
      << log.text();
  auto steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 0);
  EXPECT_FALSE(secrets::is_open());
  EXPECT_EQ(db::settings_get_value(*app->db, "vault_marker"), std::nullopt);
  EXPECT_TRUE(app->local_engine());
}

TEST(SetupSequence, TheSecretsStoreOpensOnceTheWindowIsUp) {
  Start s;
  s.preset("catalog_sync_enabled", "true");
  std::function<void()> after_window;
  // The hook receives the deferred work as a function and decides when to run it. Keeping it in a
  // variable lets the test look at the state in between, before the keyring has been asked.
  s.hooks.after_window = [&](std::function<void()> start) { after_window = std::move(start); };
  auto app = s.run();
  ASSERT_TRUE(after_window);
  // Nothing asked the keyring while the window was being built.
  EXPECT_EQ(s.keyring->reads(), 0);
  EXPECT_FALSE(secrets::is_open());

  after_window();
  app->tasks.stop();
  EXPECT_TRUE(secrets::is_open());
  auto steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 1);
}

TEST(SetupSequence, ASilentKeyringHoldsUpNeitherStartUpNorTheOtherSteps) {
  Start s;
  s.preset("catalog_sync_enabled", "true");
  s.keyring->hold();
  const auto t0 = std::chrono::steady_clock::now();
  auto app = s.run();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Waiting until the call has reached the keyring makes the checks that follow meaningful.
  // Without it, "no catalog_sync yet" could be true just because the task had not begun.
  ASSERT_TRUE(s.keyring->wait_for_held_call());
  EXPECT_TRUE(app->local_engine());
  auto steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 0);
  EXPECT_FALSE(secrets::is_open());

  // The keyring answers: the store opens, then the steps that need it run.
  s.keyring->release();
  app->tasks.stop();
  steps = s.steps_seen();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "catalog_sync"), 1);
  ASSERT_TRUE(secrets::is_open());
  auto marker = db::settings_get_value(*app->db, "vault_marker");
  ASSERT_TRUE(marker);
  EXPECT_NE(marker->find(*secrets::secret_get("vault/marker")), std::string::npos);
}

TEST(SetupSequence, UnbuiltStepsAreSkippedWithAnInfoLineAndTasksWaitTheirDelay) {
  Start s;
  s.hooks = SetupHooks{};
  s.hooks.keyring = s.keyring;
  s.hooks.vault_key_file = s.home / "key";
  std::promise<void> ran;
  // Only run is replaced, so team_sync keeps its default first delay. The promise is declared
  // before app because the task refers to it.
  s.hooks.team_sync.run = [&](AppState&, std::stop_token) { ran.set_value(); };
  LogCapture log;
  auto app = s.run();
  EXPECT_TRUE(log.contains("start-up task launch_sweep is not built yet; skipped"));
  app->wait_for_engine();
  EXPECT_TRUE(log.contains("local face engine unavailable — VPS path only: "));
  // The 90 s first delay ends early when the run ends, without running the task.
  const auto t0 = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // A future that is not ready after the run has ended shows that the task was dropped, not run
  // early.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

// The start-up's own engine step: the models folder and the runtime library as
// the environment names them (else the installed or build tree).
TEST(SetupSequence, CoreHooksLoadTheEngineFromTheNamedFoldersOrGoOnWithout) {
  const std::string runtime = testing::test_runtime_library().string();
  testing::ModelsFolder empty;
  struct Case {
    std::string models;
    bool loads;
  } cases[] = {{testing::test_models_dir().string(), true}, {empty.path().string(), false}};
  for (const auto& c : cases) {
    Start s;
    fill_engine_hooks(s.hooks);
    // The engine loads on another thread after run() returns, so the variables must stay set until
    // the tasks are done. Being declared before app, they outlast it.
    testing::ScopedEnv models("LUMORA_MODELS_DIR", c.models.c_str());
    testing::ScopedEnv library("LUMORA_ONNXRUNTIME", runtime.c_str());
    LogCapture log;
    auto app = s.run();
    app->tasks.stop();
    EXPECT_EQ(static_cast<bool>(app->engine), c.loads) << c.models;
    if (c.loads) {
      EXPECT_EQ(app->engine_error, "");
      EXPECT_TRUE(log.contains("local face engine ready — detector: vyn_face_det_v1, execution "
                               "provider: CPU"))
          << log.text();
    } else {
      EXPECT_EQ(app->engine_error, "model files not found — put them in " + c.models);
      EXPECT_TRUE(log.contains("local face engine unavailable")) << log.text();
    }
  }
}

TEST(SetupSequence, UnopenableDatabaseStopsStartUp) {
  Start s;
  // A folder under the database's name cannot be opened as a file, so the failure does not depend
  // on permissions and occurs for a privileged user too.
  fs::create_directories(s.data() / "lumora-local.db" / "a-folder");
  try {
    s.run();
    FAIL() << "no error";
  } catch (const SetupError& e) {
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The rest
    // of the message comes from the failed open and is not fixed here.
    EXPECT_EQ(std::string(e.what()).rfind("failed to open db: ", 0), 0u) << e.what();
  }
}

// A restored database the start cannot open or bring to the current schema:
// the catalog and headshots from before come back, the restored copies go,
// and the window has the notice to show.
TEST(SetupSequence, ARestoredDatabaseThatWillNotOpenGivesBackTheDataFromBefore) {
  // Both files have our tables and a version above 0, so they pass the check before the swap and
  // fail only when opened. The first is one version past the last known migration. The second
  // claims version 1 but lacks most of the schema, so a later migration fails on it.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"made by a newer version",
       [](const fs::path& p) {
         make_staged_db(p, "restored", static_cast<int>(db::app_migrations().size()) + 1);
       }},
      {"that its migrations fail on", [](const fs::path& p) { make_staged_db(p, "restored", 1); }},
  };
  for (const auto& c : cases) {
    Start s;
    s.preset("which", "current");
    fs::create_directories(s.data() / "thumbnails");
    write_file(s.data() / "thumbnails" / "old.jpg", "old");
    c.make(s.data() / "restore-pending.db");
    fs::create_directories(s.data() / "restore-pending-thumbnails");
    write_file(s.data() / "restore-pending-thumbnails" / "new.jpg", "new");
    LogCapture log;
    auto app = s.run();
    app->tasks.stop();
    EXPECT_EQ(db::settings_get_value(*app->db, "which"), "current") << c.what;
    ASSERT_TRUE(app->start_notice) << c.what;
    EXPECT_EQ(app->start_notice->rfind("The backup could not be restored: its database could "
                                       "not be opened (",
                                       0),
              0u)
        << *app->start_notice;
    EXPECT_NE(app->start_notice->find("). Lumora put back the catalog and headshots you had "
                                      "before the restore."),
              std::string::npos)
        << *app->start_notice;
    EXPECT_TRUE(log.contains("restore: the restored database could not be opened: ")) << log.text();
    EXPECT_EQ(names_in(s.data() / "thumbnails"), std::set<std::string>{"old.jpg"}) << c.what;
    // "restore-" covers staged files and the restore-swap.json record, ".pre-restore-" the
    // set-aside names. With none of them left, the next start has nothing to pick up and does not
    // try the same backup again.
    for (const std::string& n : names_in(s.data())) {
      EXPECT_EQ(n.find("restore-"), std::string::npos) << n << " left by " << c.what;
      EXPECT_EQ(n.find(".pre-restore-"), std::string::npos) << n << " left by " << c.what;
    }
  }
}

// After a restore, a destination's flag says whether this computer's store
// holds its password, not whether the computer that made the backup did.
TEST(SetupSequence, ARestoreStartClearsPasswordClaimsTheStoreCannotBackUp) {
  Start s;
  std::int64_t kept = 0;
  std::int64_t lost = 0;
  {
    auto pool = db::DbPool::open(s.data() / "lumora-local.db");
    // The id is read inside the same writer call as the insert, because last_insert_rowid belongs
    // to the connection that made the insert.
    for (auto* id : {&kept, &lost}) {
      *id = pool->with_writer([](db::Connection& c) {
        db::execute(c,
                    "INSERT INTO ftp_destinations (name, host, sort_index) VALUES ('d', 'h', 0)");
        return c.last_insert_rowid();
      });
      db::ftp_destination_set_password_present(*pool, *id, true);
    }
  }
  fs::rename(s.data() / "lumora-local.db", s.data() / "restore-pending.db");
  {
    // Uses the same folder, keyring and key file as the start that follows, so that start opens
    // this very store and finds the entry. The block closes it first.
    auto store = secrets::SecretsStore::open(s.data(), s.keyring, *s.hooks.vault_key_file);
    store->set(secrets::ftp_key(kept), "pw");
  }
  auto app = s.run();
  app->tasks.stop();
  EXPECT_FALSE(app->start_notice);
  EXPECT_TRUE(db::ftp_destination_by_id(*app->db, kept)->password_present);
  EXPECT_FALSE(db::ftp_destination_by_id(*app->db, lost)->password_present);
  EXPECT_FALSE(fs::exists(s.data() / "restore-swap.json"));
}

// Three combinations are tried: flag and password, flag alone, password alone. Only the second
// changes, so the count is 1. The third stays unflagged: the function clears claims but does not
// add them for passwords it happens to find.
TEST(RestoredPasswords, OnlyClaimsTheStoreCannotBackUpAreCleared) {
  TempHome home;
  auto pool = db::DbPool::open(home / "data" / "lumora-local.db");
  auto store = secrets::SecretsStore::open(home / "data", std::make_shared<FakeKeyring>(),
                                           home / "config" / "key");
  auto add = [&](bool flagged, bool stored) {
    const auto id = pool->with_writer([](db::Connection& c) {
      db::execute(c, "INSERT INTO ftp_destinations (name, host, sort_index) VALUES ('d', 'h', 0)");
      return c.last_insert_rowid();
    });
    db::ftp_destination_set_password_present(*pool, id, flagged);
    if (stored) store->set(secrets::ftp_key(id), "pw");
    return id;
  };
  const auto claimed_and_held = add(true, true);
  const auto claimed_only = add(true, false);
  const auto held_only = add(false, true);
  LogCapture log;
  EXPECT_EQ(reconcile_restored_passwords(*pool, *store), 1u);
  EXPECT_TRUE(db::ftp_destination_by_id(*pool, claimed_and_held)->password_present);
  EXPECT_FALSE(db::ftp_destination_by_id(*pool, claimed_only)->password_present);
  EXPECT_FALSE(db::ftp_destination_by_id(*pool, held_only)->password_present);
  EXPECT_TRUE(log.contains(
      "restore: 1 restored FTP destination(s) have no saved password on this computer"))
      << log.text();
}

TEST(ShutDown, ATaskStillRunningFinishesItsWriteBeforeTheDatabaseCloses) {
  TempDir dir;
  auto app = std::make_unique<AppState>();
  app->db = db::DbPool::open(dir / "lumora-local.db");
  // The task writes only once the run is ending, as a job's follow-up would.
  std::promise<void> started;
  // The task needs a raw pointer: unique_ptr::reset clears app before it destroys the object, so a
  // task going through app during shutdown would find null.
  AppState* state = app.get();
  const std::stop_token stop = app->shutdown.get_token();
  app->tasks.post([state, stop, &started] {
    started.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so this wait returns only when a stop is requested through
    // the token, that is, once AppState has begun to shut down.
    cv.wait(lock, stop, [] { return false; });
    // The pause gives a teardown that did not wait for its tasks time to close the database first,
    // so the write after it would not arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    db::settings_set_value(*state->db, "written_at_shutdown", "yes");
  });
  // Makes sure the task is already running. One still queued when the run ends might be dropped,
  // and the test would then say nothing about running tasks.
  started.get_future().wait();
  app.reset();

  // A new pool reads from the file itself, so "yes" shows that the write was stored and not merely
  // seen by the old connections.
  auto reopened = db::DbPool::open(dir / "lumora-local.db");
  EXPECT_EQ(db::settings_value_pooled(*reopened, "written_at_shutdown"), "yes");
}

} // namespace
} // namespace lumora
