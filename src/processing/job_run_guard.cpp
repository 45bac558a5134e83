/*
 * Keeps the running job ids in one mutex-guarded set, so the insert itself decides a race.
 */
#include "processing/job_run_guard.hpp"

namespace lumora::processing {

bool JobRunSet::try_take(std::int64_t job_id) {
  std::lock_guard lock(mutex_);
  return running_.insert(job_id).second;
}

void JobRunSet::give_back(std::int64_t job_id) {
  std::lock_guard lock(mutex_);
  running_.erase(job_id);
}

} // namespace lumora::processing
