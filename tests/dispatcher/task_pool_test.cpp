/*
 * Drives the task pool with tasks that block, sleep, throw or post more tasks, and checks how many
 * run at once and which have finished. A shared Gate holds tasks in place and counts them under
 * one mutex, so a test can wait for a state instead of guessing at timing. The tasks capture
 * locals by reference, and most tests declare the pool first, so they wait for their tasks to
 * finish before those locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/task_pool.hpp"

namespace lumora::runtime {
namespace {

using namespace std::chrono_literals;

// Counts tasks that are running at the same time and lets a test hold them.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  // The highest value running has reached; it does not go down when tasks leave.
  int max_running = 0;
  int done = 0;
  bool open = false;

  void enter_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    max_running = std::max(max_running, ++running);
    cv.notify_all();
    // Waiting lets go of m, so other tasks can enter and be counted meanwhile. After limit the
    // task leaves even if nobody opened the gate.
    cv.wait_for(lock, limit, [&] { return open; });
    --running;
    ++done;
    cv.notify_all();
  }
  // pred runs with m held, so it may read the counters directly but must not lock m itself. False
  // means the time ran out first.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, pred);
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(TaskPool, EveryBlockedTaskGetsAThreadOfItsOwn) {
  TaskPool pool;
  Gate gate;
  // If the pool ran fewer than 64 at once, the rest would sit in the queue behind a closed gate
  // and running would not reach 64.
  constexpr int kTasks = 64;
  for (int i = 0; i < kTasks; ++i)
    pool.post([&] { gate.enter_and_wait(10s); });
  // All of them block at once: none waits for another to finish.
  EXPECT_TRUE(gate.wait_until([&] { return gate.running == kTasks; }));
  gate.release();
  EXPECT_TRUE(gate.wait_until([&] { return gate.done == kTasks; }));
}

TEST(TaskPool, IdleThreadsRetireAndNewOnesStartLater) {
  TaskPool pool(TaskPool::Options{.max_threads = 512, .idle_timeout = 50ms});
  Gate gate;
  for (int i = 0; i < 5; ++i)
    pool.post([&] { gate.enter_and_wait(10s); });
  ASSERT_TRUE(gate.wait_until([&] { return gate.running == 5; }));
  EXPECT_EQ(pool.thread_count(), 5u);
  gate.release();
  ASSERT_TRUE(gate.wait_until([&] { return gate.done == 5; }));
  // done goes up before a task has returned, and a thread retires only after idling, so the count
  // is polled for up to 5 seconds instead of read once.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);

  std::atomic<bool> ran{false};
  // No thread is left at this point, so the post has to start one; stop() then waits until the
  // task has run.
  pool.post([&] { ran = true; });
  pool.stop();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, BeyondTheCapTasksWaitTheirTurn) {
  TaskPool pool(TaskPool::Options{.max_threads = 2, .idle_timeout = 10s});
  Gate gate;
  // Nobody opens this gate, so each task leaves after its 20ms. Two at a time, six tasks take
  // about three rounds.
  for (int i = 0; i < 6; ++i)
    pool.post([&] { gate.enter_and_wait(20ms); });
  EXPECT_TRUE(gate.wait_until([&] { return gate.done == 6; }));
  EXPECT_LE(gate.max_running, 2);
}

TEST(TaskPool, StopRunsWhatIsQueuedThenRefusesNewTasks) {
  TaskPool pool(TaskPool::Options{.max_threads = 1, .idle_timeout = 10s});
  std::atomic<int> ran{0};
  // Keeps the single thread busy, so the next two tasks are still queued when stop() is called.
  pool.post([&] {
    std::this_thread::sleep_for(50ms);
    ++ran;
  });
  pool.post([&] { ++ran; });
  pool.post([&] { ++ran; });
  pool.stop();
  EXPECT_EQ(ran, 3);
  EXPECT_THROW(pool.post([] {}), std::runtime_error);
  pool.stop(); // a second stop is harmless
}

TEST(TaskPool, WaitIdleWaitsForFollowUpsAndKeepsThePoolOpen) {
  TaskPool pool;
  std::atomic<int> ran{0};
  pool.post([&] {
    std::this_thread::sleep_for(50ms);
    // Posted before the outer task ends, so the pool has work throughout. A wait_idle that looked
    // at the first task alone would return with ran at 1, not 2.
    pool.post([&] {
      std::this_thread::sleep_for(50ms);
      ++ran;
    });
    ++ran;
  });
  // A task that throws must still count as finished, or wait_idle would not return.
  pool.post([] { throw std::runtime_error("boom"); });
  pool.wait_idle();
  EXPECT_EQ(ran, 2);
  pool.post([&] { ++ran; });
  pool.wait_idle();
  EXPECT_EQ(ran, 3);
}

TEST(TaskPool, AThrowingTaskLeavesThePoolWorking) {
  TaskPool pool;
  pool.post([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception, so a handler for that type alone would let it escape the
  // thread and end the process.
  pool.post([] { throw 7; });
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  pool.stop();
  EXPECT_TRUE(ran);
}

} // namespace
} // namespace lumora::runtime
