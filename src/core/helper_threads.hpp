#pragma once
// Threads kept waiting for short jobs that are split across cores (a few
// milliseconds of counting, say), so that such a job doesn't start threads of
// its own every time: a thread started in a busy application could wait
// milliseconds for its first run. The caller works too, and never waits for a
// helper that has not started: once its own share is done it takes back the
// places no helper has taken and waits only for the helpers already at work.
#include <cstddef>
#include <functional>

namespace lumora {

class HelperThreads {
public:
  // At most this many helpers join one job.
  static constexpr std::size_t kMost = 8;

  // The process's one set, its threads started as jobs first ask for them; it
  // lives until the process ends.
  static HelperThreads& shared();

  // Runs `before` and then `work` on the calling thread while up to `helpers`
  // (at most kMost) kept threads each run `work` once beside it; returns once
  // every call of `work` that began has returned. `work` must take its items
  // from a shared counter (every call ends when no item is left), so any number
  // of helpers, none included, leaves the same result. An exception of `before`
  // or of the caller's `work` is rethrown once the helpers at work are done;
  // `work` must not throw on a helper (such an exception ends the process).
  void run(std::size_t helpers, const std::function<void()>& work,
           const std::function<void()>& before = {});
  // The same with the shared counter kept here: item(k) runs once for every k
  // below count, on whichever thread takes it.
  void run_items(std::size_t helpers, std::size_t count,
                 const std::function<void(std::size_t)>& item,
                 const std::function<void()>& before = {});

  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

private:
  HelperThreads();
  struct State;
  State& state_; // never destroyed: its threads wait on it until the process ends
};

} // namespace lumora
