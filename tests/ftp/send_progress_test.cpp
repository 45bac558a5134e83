// The send's byte accounting and its throttled, estimated progress reports.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/send/send_progress.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Checks how byte counts from upload channels become progress snapshots and throttled callbacks.
// The fixture writes real files of the given sizes and appends a path that does not exist, so each
// batch has one unreadable entry. Tests claim a slot with start, feed it through a ProgressHandle
// and then read a snapshot directly with now, or look at what the callback collected in seen. That
// callback holds this, so a Tracked must stay where it was built.
struct Tracked {
  TempDir dir;
  std::vector<std::string> files;
  std::vector<ProgressSnapshot> seen;
  std::unique_ptr<SendProgress> progress;

  Tracked(std::vector<std::size_t> sizes, std::size_t channels,
          std::chrono::milliseconds interval = 0ms) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      files.push_back((dir.path() / std::to_string(i)).string());
      write_file(files.back(), std::string(sizes[i], 'x'));
    }
    files.push_back((dir.path() / "missing").string());
    progress = std::make_unique<SendProgress>(
        files, channels, interval, [this](const ProgressSnapshot& p) { seen.push_back(p); });
  }
  void start(std::size_t slot, std::size_t file) {
    std::lock_guard g(progress->lock);
    // One past the highest file begun; max keeps it from falling when a lower index starts later.
    progress->started = std::max(progress->started, file + 1);
    progress->channels[slot] = {true, file, 0, 0};
  }
  ProgressSnapshot now() {
    std::lock_guard g(progress->lock);
    return progress_snapshot(*progress);
  }
};

TEST(SendProgress, SizesAreTakenOnceAndUnreadableCountsZero) {
  Tracked t({100, 300}, 1);
  EXPECT_EQ(t.progress->sizes, (std::vector<std::uint64_t>{100, 300, 0}));
  EXPECT_EQ(t.now().bytes_total, 400u);
  EXPECT_EQ(t.now().files_total, 3u);
}

TEST(SendProgress, ARetriedFileIsCountedOnce) {
  Tracked t({1000}, 1);
  t.start(0, 0);
  const ProgressHandle h{t.progress.get(), 0};
  h.expect(1000);
  h.report(400);
  h.report(300); // a smaller report changes nothing
  EXPECT_EQ(t.now().bytes_sent, 400u);
  // The retry starts again from its first byte.
  h.expect(1000);
  h.report(200);
  h.report(1000);
  EXPECT_EQ(t.now().bytes_sent, 1000u);
  EXPECT_EQ(t.now().bytes_total, 1000u);
}

TEST(SendProgress, EstimateLearnsTheRenderedRatio) {
  Tracked t({1000, 1000, 1000}, 2);
  t.start(0, 0);
  ProgressHandle{t.progress.get(), 0}.expect(250);
  ProgressHandle{t.progress.get(), 0}.report(250);
  {
    std::lock_guard g(t.progress->lock);
    // Retires file 0 by hand. Totals and slot change under one lock, so no snapshot counts its 250
    // bytes twice or misses them. The ratio is now 250 / 1000.
    t.progress->done_output += 250;
    t.progress->done_source += 1000;
    t.progress->channels[0] = {};
  }
  t.start(1, 1); // size not known yet: a quarter of its source
  // 250 sent, 250 expected for file 1, 250 for file 2, nothing for the missing one.
  EXPECT_EQ(t.now().bytes_total, 750u);
  EXPECT_EQ(t.now().file_idx, 2u);
}

TEST(SendProgress, UnforcedReportsAreThrottledFirstAndLastAreNot) {
  Tracked t({5000}, 1, 10s);
  {
    std::lock_guard g(t.progress->lock);
    send_progress_report(*t.progress, true);
  }
  t.start(0, 0);
  const ProgressHandle h{t.progress.get(), 0};
  for (int i = 1; i <= 50; ++i)
    h.report(static_cast<std::uint64_t>(i) * 100);
  ASSERT_EQ(t.seen.size(), 1u);
  send_progress_finish(*t.progress);
  ASSERT_EQ(t.seen.size(), 2u);
  // The last report gets through although the 10 s interval is still running, and its file_idx is
  // 2, the whole batch, though only file 0 was started.
  EXPECT_TRUE(t.seen.back().done);
  EXPECT_EQ(t.seen.back().bytes_sent, 5000u);
  EXPECT_EQ(t.seen.back().bytes_total, 5000u);
  EXPECT_EQ(t.seen.back().file_idx, 2u);
}

TEST(SendProgress, NoCallbackNoWork) {
  TempDir dir;
  // With a zero interval, throttling cannot be what keeps emissions at 0.
  SendProgress p({}, 1, 0ms, nullptr);
  ProgressHandle{&p, 0}.report(10);
  send_progress_finish(p);
  EXPECT_EQ(p.emissions, 0u);
}

} // namespace
} // namespace lumora::ftp
