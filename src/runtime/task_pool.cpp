/*
 * Runs posted tasks on threads that are started on demand and retire after an idle spell. post()
 * queues a task and wakes or starts a worker, and run_worker() takes tasks from the front of the
 * queue. A retiring worker puts itself on finished_, to be joined by a later post() or by stop().
 * The shared state is guarded by mutex_, which is released while a task runs.
 */
#include "runtime/task_pool.hpp"

#include <stdexcept>

#include "logging/log.hpp"

namespace lumora::runtime {
namespace {
constexpr std::string_view kTarget = "lumora_local_lib::runtime";
}

TaskPool::TaskPool() : TaskPool(Options{}) {}

TaskPool::TaskPool(Options options) : options_(options) {
  if (options_.max_threads == 0) options_.max_threads = 1;
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::post(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("the task runtime is shutting down");
    finished = take_finished_locked();
    queue_.push_back(std::move(task));
    // idle_ still counts a woken thread until it holds the lock, so the whole queue is compared:
    // with two idle threads and one task already waiting, this task makes two and a notify is
    // enough, while a third would go on to start a thread.
    if (queue_.size() <= idle_) {
      wake_.notify_one();
    } else if (workers_.size() - finished_.size() < options_.max_threads) {
      try {
        spawn_locked();
      } catch (...) {
        // With a live thread the task still runs once that one is free.
        if (workers_.size() == finished_.size()) {
          // This task is still at the back because the lock was never released. The retired
          // threads are joined before the throw, as destroying a joinable std::thread ends the
          // program.
          queue_.pop_back();
          for (auto& t : finished)
            t.join();
          throw;
        }
        log::warn(kTarget, "could not start a task thread; the task waits for a free one");
      }
    }
  }
  for (auto& t : finished)
    t.join();
}

void TaskPool::spawn_locked() {
  workers_.emplace_back();
  auto it = std::prev(workers_.end());
  try {
    // The new thread blocks on mutex_ until the caller releases it, so it
    // never sees its list entry half made.
    it->thread = std::thread([this, it] { run_worker(it); });
  } catch (...) {
    workers_.erase(it);
    throw;
  }
}

std::vector<std::thread> TaskPool::take_finished_locked() {
  std::vector<std::thread> out;
  out.reserve(finished_.size());
  for (auto it : finished_) {
    out.push_back(std::move(it->thread));
    workers_.erase(it);
  }
  finished_.clear();
  return out;
}

void TaskPool::run_worker(WorkerList::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        log::error(kTarget, "task failed: {}", e.what());
      } catch (...) {
        log::error(kTarget, "task failed with an unknown error");
      }
      task = nullptr; // release what the task holds before taking the lock
      lock.lock();
      if (--running_ == 0 && queue_.empty()) idle_wake_.notify_all();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = wake_.wait_for(lock, options_.idle_timeout,
                                [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  if (!stopping_) finished_.push_back(self);
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_wake_.wait(lock, [this] { return running_ == 0 && queue_.empty(); });
}

void TaskPool::stop() {
  WorkerList all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    finished_.clear();
    // Splicing moves the entries without invalidating the workers' iterators. The joins follow
    // without the lock, which the workers need to drain the queue.
    all.splice(all.end(), workers_);
  }
  for (auto& w : all)
    if (w.thread.joinable()) w.thread.join();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size() - finished_.size();
}

} // namespace lumora::runtime
