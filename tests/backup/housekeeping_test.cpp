// What restores leave in the data folder: a staged restore dropped before
// the restart, and the copies the swap at start-up set aside.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup_support.hpp"
#include "command_harness.hpp"
#include "commands/catalog/backup.hpp"
#include "commands/catalog/restore.hpp"
#include "lib/setup.hpp"
#include "processing/catalog/task_state.hpp"
#include "restore_support.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::write_file;
using std::string;
namespace catalog = processing::catalog;

class Housekeeping : public RestoreHome {
protected:
  ~Housekeeping() override { catalog::catalog_busy.store(false); }
  Answer call(const string& name) { return h.call(name, "{}"); }
  json ok(const string& name) {
    const Answer a = call(name);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // A staging as a finished one, a killed one and SQLite leave it.
  void leave_a_staging() {
    for (const string name :
         {"restore-pending.db", "restore-pending.db-wal", "restore-pending.db-shm",
          "restore-staging.db", "restore-staging.db-journal"})
      write_file(data / name, "x");
    write_files(data / "restore-pending-thumbnails", 3, 4, "t");
    write_files(data / "restore-pending-ref_thumbs", 1, 4, "r");
    write_files(data / "restore-pending-catalog-derivatives", 2, 4, "p");
  }

  lumora::testing::Harness h{register_backup};
};

TEST_F(Housekeeping, DiscardStagedRemovesEveryStagingName) {
  write_file(data / "lumora-local.db", "live");
  EXPECT_EQ(ok("backup_discard_staged"), nullptr) << "nothing staged";

  leave_a_staging();
  catalog::catalog_busy.store(true);
  EXPECT_EQ(call("backup_discard_staged").text,
            "A catalog task is running — wait for it to finish.");
  EXPECT_EQ(staging_names().size(), 8u) << "removed while a task ran";
  catalog::catalog_busy.store(false);

  EXPECT_TRUE(ok("backup_info")["restore_staged"]);
  EXPECT_EQ(ok("backup_discard_staged"), nullptr);
  EXPECT_TRUE(staging_names().empty());
  EXPECT_FALSE(ok("backup_info")["restore_staged"]);
  EXPECT_EQ(entry_names(data), std::vector<string>{"lumora-local.db"});
}

// Otherwise the page says "nothing was changed" and the next launch restores anyway.
TEST_F(Housekeeping, ADiscardThatCannotRemoveTheStagedFileSaysSo) {
  leave_a_staging();
  const auto got = in_read_only_mount(data, [&] {
    discard_staged_restore_or_fail(data);
    return string("discarded");
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, fmt::format("error: could not remove the staged restore {}: Read-only file "
                              "system — the next launch would still restore it",
                              (data / "restore-pending.db").string()));
  EXPECT_TRUE(ok("backup_info")["restore_staged"]);
}

class PreRestoreCopies : public Housekeeping {
protected:
  // Two restores swapped in at start-up, each setting the database, its -wal
  // and the thumbnails aside, and a name that holds the mark in its middle.
  PreRestoreCopies() {
    write_file(data / "lumora-local.db", "one");
    write_file(data / "lumora-local.db-wal", "w1");
    write_files(data / "thumbnails", 2, 10, "a");
    for (int secs : {100, 200}) {
      make_database(data / "restore-pending.db");
      if (secs == 100) staged_bytes = fs::file_size(data / "restore-pending.db");
      write_files(data / "restore-pending-thumbnails", 1, 5, "b");
      EXPECT_TRUE(apply_staged_restore(data, secs).swapped);
      settle_staged_restore(data);
      write_file(data / "lumora-local.db-wal", "w2");
    }
    write_file(data / "notes.pre-restore-kept.txt", "note");
    write_file(data / "keep.txt", "unrelated");
  }
  std::uint64_t staged_bytes = 0; // the database the first restore swapped in
};

TEST_F(PreRestoreCopies, AreListedAndRemovedTogether) {
  const json info = ok("backup_info");
  EXPECT_EQ(info["pre_restore_entries"],
            (json{"lumora-local.db.pre-restore-100", "lumora-local.db.pre-restore-100-wal",
                  "lumora-local.db.pre-restore-200", "lumora-local.db.pre-restore-200-wal",
                  "notes.pre-restore-kept.txt", "thumbnails.pre-restore-100",
                  "thumbnails.pre-restore-200"}));
  // 3 + 2 + the first restored database + 2 bytes, 20 + 5 headshot bytes, 4 for the note.
  EXPECT_EQ(info["pre_restore_bytes"], 36 + staged_bytes);

  EXPECT_EQ(ok("backup_discard_pre_restore"), 36 + staged_bytes);
  EXPECT_EQ(ok("backup_info")["pre_restore_entries"], json::array());
  EXPECT_EQ(entry_names(data), (std::vector<string>{"keep.txt", "lumora-local.db",
                                                    "lumora-local.db-wal", "thumbnails"}));
}

TEST_F(PreRestoreCopies, ARemovalThatFailsNamesTheEntryAndLeavesIt) {
  const fs::path stuck = data / "thumbnails.pre-restore-100";
  const auto got =
      in_read_only_mount(stuck, [&] { return fmt::format("{}", remove_pre_restore_copies(data)); });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, "error: removing " + stuck.string());
  const json left = ok("backup_info")["pre_restore_entries"];
  EXPECT_NE(std::find(left.begin(), left.end(), json("thumbnails.pre-restore-100")), left.end());
}

} // namespace
} // namespace lumora::backup_testing
