/*
 * Checks the folder-watch commands end to end: a subscribe or unsubscribe call goes through the
 * command table, real file changes follow on disk, and the events they cause are read back from
 * the harness's sink. Two tests at the top need no running watcher, since they feed paths straight
 * to the key and event functions. The rest share a fixture whose sink is never cleared, so event
 * counts only grow and tests compare them with a baseline taken earlier. Changes arrive
 * asynchronously, so an expected event is polled for, and an absent one is checked after a pause.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "command_harness.hpp"
#include "commands/dir_watch.hpp"
#include "lib/dir_watch.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

TEST(WatchKey, ComparesByComponents) {
  // Doubled slashes, trailing slashes and "." components drop out, but a leading "./" stays, so
  // "./a" and "a" are different keys. ".." stays too, because removing it by text alone could name
  // another folder when a link is involved.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "/a/b"},
      {"/a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/./a", "/a"},
      {"./a", "./a"},
      {"./a/./b", "./a/b"},
      {"a/.", "a"},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
      {"/A/b", "/A/b"},
      {"/a/../b", "/a/../b"},
      {"a//b", "a/b"},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(watch_key(in), out) << in;
}

TEST(OnDirChanged, OneEventPerParentFolderOfTheBatch) {
  testing::RecordingSink sink;
  // "/a/x", "/a/y" and "/a//x" all come down to "/a". "/c/" ends in a separator, so its parent is
  // "/c" itself, which is how a change with no entry name is reported.
  on_dir_changed(sink, platform::WatchBatch{"/a/x", "/a/y", "/b/z", "/a//x", "/", "/a",
                                            std::string("/bad\xFF/q"), "/c/"});
  std::vector<std::string> paths;
  for (const auto& [name, payload] : sink.events()) {
    EXPECT_EQ(name, "dir-changed");
    paths.push_back(payload.at("path").get<std::string>());
  }
  // "/" is its own parent; "/a" changed itself, so it is reported under "/"
  // (already reported); a folder that is not valid UTF-8 is skipped.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/", "/c"}));

  on_dir_changed(sink, platform::WatchError{"the event queue overflowed"});
  // The sink still holds the four events of the batch above, so four means nothing was added.
  EXPECT_EQ(sink.events().size(), 4u) << "an error emits nothing";
}

class DirWatchTest : public ::testing::Test {
protected:
  DirWatchTest() : h([](CommandTable& t) { register_dir_watch(t); }) { install_dir_watcher(h.app); }

  Answer sub(const fs::path& p) { return h.call("dir_watch_subscribe", args(p.string())); }
  Answer unsub(const fs::path& p) { return h.call("dir_watch_unsubscribe", args(p.string())); }
  static std::string args(const std::string& path) { return json{{"path", path}}.dump(); }
  std::size_t count(const fs::path& p) { return h.app.dir_watch->subscription_count(p.string()); }

  // Counts over the whole life of the sink; the path must match exactly as text, so a link and its
  // target are counted apart.
  std::size_t events_for(const fs::path& p) {
    std::size_t n = 0;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "dir-changed" && payload.at("path") == p.string()) ++n;
    return n;
  }
  // Waits until p has more than `seen` events.
  bool wait_event(const fs::path& p, std::size_t seen = 0, std::chrono::milliseconds limit = 5s) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (events_for(p) > seen) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared before the harness, so it is destroyed after it, and the folders outlive the app that
  // watches them.
  testing::TempDir tmp;
  Harness h;
};

TEST_F(DirWatchTest, CountsSubscriptionsAndWatchesUntilTheLastGoes) {
  auto d = tmp / "d", control = tmp / "control";
  fs::create_directory(d);
  fs::create_directory(control);
  ASSERT_TRUE(h.app.dir_watch);
  EXPECT_EQ(sub(d).text, "null");
  EXPECT_EQ(sub(d).text, "null");
  EXPECT_EQ(sub(control).text, "null");
  EXPECT_EQ(count(d), 2u);

  EXPECT_EQ(unsub(d).text, "null");
  EXPECT_EQ(count(d), 1u);
  testing::write_file(d / "one.jpg", "x");
  EXPECT_TRUE(wait_event(d)) << "one subscription left, still watched";

  EXPECT_EQ(unsub(d).text, "null");
  EXPECT_EQ(count(d), 0u);
  // The write of one.jpg has already been reported, so the check below needs this baseline rather
  // than zero.
  std::size_t before = events_for(d);
  testing::write_file(d / "two.jpg", "x");
  // The control folder proves that the watcher is still delivering; without its event, silence
  // about d could just mean a slow watcher.
  testing::write_file(control / "c.jpg", "x");
  ASSERT_TRUE(wait_event(control));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_for(d), before) << "no subscription left, no events";

  EXPECT_EQ(unsub(d).text, "null") << "a further unsubscribe changes nothing";
  EXPECT_EQ(count(d), 0u);
}

TEST_F(DirWatchTest, TrailingSeparatorIsTheSameFolder) {
  auto d = tmp / "d";
  fs::create_directory(d);
  EXPECT_EQ(sub(d).text, "null");
  EXPECT_EQ(h.call("dir_watch_subscribe", args(d.string() + "/")).text, "null");
  EXPECT_EQ(count(d), 2u);
  // The count is looked up by the normalised key, so even an odd spelling finds both
  // subscriptions.
  EXPECT_EQ(h.app.dir_watch->subscription_count(d.string() + "//./"), 2u);
  EXPECT_EQ(h.call("dir_watch_unsubscribe", args(d.string() + "/")).text, "null");
  EXPECT_EQ(count(d), 1u);
  testing::write_file(d / "x.jpg", "x");
  EXPECT_TRUE(wait_event(d));
}

TEST_F(DirWatchTest, AFileOrAMissingPathIsNotWatched) {
  testing::write_file(tmp / "photo.jpg", "x");
  for (std::string p : {(tmp / "photo.jpg").string(), (tmp / "missing").string(), std::string()}) {
    // The command answers null even when nothing can be watched; only the count of 0 shows it.
    EXPECT_EQ(h.call("dir_watch_subscribe", args(p)).text, "null") << p;
    EXPECT_EQ(h.app.dir_watch->subscription_count(p), 0u) << p;
    EXPECT_EQ(h.call("dir_watch_unsubscribe", args(p)).text, "null") << p;
  }
}

TEST_F(DirWatchTest, ALinkAndItsFolderKeepTheirOwnSubscriptions) {
  auto d = tmp / "d", link = tmp / "link";
  fs::create_directory(d);
  fs::create_directory_symlink(d, link);
  EXPECT_EQ(sub(d).text, "null");
  EXPECT_EQ(sub(link).text, "null");
  testing::write_file(d / "a.jpg", "x");
  EXPECT_TRUE(wait_event(d));
  EXPECT_TRUE(wait_event(link)) << "a change is reported under each name of the folder";

  // Both names share one system watch; dropping one must keep the other.
  EXPECT_EQ(unsub(d).text, "null");
  // Fresh baselines are needed because a.jpg has already produced events under both names.
  std::size_t d_before = events_for(d), link_before = events_for(link);
  testing::write_file(d / "b.jpg", "x");
  EXPECT_TRUE(wait_event(link, link_before));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_for(d), d_before);

  EXPECT_EQ(unsub(link).text, "null");
  EXPECT_EQ(sub(d).text, "null") << "the folder can be watched again after the last name went";
  d_before = events_for(d);
  testing::write_file(d / "c.jpg", "x");
  EXPECT_TRUE(wait_event(d, d_before));
}

TEST_F(DirWatchTest, HundredsOfNewFilesGiveOneEventPerBatch) {
  auto d = tmp / "card";
  fs::create_directory(d);
  EXPECT_EQ(sub(d).text, "null");
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i)
    testing::write_file(d / fmt::format("IMG_{:04}.JPG", i), "jpeg");
  auto spent = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(wait_event(d));
  std::this_thread::sleep_for(600ms); // the last batch falls due
  // Batches start at most every 250 ms, and each reports the folder once.
  auto batches = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() / 250 + 2;
  // If writing takes 600 ms, 600 / 250 gives 2, and 2 more allow for the batches at either end, so
  // at most 4 events may arrive for 300 files.
  EXPECT_LE(events_for(d), static_cast<std::size_t>(batches));
  for (const auto& [name, payload] : h.sink->events())
    EXPECT_EQ(payload.at("path"), d.string()) << "entries are reported by their folder";
}

TEST_F(DirWatchTest, AChangeOfTheFolderItselfIsReportedUnderItsParent) {
  auto d = tmp / "d";
  fs::create_directory(d);
  EXPECT_EQ(sub(d).text, "null");
  // Changing the mode touches the folder's own entry, not anything inside it, so the event's
  // parent is the temporary folder.
  ASSERT_EQ(chmod(d.c_str(), 0700), 0);
  EXPECT_TRUE(wait_event(tmp.path()));
  EXPECT_EQ(events_for(d), 0u);
}

TEST_F(DirWatchTest, AFolderMadeAgainRefreshesWithoutAnotherSubscribe) {
  auto d = tmp / "card";
  fs::create_directory(d);
  EXPECT_EQ(sub(d).text, "null");
  fs::remove(d);
  // Gives the watcher time to notice the removal before the folder is back; the baseline then
  // leaves out events of the removal itself.
  std::this_thread::sleep_for(100ms);
  std::size_t before = events_for(d);
  fs::create_directory(d);
  ASSERT_TRUE(wait_event(d, before)) << "the folder's return refreshes it";
  before = events_for(d);
  testing::write_file(d / "IMG_0001.JPG", "x");
  EXPECT_TRUE(wait_event(d, before));
  // The subscription outlived the folder: its return neither dropped nor doubled it.
  EXPECT_EQ(count(d), 1u);
}

} // namespace
} // namespace lumora
