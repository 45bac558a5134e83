#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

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

} // namespace
} // namespace lumora::platform
