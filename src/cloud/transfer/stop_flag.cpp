/*
 * Keeps the moment a stop was asked for, wakes the threads waiting on it, and finds a run's flag
 * by id under a separate lock. The cancelling and the sending side share a flag through its shared
 * pointer, so it outlives its removal from the list while either still holds it.
 */
#include "cloud/transfer/stop_flag.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumora::cloud::transfer {
namespace {

std::mutex g_registry_mutex;
std::vector<std::pair<std::string, StopFlagPtr>>& registry() {
  static std::vector<std::pair<std::string, StopFlagPtr>> runs;
  return runs;
}

} // namespace

void UploadStopFlag::set() {
  {
    std::lock_guard lock(mutex_);
    // A repeated stop keeps the first moment, so it can't extend the grace.
    if (!set_at_) set_at_ = Clock::now();
  }
  changed_.notify_all();
}

bool UploadStopFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_at_.has_value();
}

bool UploadStopFlag::set_for(std::chrono::milliseconds grace) const {
  std::lock_guard lock(mutex_);
  return set_at_ && Clock::now() - *set_at_ >= grace;
}

bool UploadStopFlag::wait_for(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return set_at_.has_value(); });
}

bool UploadStopFlag::sleep_within_grace(std::chrono::milliseconds wait,
                                        std::chrono::milliseconds grace) const {
  std::unique_lock lock(mutex_);
  const auto until = Clock::now() + wait;
  for (;;) {
    // Worked out again after each wake, since a stop may have come meanwhile and pulled the
    // deadline in. When the wait and the grace end together, the grace wins and the result is
    // false.
    const auto deadline = set_at_ ? std::min(until, *set_at_ + grace) : until;
    if (Clock::now() >= deadline) return !(set_at_ && Clock::now() >= *set_at_ + grace);
    changed_.wait_until(lock, deadline);
  }
}

StopFlagPtr stop_flag_for_run(std::string_view run_id) {
  std::lock_guard lock(g_registry_mutex);
  auto& runs = registry();
  for (const auto& [id, flag] : runs)
    if (id == run_id) return flag;
  runs.emplace_back(std::string(run_id), std::make_shared<UploadStopFlag>());
  return runs.back().second;
}

void remove_run(std::string_view run_id) {
  std::lock_guard lock(g_registry_mutex);
  auto& runs = registry();
  std::erase_if(runs, [&](const auto& entry) { return entry.first == run_id; });
}

namespace testing {
std::size_t registered_runs() {
  std::lock_guard lock(g_registry_mutex);
  return registry().size();
}
} // namespace testing

} // namespace lumora::cloud::transfer
