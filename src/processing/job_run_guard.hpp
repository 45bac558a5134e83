#pragma once
// One run at a time per job for a kind of job work: a second start while one
// runs is refused, and the run's slot is given back however the run ends.
#include <cstdint>
#include <mutex>
#include <set>

namespace lumora::processing {

class JobRunSet {
public:
  // Whether the job was free (it is now taken).
  bool try_take(std::int64_t job_id);
  void give_back(std::int64_t job_id);

private:
  std::mutex mutex_;
  std::set<std::int64_t> running_;
};

class JobRunGuard {
public:
  JobRunGuard(JobRunSet& set, std::int64_t job_id)
      : set_(set), job_id_(job_id), held_(set.try_take(job_id)) {}
  ~JobRunGuard() {
    if (held_) set_.give_back(job_id_);
  }
  JobRunGuard(const JobRunGuard&) = delete;
  JobRunGuard& operator=(const JobRunGuard&) = delete;
  bool held() const { return held_; }

private:
  JobRunSet& set_;
  std::int64_t job_id_;
  bool held_;
};

} // namespace lumora::processing
