/*
 * Shares a job between the calling thread and detached helper threads. The job lives on the
 * caller's stack and is queued by pointer; helpers take places from the oldest job, and the caller
 * withdraws the untaken places before it waits for the running count to reach zero. One mutex
 * guards the queue and all the counts.
 */
#include "core/helper_threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumora {

struct HelperThreads::State {
  struct Job {
    const std::function<void()>* work;
    std::size_t places;  // helpers that may still join
    std::size_t running; // helpers at work on it
    std::condition_variable done;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job*> open; // jobs with places left, oldest first
  std::size_t threads = 0;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return !open.empty(); });
      Job* job = open.front();
      ++job->running;
      // Taking the last place also removes the job, so a queued job has places above zero; run()
      // relies on this when it looks the job up to erase it.
      if (--job->places == 0) open.pop_front();
      lock.unlock();
      (*job->work)();
      lock.lock();
      // The caller waits under this lock, so the job outlives this notice.
      if (--job->running == 0 && job->places == 0) job->done.notify_all();
    }
  }

  // Called with the lock held; a thread that cannot be started leaves fewer.
  void start_up_to(std::size_t wanted) {
    while (threads < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;
      }
      ++threads;
    }
  }
};

HelperThreads::HelperThreads() : state_(*new State()) {}

HelperThreads& HelperThreads::shared() {
  static HelperThreads* const set = new HelperThreads();
  return *set;
}

void HelperThreads::run(std::size_t helpers, const std::function<void()>& work,
                        const std::function<void()>& before) {
  helpers = std::min(helpers, kMost);
  State& s = state_;
  State::Job job{&work, helpers, 0, {}};
  if (helpers > 0) {
    {
      std::lock_guard lock(s.mutex);
      s.start_up_to(helpers);
      s.open.push_back(&job);
    }
    s.wake.notify_all();
  }
  std::exception_ptr failed;
  try {
    if (before) before();
    work();
  } catch (...) {
    // Held back because helpers may still use the job in this stack frame, which must not unwind
    // before the wait below.
    failed = std::current_exception();
  }
  if (helpers > 0) {
    std::unique_lock lock(s.mutex);
    if (job.places > 0) {
      // If one of 3 helpers has joined, places is 2 here; zero stops further joins and lets that
      // helper's last decrement signal done.
      job.places = 0;
      s.open.erase(std::find(s.open.begin(), s.open.end(), &job));
    }
    job.done.wait(lock, [&] { return job.running == 0; });
  }
  if (failed) std::rethrow_exception(failed);
}

void HelperThreads::run_items(std::size_t helpers, std::size_t count,
                              const std::function<void(std::size_t)>& item,
                              const std::function<void()>& before) {
  std::atomic<std::size_t> next{0};
  run(
      helpers,
      [&] {
        // Each index is handed out once; a draw at or past count ends that thread's loop.
        for (std::size_t k; (k = next.fetch_add(1)) < count;)
          item(k);
      },
      before);
}

} // namespace lumora
