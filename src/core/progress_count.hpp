#pragma once
// The done count of a run whose steps finish on several worker threads. A step
// is counted and reported under one lock: with a separate atomic a worker could
// report 1 after another had already reported 2, and the screen's count would
// run backwards.
#include <cstdint>
#include <mutex>

namespace lumora {

class ProgressCount {
public:
  ProgressCount() = default;
  explicit ProgressCount(std::uint64_t start) : done_(start) {}
  ProgressCount(const ProgressCount&) = delete;
  ProgressCount& operator=(const ProgressCount&) = delete;

  // Counts one step, then calls report(done) before any other step is counted;
  // report must not step this count again. Returns the new count.
  template <class Report> std::uint64_t step(Report&& report) {
    std::lock_guard lock(mutex_);
    ++done_;
    report(done_);
    return done_;
  }

  std::uint64_t done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  void reset(std::uint64_t start) {
    std::lock_guard lock(mutex_);
    done_ = start;
  }

private:
  mutable std::mutex mutex_;
  std::uint64_t done_ = 0;
};

} // namespace lumora
