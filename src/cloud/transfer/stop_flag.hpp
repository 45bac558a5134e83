#pragma once
// The stop of one upload run: a flag the cancel command sets from any thread,
// which wakes whatever waits on it, and the process-wide list that finds a
// run's flag by the run id the front end made for it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::cloud::transfer {

class UploadStopFlag {
public:
  using Clock = std::chrono::steady_clock;

  // Never reset once set.
  void set();
  bool is_set() const;
  // True once the flag has been set for at least `grace`.
  bool set_for(std::chrono::milliseconds grace) const;
  // Waits up to `wait`; true as soon as the flag is set (at once when it is).
  bool wait_for(std::chrono::milliseconds wait) const;
  // Waits up to `wait`, but no longer than `grace` past the stop; false when
  // the grace ran out first.
  bool sleep_within_grace(std::chrono::milliseconds wait, std::chrono::milliseconds grace) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Clock::time_point> set_at_;
};

using StopFlagPtr = std::shared_ptr<UploadStopFlag>;

// The flag of the first entry with this id (compared byte for byte), made and
// appended when there is none: a cancel that arrives before its send still
// stops it.
StopFlagPtr stop_flag_for_run(std::string_view run_id);
// Deletes every entry with this id.
void remove_run(std::string_view run_id);

namespace testing {
std::size_t registered_runs();
} // namespace testing

} // namespace lumora::cloud::transfer
