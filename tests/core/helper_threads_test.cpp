/*
 * Drives the shared helper threads with work closures that claim items from an atomic counter, so
 * that several threads running the same closure split the items among them. Each test reads its
 * counts once run or run_items has returned, which is the point where the work must be over. The
 * cases range over helper counts, a second job while the helpers are busy, and a callback that
 * throws while helpers work.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/helper_threads.hpp"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Waits for a condition other threads make true; false after a few seconds.
template <class Condition> bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(HelperThreads, EveryItemOnceWhateverTheHelpersAndBeforeFirstOnTheCaller) {
  for (std::size_t helpers : {0u, 1u, 3u, 8u, 64u}) {
    constexpr std::size_t kItems = 2000;
    std::vector<std::atomic<int>> done(kItems);
    std::atomic<std::size_t> next{0};
    const auto caller = std::this_thread::get_id();
    // A plain bool is enough because work tests the thread id first, so helpers never read it; the
    // callback that sets it has to run on the caller, which is checked below.
    bool before_ran = false;
    std::atomic<bool> caller_worked_before_it{false};
    const std::function<void()> work = [&] {
      if (std::this_thread::get_id() == caller && !before_ran) caller_worked_before_it = true;
      // next++ gives each index to one thread. A thread stops at its first index of 2000 or more,
      // so the counter may end above kItems.
      for (std::size_t k; (k = next++) < kItems;)
        done[k]++;
    };
    int befores = 0;
    HelperThreads::shared().run(helpers, work, [&] {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      ++befores;
      before_ran = true;
    });
    EXPECT_EQ(befores, 1) << helpers << " helpers";
    EXPECT_FALSE(caller_worked_before_it) << helpers << " helpers";
    for (std::size_t k = 0; k < kItems; ++k)
      ASSERT_EQ(done[k].load(), 1) << "item " << k << ", " << helpers << " helpers";
  }
}

TEST(HelperThreads, RunItemsRunsEveryItemOnce) {
  for (std::size_t helpers : {0u, 1u, 3u, 64u})
    for (std::size_t count : {0u, 1u, 5u, 1000u}) {
      std::vector<std::atomic<int>> done(count);
      HelperThreads::shared().run_items(helpers, count, [&](std::size_t k) { done[k]++; });
      for (std::size_t k = 0; k < count; ++k)
        ASSERT_EQ(done[k].load(), 1) << "item " << k << " of " << count << ", " << helpers;
    }
}

TEST(HelperThreads, AJobEndsWhileEveryHelperIsHeldByAnother) {
  // A first job holds the caller of its own and every helper there can be.
  std::atomic<std::size_t> held_next{0};
  std::atomic<std::size_t> holding{0};
  std::atomic<bool> release{false};
  const std::function<void()> hold = [&] {
    // Calls numbered 0 to kMost stay and hold their thread, which makes kMost helpers plus the
    // caller. A later call returns at once and leaves holding as it is.
    if (held_next++ > HelperThreads::kMost) return;
    ++holding;
    while (!release)
      std::this_thread::sleep_for(100us);
  };
  std::thread first([&] { HelperThreads::shared().run(HelperThreads::kMost, hold); });
  if (!eventually([&] { return holding == HelperThreads::kMost + 1; })) {
    // Release and join come before FAIL, which returns from the test: destroying a thread that is
    // still joinable would terminate the process.
    release = true;
    first.join();
    FAIL() << "the helpers were not all held, " << holding << " at work";
  }

  // The second job's caller counts every item itself, without waiting for a helper.
  constexpr std::size_t kItems = 500;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> counted{0};
  std::atomic<bool> helped{false};
  const auto caller = std::this_thread::get_id();
  const std::function<void()> work = [&] {
    for (; next++ < kItems; ++counted)
      if (std::this_thread::get_id() != caller) helped = true;
  };
  HelperThreads::shared().run(4, work);
  EXPECT_EQ(counted, kItems);
  EXPECT_FALSE(helped);

  release = true;
  first.join();
}

TEST(HelperThreads, AFailureOfBeforeComesOutOnceTheHelpersAtWorkHaveStopped) {
  std::atomic<int> inside{0};
  std::atomic<int> taken{0};
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    ++inside;
    // At 1 ms or more per item, the first item taken leaves plenty of work under way when the
    // callback throws.
    for (; next++ < 40; ++taken)
      std::this_thread::sleep_for(1ms);
    --inside;
  };
  const auto failing = [&] {
    // A helper is at work before this fails.
    ASSERT_TRUE(eventually([&] { return taken > 0; }));
    throw std::runtime_error("encoding failed");
  };
  EXPECT_THROW(HelperThreads::shared().run(2, work, failing), std::runtime_error);
  // work refers to locals of this test, so run must not let the exception out while a helper is
  // still inside.
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(taken, 40); // what the helpers took, they finished
}

} // namespace
} // namespace lumora
