#pragma once
// The elastic pool that runs command tasks and start-up tasks. Command bodies
// block (file I/O, decoding, child processes), so each running task has a
// thread of its own: an idle thread takes a new task, otherwise a thread is
// started, up to a high cap; threads idle for a while retire. Fixed-size pools
// would let minutes-long commands hold up every call behind them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora::runtime {

class TaskPool {
public:
  struct Options {
    std::size_t max_threads = 512;                  // beyond this, tasks wait their turn
    std::chrono::milliseconds idle_timeout{10'000}; // an idle thread retires after this
  };

  TaskPool();
  explicit TaskPool(Options options);
  ~TaskPool(); // stop()
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts task as soon as a thread is free or can be started. Throws
  // std::runtime_error after stop(), and std::system_error when no thread
  // exists and none can be started (the task is then not kept).
  void post(std::function<void()> task);

  // Waits until no task is queued or running, tasks that tasks post included.
  // Must not be called from a task of this pool.
  void wait_idle();

  // Takes no new tasks, lets the queued and running ones finish and joins
  // every thread. Idempotent; must not be called from a task of this pool.
  void stop();

  std::size_t thread_count() const;

private:
  struct Worker {
    std::thread thread;
  };
  using WorkerList = std::list<Worker>;

  void run_worker(WorkerList::iterator self);
  void spawn_locked();
  std::vector<std::thread> take_finished_locked();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_wake_;
  std::deque<std::function<void()>> queue_;
  WorkerList workers_;
  std::vector<WorkerList::iterator> finished_; // retired, waiting to be joined
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

} // namespace lumora::runtime
