// The folder scan before cataloguing, and the ingest command with its cancel
// as the task runner calls them: one run at a time, and a cancel that reaches
// only the run in progress.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/catalog/catalog.hpp"
#include "db/derivative_store.hpp"
#include "ingest_support.hpp"
#include "platform/paths.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using std::string;

struct ScanCase {
  string name;
  std::function<void(const fs::path&)> make; // builds the tree below root
  // Kept as JSON so that it goes into the command's arguments unchanged.
  json max_depth;
  std::vector<string> expected;    // "rel_path|name|depth", in any order
  // When this is set, expected is ignored and only the number of entries is compared.
  std::optional<std::size_t> size; // instead of expected, for large trees
};

void dirs(const fs::path& root, std::initializer_list<const char*> rels) {
  for (const char* rel : rels)
    fs::create_directories(root / rel);
}

class CatalogScanDirs : public lumora::testing::CommandDbTest,
                        public ::testing::WithParamInterface<ScanCase> {
protected:
  CatalogScanDirs() : CommandDbTest(register_catalog) {}
};

TEST_P(CatalogScanDirs, AnswersTheFolderTreeWithinItsBounds) {
  const ScanCase& c = GetParam();
  // The scanned root is a folder inside the test directory, so a case can build siblings beside
  // it, as the link case does with "elsewhere".
  const fs::path root = dir / "root";
  fs::create_directories(root);
  c.make(root);
  const json answer = ok("catalog_scan_dirs", {{"root", root.string()}, {"maxDepth", c.max_depth}});
  ASSERT_TRUE(answer.is_array());
  if (c.size) {
    EXPECT_EQ(answer.size(), *c.size);
  } else {
    std::vector<string> got;
    // Each entry is folded into one string, so that a single comparison of sorted lists covers
    // path, name and depth, and a failure prints them together.
    for (const json& e : answer)
      got.push_back(fmt::format("{}|{}|{}", e["rel_path"].get<string>(), e["name"].get<string>(),
                                e["depth"].get<int>()));
    std::vector<string> expected = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  // Every folder comes before what it holds.
  std::set<string> seen;
  // Entries are taken in the order of the answer here, not sorted. For "a/b/c" the part before the
  // last slash, "a/b", must already be in seen; a name without a slash sits directly below the
  // root and needs no parent.
  for (const json& e : answer) {
    const string rel = e["rel_path"].get<string>();
    const auto slash = rel.rfind('/');
    if (slash != string::npos) {
      EXPECT_TRUE(seen.count(rel.substr(0, slash))) << rel;
    }
    seen.insert(rel);
  }
}

// The name of each case becomes part of the test's name, so it has to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Trees, CatalogScanDirs,
    ::testing::Values(ScanCase{"depth_zero_is_direct_children",
                               [](const fs::path& r) {
                                 // With a depth of 0 the answer still holds a and d at depth 1,
                                 // but not a/b. The photo beside them must not appear, as only
                                 // folders are listed.
                                 dirs(r, {"a/b/c", "d"});
                                 lumora::testing::write_file(r / "photo.jpg", "x");
                               },
                               0,
                               {"a|a|1", "d|d|1"},
                               std::nullopt},
                      ScanCase{"depth_two",
                               [](const fs::path& r) {
                                 dirs(r, {"a/b/c", "d"});
                               },
                               2,
                               {"a|a|1", "a/b|b|2", "d|d|1"},
                               std::nullopt},
                      ScanCase{"twenty_acts_as_eight",
                               [](const fs::path& r) { dirs(r, {"1/2/3/4/5/6/7/8/9/10"}); },
                               20,
                               {"1|1|1", "1/2|2|2", "1/2/3|3|3", "1/2/3/4|4|4", "1/2/3/4/5|5|5",
                                "1/2/3/4/5/6|6|6", "1/2/3/4/5/6/7|7|7", "1/2/3/4/5/6/7/8|8|8"},
                               std::nullopt},
                      ScanCase{"hidden_only_children",
                               [](const fs::path& r) {
                                 // Both folders start with a dot, so the answer is an empty array
                                 // and not an error.
                                 dirs(r, {".Spotlight-V100/Store", ".Trashes/501"});
                                 lumora::testing::write_file(r / "a.jpg", "x");
                               },
                               8,
                               {},
                               std::nullopt},
                      ScanCase{"hidden_folders_are_not_entered",
                               [](const fs::path& r) {
                                 // A hidden folder cuts off its whole subtree at any level:
                                 // neither .cache/inner nor Shoot/.thumbs/x appears, while
                                 // Shoot/Day beside it does.
                                 dirs(r, {".cache/inner", "Shoot/.thumbs/x", "Shoot/Day"});
                               },
                               8,
                               {"Shoot|Shoot|1", "Shoot/Day|Day|2"},
                               std::nullopt},
                      ScanCase{"links_to_folders_are_left_out",
                               [](const fs::path& r) {
                                 dirs(r, {"real/inside"});
                                 fs::create_directories(r.parent_path() / "elsewhere" / "deep");
                                 // Three kinds of link are covered: one to a folder already in the
                                 // tree, one that leads out of the root, and one inside a folder
                                 // that points back at it. Following the last would list
                                 // real/loop/loop and so on down to the depth limit.
                                 fs::create_directory_symlink(r / "real", r / "link");
                                 fs::create_directory_symlink(r.parent_path() / "elsewhere",
                                                              r / "out");
                                 fs::create_directory_symlink(r / "real", r / "real" / "loop");
                               },
                               8,
                               {"real|real|1", "real/inside|inside|2"},
                               std::nullopt},
                      // "\" is an ordinary character of a name here, not a separator.
                      ScanCase{"names_are_kept_as_they_are",
                               [](const fs::path& r) { dirs(r, {"a\\b/Day 1"}); },
                               8,
                               {"a\\b|a\\b|1", "a\\b/Day 1|Day 1|2"},
                               std::nullopt},
                      ScanCase{"nine_thousand_folders_give_eight_thousand",
                               [](const fs::path& r) {
                                 // The folders all lie directly below the root, so depth can't be
                                 // what shortens the list: 9000 are made and 8000 must come back.
                                 // Which ones are kept is not checked.
                                 for (int i = 0; i < 9000; ++i)
                                   fs::create_directory(r / fmt::format("f{:04}", i));
                               },
                               1,
                               {},
                               8000}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return i.param.name; });

class CatalogScanRoot : public lumora::testing::CommandDbTest {
protected:
  CatalogScanRoot() : CommandDbTest(register_catalog) {}
};

TEST_F(CatalogScanRoot, OnlyAFolderIsScannedAndALinkAsRootIsFollowed) {
  lumora::testing::write_file(dir / "photo.jpg", "x");
  // A file, a missing path and an empty string get the same refusal; for the empty string the
  // message ends right after the colon and space.
  for (const string& root : {(dir / "photo.jpg").string(), (dir / "gone").string(), string()}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(err("catalog_scan_dirs", {{"root", root}, {"maxDepth", 2}}), "not a folder: " + root);
  }
  // maxDepth is required, and the error has to name it.
  EXPECT_NE(err("catalog_scan_dirs", {{"root", dir.path().string()}}).find("maxDepth"),
            string::npos);

  fs::create_directories(dir / "card" / "DCIM");
  // A link is left out when it is met below the root, but one that is passed as the root is
  // followed. The paths in the answer are relative to it, so DCIM appears without any trace of
  // card or card-link.
  fs::create_directory_symlink(dir / "card", dir / "card-link");
  const json answer =
      ok("catalog_scan_dirs", {{"root", (dir / "card-link").string()}, {"maxDepth", 3}});
  EXPECT_EQ(answer, json::parse(R"([{"rel_path":"DCIM","name":"DCIM","depth":1}])"));
}

// The card mounted beside the catalog commands; the first walk can be held at
// its first progress event, so that calls can be made while it runs.
class CatalogIngestCommand : public ::testing::Test {
protected:
  CatalogIngestCommand() : c(register_catalog) {}
  // An ASSERT that fails ends a test early, perhaps with a walk still held. release() comes first
  // so that this walk can finish; otherwise the harness would be torn down around a thread that
  // waits forever.
  ~CatalogIngestCommand() override {
    release();
    c.h.sink->set_hook(nullptr);
  }

  json ingest_args() const { return {{"root", c.card.string()}}; }
  Answer call(const string& name, const json& args = json::object()) {
    return c.h.call(name, args.dump());
  }

  // The next walk stops at its first progress event until release().
  void hold_next_walk() {
    // Events with other names pass straight through. The exchange returns false to one caller
    // alone, so a single progress event blocks and later ones, from any thread, run on.
    c.h.sink->set_hook([this](std::string_view name, const json&) {
      if (name != kCatalogProgressEvent || held_.exchange(true)) return;
      std::unique_lock lock(mutex_);
      waiting_ = true;
      // waiting_ is set under the mutex before the notification, so wait_until_held() sees it
      // whether it began to wait earlier or later.
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    // On a timeout this returns false, so a walk that never reports progress fails the test
    // instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Nothing sets this back to false, so a second call, such as the destructor's, does no harm.
    // For the same reason a fixture can hold one walk only.
    released_ = true;
    changed_.notify_all();
  }

private:
  // Before c: a held walk's hook uses them until the harness has stopped.
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;

protected:
  // Declared last and therefore destroyed first, while the mutex, the condition variable and the
  // flags still exist.
  CatalogCardHarness c;
};

TEST_F(CatalogIngestCommand, ASecondIngestIsRefusedAndTheFirstRunsOn) {
  c.jpeg("DCIM/a.jpg", 24, 16, 1);
  c.jpeg("DCIM/b.jpg", 24, 16, 2);
  hold_next_walk();
  // start() hands back a future, so the test thread stays free to make the second call while this
  // run is held.
  auto first = c.h.start("catalog_ingest", ingest_args().dump());
  ASSERT_TRUE(wait_until_held());

  // The first run is known to be inside its walk at this point, so the refusal doesn't depend on
  // timing.
  const auto second = call("catalog_ingest", ingest_args());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, kIngestBusyText);

  release();
  // The wait is bounded, because get() on a run that never ends would block the whole test
  // program.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto answer = first.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  const json r = json::parse(answer.text);
  // The refused call must leave no mark on the first run: it is not cancelled, it catalogues both
  // photos, and the guard is free once it has ended.
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["new_assets"], 2);
  EXPECT_EQ(r["instances_written"], 2);
  EXPECT_FALSE(catalog_busy.load());
}

TEST_F(CatalogIngestCommand, ACancelDuringARunStopsItBeforeAnyPrune) {
  c.jpeg("DCIM/a.jpg", 24, 16, 1);
  c.jpeg("DCIM/b.jpg", 24, 16, 2);
  ASSERT_TRUE(call("catalog_ingest", ingest_args()).ok);
  // One photo disappears after a full first run, so the second run has something to prune if it
  // gets that far.
  fs::remove(c.card / "DCIM" / "b.jpg");

  hold_next_walk();
  auto run = c.h.start("catalog_ingest", ingest_args().dump());
  ASSERT_TRUE(wait_until_held());
  // The cancel is sent while the walk is held, so it is certain to arrive during the run. It
  // answers at once with JSON null and does not wait for the run to stop.
  const auto cancel = call("catalog_ingest_cancel");
  ASSERT_TRUE(cancel.ok) << cancel.text;
  EXPECT_EQ(cancel.text, "null");
  release();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto answer = run.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  const json r = json::parse(answer.text);
  // A cancelled run still answers successfully; the flag in its result is what tells it from a
  // complete one.
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["pruned_missing"], 0);
  // The gone file is still catalogued: only a complete walk forgets it.
  auto w = c.h.app.db->writer();
  EXPECT_EQ(db::query_scalar<std::int64_t>(
                w.conn(), "SELECT COUNT(*) FROM cat_file_instances WHERE rel_path = 'DCIM/b.jpg'"),
            1);
}

// The cancel arrives before any run exists, so the ingest that follows must be complete: not
// cancelled, one new asset, and the card's root and label in the answer.
TEST_F(CatalogIngestCommand, ACancelWithNothingRunningDoesNotStopTheNextRun) {
  c.jpeg("DCIM/a.jpg", 24, 16, 1);
  const auto cancel = call("catalog_ingest_cancel");
  ASSERT_TRUE(cancel.ok);
  const auto answer = call("catalog_ingest", ingest_args());
  ASSERT_TRUE(answer.ok) << answer.text;
  const json r = json::parse(answer.text);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["new_assets"], 1);
  EXPECT_EQ(r["root"], c.card.string());
  EXPECT_EQ(r["volume_label"], "CARD");
}

TEST_F(CatalogIngestCommand, TheApplicationsOwnFoldersAreNeitherScannedNorCatalogued) {
  const fs::path own = *platform::data_dir();
  fs::create_directories(own / "catalog-derivatives" / "ab");
  // Both commands must give the same refusal. Only the scan has a use for maxDepth; passing it to
  // both lets them share one set of arguments.
  for (const char* command : {"catalog_ingest", "catalog_scan_dirs"}) {
    SCOPED_TRACE(command);
    const auto answer = call(command, {{"root", own.string()}, {"maxDepth", 2}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "This folder can't be opened here: it belongs to the application's "
                           "own data, settings or logs");
  }
  // No volume row may exist either, which shows that the ingest was refused before it recorded the
  // drive.
  auto w = c.h.app.db->writer();
  EXPECT_EQ(db::query_scalar<std::int64_t>(w.conn(), "SELECT COUNT(*) FROM cat_volumes"), 0);
}

// The refusal must leave the guard free, or each later ingest would be turned away as busy.
TEST_F(CatalogIngestCommand, AFileAsRootIsRefusedAndFreesTheGuard) {
  c.jpeg("a.jpg", 24, 16, 1);
  const string file = (c.card / "a.jpg").string();
  const auto answer = call("catalog_ingest", {{"root", file}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "not a folder: " + file);
  EXPECT_FALSE(catalog_busy.load());
}

// A removal that takes an asset while the ingest renders it: the ingest goes
// on, and the renditions it made for that asset do not stay in the store.
struct RemovalDuringRender {
  string name;
  // Builds the command's arguments from the ids that the render hook looks up. A case uses the one
  // it needs and leaves the other unnamed.
  std::function<json(std::int64_t volume, std::int64_t asset)> command;
  string command_name;
};

class CatalogRemovalDuringRender : public CatalogIngestCommand,
                                   public ::testing::WithParamInterface<RemovalDuringRender> {
protected:
  // The hook is global and its lambda refers to local variables of the test body, so it has to be
  // gone before another test renders anything.
  ~CatalogRemovalDuringRender() override { set_catalog_render_hook(nullptr); }
};

TEST_P(CatalogRemovalDuringRender, LeavesNoRenditionWithoutARow) {
  const RemovalDuringRender& p = GetParam();
  // The photos differ in seed and so in bytes, which makes them two assets. Removing the one in
  // Gone must leave the other's renditions alone.
  c.jpeg("Gone/a.jpg", 24, 16, 1);
  c.jpeg("Kept/b.jpg", 24, 16, 2);
  std::atomic<bool> removed{false};
  string removal_answer;
  // This runs inside the ingest, once an asset exists but before its renditions are settled, which
  // is the moment the removal has to hit.
  set_catalog_render_hook([&](std::int64_t asset) {
    std::int64_t volume = 0;
    {
      // The writer lives only in this inner block. It has to be given back before the removal
      // command runs, since that command works on the same database.
      auto w = c.h.app.db->writer();
      const auto rel = db::query_one(
          w.conn(), "SELECT rel_path, volume_id FROM cat_file_instances WHERE asset_id = ?1",
          {asset}, [](const db::Row& r) {
            return std::pair{r.get<string>(0), r.get<std::int64_t>(1)};
          });
      // The hook is also called for the kept photo, and for that one it does nothing.
      if (!rel || rel->first != "Gone/a.jpg") return;
      volume = rel->second;
    }
    const auto a = call(p.command_name, p.command(volume, asset));
    // The answer is stored and judged after the ingest, so a failed removal shows up with its own
    // text in the test body.
    removal_answer = a.ok ? a.text : "failed: " + a.text;
    removed = true;
  });

  const auto answer = call("catalog_ingest", ingest_args());
  ASSERT_TRUE(answer.ok) << answer.text;
  // Without this check the test could pass with no removal at all, if the hook never met the photo
  // in Gone.
  ASSERT_TRUE(removed.load());
  EXPECT_NE(removal_answer.find("\"assets_removed\":1"), string::npos) << removal_answer;
  const json r = json::parse(answer.text);
  // Losing an asset to a removal is not a failure of the photo, so neither error list may mention
  // it.
  EXPECT_EQ(r["hash_errors"], json::array());
  EXPECT_EQ(r["derivative_errors"], json::array());

  auto w = c.h.app.db->writer();
  const auto rows = db::query_list(w.conn(), "SELECT file_path FROM cat_derivatives ORDER BY 1", {},
                                   [](const db::Row& row) { return row.get<string>(0); });
  EXPECT_EQ(rows.size(), 2u); // the kept photo's preview and thumbnail
  // Comparing the files on disk with the paths in the table works both ways: a rendition left
  // without a row fails the test, and so does a row whose file is missing. Both lists are sorted,
  // as the directory iterator promises no order.
  std::vector<string> files;
  for (const auto& e : fs::recursive_directory_iterator(db::derivative_store_dir(*c.h.app.db)))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, rows);
}

INSTANTIATE_TEST_SUITE_P(
    Removals, CatalogRemovalDuringRender,
    ::testing::Values(RemovalDuringRender{"assets",
                                          [](std::int64_t, std::int64_t asset) {
                                            // The inner braces make a JSON array that holds one
                                            // id.
                                            return json{{"assetIds", {asset}}};
                                          },
                                          "catalog_remove_assets"},
                      RemovalDuringRender{"folder",
                                          [](std::int64_t volume, std::int64_t) {
                                            // The folder is given relative to the volume, in the
                                            // same form as the stored rel_path.
                                            return json{{"volumeId", volume}, {"folder", "Gone"}};
                                          },
                                          "catalog_remove_folder"}),
    [](const ::testing::TestParamInfo<RemovalDuringRender>& i) { return i.param.name; });

} // namespace
} // namespace lumora::processing::catalog::testing
