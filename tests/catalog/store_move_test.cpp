// Moving the derivative store: the rows and the setting switch together, only
// rows inside the store change, refusals come before any copy, and a failed
// or cancelled move leaves the store in use as it was.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/backup.hpp"
#include "db/catalog.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "ingest_support.hpp"
#include "processing/catalog/store_move.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using std::string;

// Adds to CatalogCard readers for the two things a move has to switch together, the row paths and
// the stored setting, plus a file count to hold against the disk. The tests read these before and
// after a move and compare.
class StoreMove : public CatalogCard {
protected:
  // The faults are set through free functions and so outlive a test object. A test that leaves
  // early on a failed ASSERT would otherwise hand the next one a lambda whose captured locals are
  // gone.
  ~StoreMove() override {
    set_store_copy_fault(nullptr);
    set_store_list_fault(nullptr);
  }
  // Asked of the database at the moment of the call, so a test that needs the old folder after a
  // move must keep a copy of this path from before it.
  fs::path store() { return db::derivative_store_dir(*app.db); }

  // Ordering by id lets a list taken before a move be compared entry by entry with one taken after
  // it. The writer is a local, so it is given back before the test calls the move.
  std::vector<string> paths() {
    auto w = app.db->writer();
    return db::query_list(w.conn(), "SELECT file_path FROM cat_derivatives ORDER BY id", {},
                          [](const db::Row& r) { return r.get<string>(0); });
  }
  // No value means that no store was ever chosen. The tests of refused, failed and cancelled moves
  // rely on this to show that nothing was saved.
  std::optional<string> setting() {
    return db::settings_value_pooled(*app.db, db::kDerivativeStoreSetting);
  }
  // A row of an asset of its own at path (any text).
  void decoy_row(const string& hash, const string& path) {
    // Writes rows but no file. The hash must be new to the catalog, because a second asset with
    // the same hash is refused, so callers pass a different one for each decoy.
    auto w = app.db->writer();
    const auto asset = db::cat_asset_insert(w.conn(), hash, std::nullopt);
    db::cat_derivative_upsert(w.conn(), asset, "thumb", path, 1, 512, 80);
  }
  // Counts at any depth and leaves folders out. A folder that cannot be opened gives 0, the same
  // as an empty one, so tests that need to tell these apart also ask whether the folder exists.
  std::size_t regular_files_below(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    // The error_code forms of the constructor and of increment keep a missing folder from
    // throwing; a walk error ends the loop with the count so far.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  }
};

TEST_F(StoreMove, RowsAndSettingMoveTogetherAndOnlyRowsInsideTheStoreChange) {
  // "_" and "%" in the store's name are wildcards to LIKE, which also folds case.
  const fs::path old_store = home / "my_store 100%";
  // Set before the ingest, so that the previews are written into this folder and their rows carry
  // its name.
  db::settings_set_value(*app.db, db::kDerivativeStoreSetting, old_store.string());
  jpeg("DCIM/a.jpg", 24, 16, 1);
  jpeg("DCIM/b.jpg", 24, 16, 2);
  ASSERT_EQ(ingest().new_assets, 2u);
  // Read as a LIKE pattern, the store's name would match both twins: "_" takes the X and "%" takes
  // "abc" in the first, and case folding lets the second through. A move that picked its rows that
  // way would rewrite them.
  const string wildcard_twin = (home / "myXstore 100abc" / "ab" / "x-t.jpg").string();
  const string case_twin = (home / "MY_STORE 100%" / "ab" / "y-t.jpg").string();
  decoy_row(string(64, 'e'), wildcard_twin);
  decoy_row(string(64, 'f'), case_twin);
  const std::size_t files = regular_files_below(old_store);
  // Two photos with two renditions each make four files.
  ASSERT_EQ(files, 4u);

  const fs::path dest = home / "bigger" / "store";
  // The trailing slash is deliberate: the result and the setting must return the text as it was
  // given, while the row paths are checked against the folder with a single slash.
  const MoveStoreResult r = catalog_move_derivatives(app, dest.string() + "/");
  EXPECT_EQ(r.files_moved, files);
  EXPECT_GT(r.bytes_moved, 0u);
  EXPECT_EQ(r.old_dir, old_store.string());
  EXPECT_EQ(r.new_dir, dest.string() + "/");
  EXPECT_FALSE(r.cancelled);
  EXPECT_TRUE(r.old_removed);
  EXPECT_FALSE(fs::exists(old_store));
  EXPECT_EQ(setting(), dest.string() + "/");

  std::size_t inside = 0;
  for (const string& p : paths()) {
    // The decoys name files that were never written, so the checks of place and existence below
    // would fail on them.
    if (p == wildcard_twin || p == case_twin) continue;
    ++inside;
    EXPECT_TRUE(p.starts_with(dest.string() + "/")) << p;
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
  EXPECT_EQ(inside, 4u);
  const std::vector<string> after = paths();
  // Finding the exact text once shows that the row was neither rewritten nor doubled.
  EXPECT_EQ(std::count(after.begin(), after.end(), wildcard_twin), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), case_twin), 1);

  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "catalog-ingest-progress");
  // Comparing the dumped text also fixes the order of the keys. The closing event has done equal
  // to total and an empty current.
  EXPECT_EQ(
      events.back().second.dump(),
      json({{"phase", "move-store"}, {"done", files}, {"total", files}, {"current", ""}}).dump());

  const StoreInfoResult info = catalog_store_info(*app.db);
  EXPECT_FALSE(info.is_default);
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.files, 6); // the two decoy rows count too
}

// The move records the drive the store now lies on, for the folder it set:
// the backup mirror deletes only while the store is found on that drive.
TEST_F(StoreMove, RecordsTheDriveOfTheNewStore) {
  jpeg("DCIM/a.jpg", 24, 16, 1);
  ASSERT_EQ(ingest().new_assets, 1u);
  const fs::path drive = home / "previews-drive";
  mount_card_at(mounts, home.path(), drive, "CARD-2222");
  const string dest = (drive / "store").string();
  ASSERT_FALSE(catalog_move_derivatives(app, dest).cancelled);
  EXPECT_EQ(setting(), dest);
  // The expected record is built from the same text that the setting holds, together with the
  // identity of the drive mounted above the new folder, so the record is tied to this one folder.
  EXPECT_EQ(db::settings_value_pooled(*app.db, db::kPreviewStoreDriveSetting),
            db::preview_store_drive_record(dest, "CARD-2222"));
}

TEST_F(StoreMove, RefusesBeforeCopyingAnything) {
  jpeg("DCIM/a.jpg", 24, 16, 1);
  ingest();
  const fs::path s = store();
  fs::create_directories(home / "hidden-only");
  // A lone hidden file must be enough to make a folder count as not empty.
  lumora::testing::write_file(home / "hidden-only" / ".keep", "");
  lumora::testing::write_file(home / "a-file", "x");
  struct Case {
    string dest;
    string error;
  };
  // One or two slashes at the end still name the current store. The nesting rule is tried both
  // ways, with a folder below the store and with the store's own parent.
  const std::vector<Case> cases = {
      {"", "destination must be an absolute path"},
      {"relative/store", "destination must be an absolute path"},
      {s.string() + "/", "that's already the store's location"},
      {s.string() + "//", "that's already the store's location"},
      {(s / "ab").string(), "destination can't be inside the current store (or vice versa)"},
      {s.parent_path().string(), "destination can't be inside the current store (or vice versa)"},
      {(home / "hidden-only").string(),
       "destination folder isn't empty — pick (or create) an empty folder"},
      {(home / "a-file").string(), "destination is not a folder"},
  };
  const std::vector<string> before = paths();
  // The cases share one catalog, which works because a refusal must change nothing: rows and
  // setting are checked after each one.
  for (const Case& c : cases) {
    try {
      catalog_move_derivatives(app, c.dest);
      // Reached only when the move was accepted. It records the failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted " << c.dest;
    } catch (const CommandError& e) {
      EXPECT_EQ(string(e.what()), c.error) << c.dest;
    }
    EXPECT_EQ(paths(), before) << c.dest;
    EXPECT_EQ(setting(), std::nullopt) << c.dest;
  }
  EXPECT_EQ(regular_files_below(home / "hidden-only"), 1u);
}

TEST_F(StoreMove, ASiblingNamedLikeTheStoreAndAMissingFolderAreAccepted) {
  jpeg("DCIM/a.jpg", 24, 16, 1);
  ingest();
  // The sibling's path begins with the store's whole path as text, yet it is another folder. A
  // nesting check that compared bare strings would refuse it.
  const fs::path sibling = store().string() + "2";
  EXPECT_EQ(catalog_move_derivatives(app, sibling.string()).files_moved, 2u);
  const fs::path nested = home / "not" / "yet" / "there";
  // The second move starts from the sibling, now the store in use, so the same two files are
  // counted again and the sibling is the folder that goes.
  EXPECT_EQ(catalog_move_derivatives(app, nested.string()).files_moved, 2u);
  EXPECT_EQ(regular_files_below(nested), 2u);
  EXPECT_FALSE(fs::exists(sibling));
  for (const string& p : paths())
    EXPECT_TRUE(p.starts_with(nested.string() + "/")) << p;
}

TEST_F(StoreMove, AFailedCopyKeepsTheOldStoreTheRowsAndTheSetting) {
  for (int i = 0; i < 3; ++i)
    jpeg("DCIM/" + std::to_string(i) + ".jpg", 24, 16, i);
  ingest();
  const fs::path s = store();
  const std::vector<string> before = paths();
  int seen = 0;
  string failed;
  // Lets two files through and fails the third, so that there are copies to undo. The path is
  // noted here because the order in which files are visited is not assumed. The lambda holds
  // references to the locals above, so it must be cleared before they end.
  set_store_copy_fault([&](const fs::path& p) {
    if (++seen != 3) return false;
    failed = p.string();
    return true;
  });
  try {
    catalog_move_derivatives(app, (home / "elsewhere").string());
    ADD_FAILURE() << "the move went on";
  } catch (const CommandError& e) {
    EXPECT_EQ(string(e.what()), "copying " + failed);
  }
  set_store_copy_fault(nullptr);
  EXPECT_EQ(paths(), before);
  EXPECT_EQ(setting(), std::nullopt);
  // Three photos with two renditions each: the two files already copied must still be in the old
  // store too.
  EXPECT_EQ(regular_files_below(s), 6u);
  for (const string& p : before)
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  // What the failed move made in the chosen folder is gone, so it can be chosen again.
  EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
  EXPECT_EQ(catalog_move_derivatives(app, (home / "elsewhere").string()).files_moved, 6u);
}

TEST_F(StoreMove, TheOldFolderLosesOnlyWhatWasCopiedAndStaysWholeAfterAWalkError) {
  const fs::path s = store();
  // Each file holds its own relative path as content, so the last check of the test can tell that
  // the right bytes arrived after two moves.
  for (const char* rel : {"ab/1-t.jpg", "ab/2-t.jpg", "cd/3-t.jpg", "cd/deeper/4-t.jpg"}) {
    fs::create_directories((s / rel).parent_path());
    lumora::testing::write_file(s / rel, rel);
  }
  int hash = 0;
  // Three of the four files get a row; "ab/2-t.jpg" has none and must be moved all the same. The
  // counter padded to 64 digits gives each asset its own hash.
  for (const char* rel : {"ab/1-t.jpg", "cd/3-t.jpg", "cd/deeper/4-t.jpg"})
    decoy_row(fmt::format("{:064}", ++hash), (s / rel).string());
  // Failing the listing of "cd" also hides "cd/deeper" below it, so the walk finds just the two
  // files in "ab".
  set_store_list_fault([&](const fs::path& folder) { return folder == s / "cd"; });
  MoveStoreResult r = catalog_move_derivatives(app, (home / "first").string());
  set_store_list_fault(nullptr);
  EXPECT_EQ(r.files_moved, 2u);
  EXPECT_FALSE(r.old_removed);
  // Four, not two: after an incomplete walk even the originals that were copied stay.
  EXPECT_EQ(regular_files_below(s), 4u); // what the walk could not see is not deleted unseen
  // Each row names a file that is there: the copy for what was copied, the
  // kept original for what the walk could not see.
  EXPECT_EQ(paths(), (std::vector<string>{(home / "first" / "ab" / "1-t.jpg").string(),
                                          (s / "cd" / "3-t.jpg").string(),
                                          (s / "cd" / "deeper" / "4-t.jpg").string()}));
  for (const string& p : paths())
    EXPECT_TRUE(fs::is_regular_file(p)) << p;

  // A whole walk removes the copied files and the folders they leave empty.
  r = catalog_move_derivatives(app, (home / "second").string());
  // The store is now "first", which holds the two copies. The rows still naming "cd" in the old
  // folder lie outside it and are not part of this move.
  EXPECT_EQ(r.files_moved, 2u);
  EXPECT_TRUE(r.old_removed);
  EXPECT_FALSE(fs::exists(home / "first"));
  EXPECT_EQ(lumora::testing::read_file(home / "second" / "ab" / "1-t.jpg"), "ab/1-t.jpg");
}

TEST_F(StoreMove, TheOldFolderGoesWithTheEmptyShardsOfFilesThatGotNoPreview) {
  jpeg("DCIM/good.jpg", 24, 16, 1);
  for (int i = 0; i < 6; ++i)
    bytes(fmt::format("DCIM/bad-{}.jpg", i), fmt::format("not a jpeg {}", i));
  ASSERT_EQ(ingest().derivative_errors.size(), 6u);
  const fs::path s = store();
  std::size_t empty_shards = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(s))
    if (e.is_directory() && fs::is_empty(e.path())) ++empty_shards;
  // Without an empty folder the test would prove nothing. The exact number is left open, since
  // files whose hashes begin alike share a folder.
  ASSERT_GT(empty_shards, 0u);                 // what the failed renders left
  fs::create_directories(s / "ef" / "deeper"); // an empty folder below an empty folder

  const MoveStoreResult r = catalog_move_derivatives(app, (home / "moved").string());
  EXPECT_EQ(r.files_moved, 2u);
  EXPECT_TRUE(r.old_removed);
  EXPECT_FALSE(fs::exists(s));
  EXPECT_EQ(regular_files_below(home / "moved"), 2u);
}

TEST_F(StoreMove, ACancelTakesEffectAtTheNextFiftiethFileAndRemovesTheCopies) {
  const fs::path s = store();
  for (int i = 0; i < 200; ++i) {
    // Two hex digits and 62 decimal ones make a name of 64 characters. As i stays below 256, the
    // 200 files fall into 200 different folders, which gives the clean-up many folders to remove.
    const string hash = fmt::format("{:02x}{:062d}", i % 256, i);
    fs::create_directories(s / hash.substr(0, 2));
    lumora::testing::write_file(s / hash.substr(0, 2) / (hash + "-t.jpg"), "jpeg " + hash);
  }
  // The hook runs while the progress event is being sent, so the flag is raised at a known point
  // of the copying, after 100 of 200 files, without a second thread.
  sink->set_hook([](std::string_view name, const json& p) {
    if (name == "catalog-ingest-progress" && p["phase"] == "move-store" && p["done"] == 100 &&
        p["total"] == 200)
      catalog_cancel.store(true);
  });
  const fs::path dest = home / "dest";
  const MoveStoreResult r = catalog_move_derivatives(app, dest.string());
  sink->set_hook(nullptr);
  EXPECT_TRUE(r.cancelled);
  // Files had been copied by then, but the result counts what stayed moved, which is nothing.
  EXPECT_EQ(r.files_moved, 0u);
  EXPECT_EQ(r.bytes_moved, 0u);
  EXPECT_FALSE(r.old_removed);
  EXPECT_EQ(regular_files_below(dest), 0u);
  EXPECT_TRUE(fs::is_empty(dest)); // its folders too: the same folder can be chosen again
  EXPECT_EQ(regular_files_below(s), 200u);
  EXPECT_EQ(setting(), std::nullopt);
  std::vector<std::uint64_t> done;
  for (const auto& [name, p] : sink->events())
    if (name == "catalog-ingest-progress" && p["phase"] == "move-store")
      done.push_back(p["done"].get<std::uint64_t>());
  // 150 is missing because the cancel raised at 100 stops the copying before that report. The last
  // event still says 200 of 200, so done equal to total does not mean that the move succeeded; the
  // cancelled field tells.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 0, 50, 100, 200}));
}

TEST_F(StoreMove, InfoOfAnEmptyCatalogAndOfAStoreOnAnUnpluggedDrive) {
  StoreInfoResult info = catalog_store_info(*app.db);
  EXPECT_TRUE(info.is_default);
  EXPECT_EQ(info.files, 0);
  EXPECT_EQ(info.bytes, 0);
  // A store that cannot be reached is still reported under its stored path, with exists false,
  // instead of falling back to the default folder.
  db::settings_set_value(*app.db, db::kDerivativeStoreSetting, "/media/nobody/GONE/store");
  info = catalog_store_info(*app.db);
  EXPECT_EQ(info.dir, "/media/nobody/GONE/store");
  EXPECT_FALSE(info.is_default);
  EXPECT_FALSE(info.exists);
  const fs::path def = *db::default_derivative_store_dir();
  // The default folder written out in the setting, even with extra slashes, counts as the default:
  // the paths decide, not whether a setting is stored.
  db::settings_set_value(*app.db, db::kDerivativeStoreSetting, def.string() + "//");
  EXPECT_TRUE(catalog_store_info(*app.db).is_default);
}

} // namespace
} // namespace lumora::processing::catalog::testing
