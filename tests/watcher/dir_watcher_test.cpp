#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dir_watcher.hpp"
#include "temp_home.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DirWatcher, RefusesWhatIsNotAFolder) {
  lumora::testing::TempDir tmp;
  lumora::testing::write_file(tmp / "f", "x");
  DirWatcher w(250ms, [](const WatchEvent&) {});
  EXPECT_THROW(w.watch((tmp / "missing").string()), std::system_error);
  EXPECT_THROW(w.watch((tmp / "f").string()), std::system_error);
  w.unwatch((tmp / "never-watched").string()); // nothing to do
}

// The system's event queue fills while the handler is busy: the overflow
// arrives as a watcher error instead of being lost or taken for changes.
TEST(DirWatcher, QueueOverflowBecomesAnError) {
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "queue limit " << limit;

  lumora::testing::TempDir tmp;
  std::mutex m;
  std::condition_variable cv;
  bool first_batch = false, release = false, overflow = false;
  DirWatcher w(10ms, [&](const WatchEvent& e) {
    std::unique_lock lock(m);
    if (std::holds_alternative<WatchError>(e)) {
      overflow = true;
      cv.notify_all();
      return;
    }
    if (!first_batch) {
      first_batch = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; }); // hold the watcher thread
    }
  });
  w.watch(tmp.path().string());
  lumora::testing::write_file(tmp / "first", "x");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return first_batch; }));
  }
  // Each create gives at least one event; go well past the limit.
  for (long i = 0; i < limit + 100; ++i) {
    int fd = ::open((tmp / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::unique_lock lock(m);
  release = true;
  cv.notify_all();
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return overflow; }));
}

// Every entry of every batch, for tests that wait for one to arrive.
class Recorder {
public:
  WatchHandler handler() {
    return [this](const WatchEvent& e) {
      std::lock_guard lock(m_);
      if (const auto* batch = std::get_if<WatchBatch>(&e))
        for (const auto& entry : *batch)
          seen_.push_back(entry.native());
      cv_.notify_all();
    };
  }
  bool wait_for(const std::string& entry, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return count_locked(entry) > 0; });
  }
  std::size_t count(const std::string& entry) {
    std::lock_guard lock(m_);
    return count_locked(entry);
  }
  void clear() {
    std::lock_guard lock(m_);
    seen_.clear();
  }

private:
  std::size_t count_locked(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), entry));
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// A card ejected and put back at the same place: the folder goes and comes
// back (here with the folders above it too, or moved away first), and is
// watched again without being asked.
TEST(DirWatcher, AFolderThatComesBackIsWatchedAgain) {
  struct Case {
    const char* what;
    const char* watched; // below the temporary folder
    std::function<void(const fs::path& tmp)> go;
  } cases[] = {
      {"removed", "card", [](const fs::path& t) { fs::remove_all(t / "card"); }},
      {"removed with its parent", "media/card/DCIM",
       [](const fs::path& t) { fs::remove_all(t / "media"); }},
      {"moved away", "card", [](const fs::path& t) { fs::rename(t / "card", t / "elsewhere"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lumora::testing::TempDir tmp;
    const fs::path d = tmp / c.watched;
    fs::create_directories(d);
    Recorder seen;
    DirWatcher w(10ms, seen.handler());
    w.watch(d.string());
    c.go(tmp.path());
    std::this_thread::sleep_for(100ms); // the system drops the watch
    fs::create_directories(d);
    EXPECT_TRUE(seen.wait_for(d.string() + "/")) << "the return is a change inside the folder";
    lumora::testing::write_file(d / "IMG_0001.JPG", "x");
    EXPECT_TRUE(seen.wait_for((d / "IMG_0001.JPG").string()));
    if (fs::exists(tmp / "elsewhere")) {
      lumora::testing::write_file(tmp / "elsewhere" / "old.jpg", "x");
      lumora::testing::write_file(d / "IMG_0002.JPG", "x");
      ASSERT_TRUE(seen.wait_for((d / "IMG_0002.JPG").string()));
      EXPECT_EQ(seen.count((d / "old.jpg").string()), 0u) << "the moved folder is not the key";
    }
  }
}

TEST(DirWatcher, AFolderForgottenWhileGoneIsNotWatchedWhenItComesBack) {
  lumora::testing::TempDir tmp;
  const fs::path d = tmp / "card", control = tmp / "control";
  fs::create_directories(d);
  fs::create_directories(control);
  Recorder seen;
  DirWatcher w(10ms, seen.handler());
  w.watch(d.string());
  w.watch(control.string());
  fs::remove(d);
  std::this_thread::sleep_for(100ms);
  w.unwatch(d.string());
  fs::create_directories(d);
  lumora::testing::write_file(d / "a.jpg", "x");
  lumora::testing::write_file(control / "c.jpg", "x");
  ASSERT_TRUE(seen.wait_for((control / "c.jpg").string()));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.count((d / "a.jpg").string()), 0u);
  EXPECT_EQ(seen.count(d.string() + "/"), 0u);
}

// A card unmounted and mounted again at a folder that stays: the folder
// itself never goes, so only the mount table tells.
TEST(DirWatcher, AMountAgainAtTheSamePlaceIsWatchedAgain) {
  lumora::testing::TempDir tmp;
  const fs::path d = tmp / "card";
  fs::create_directories(d);
  if (::mount("lumora-test", d.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); } // whatever is still mounted there
  } unmount{d};
  Recorder seen;
  DirWatcher w(10ms, seen.handler());
  w.watch(d.string());
  ASSERT_EQ(::umount(d.c_str()), 0);
  ASSERT_TRUE(seen.wait_for(d.string() + "/")) << "the folder under the mount is watched";
  seen.clear();
  ASSERT_EQ(::mount("lumora-test", d.c_str(), "tmpfs", 0, "size=1m"), 0);
  EXPECT_TRUE(seen.wait_for(d.string() + "/")) << "the new mount is watched";
  lumora::testing::write_file(d / "IMG_0001.JPG", "x");
  EXPECT_TRUE(seen.wait_for((d / "IMG_0001.JPG").string()));
}

} // namespace
} // namespace lumora::platform
