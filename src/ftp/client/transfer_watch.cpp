/*
 * Holds a transfer to a minimum rate and lets a cancel break off waits on its sockets. Bytes
 * reported through taken() add up to a total, which check() compares with a sample from at least
 * one window earlier, after it has looked for a cancel. The cancel flag and the lent descriptors
 * change under one lock, and the process-wide floor has a lock of its own.
 */
#include "ftp/client/transfer_watch.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <sys/socket.h>

namespace lumora::ftp {
namespace {

std::mutex floor_lock;
TransferFloor current_floor;

} // namespace

TransferFloor transfer_floor() {
  std::lock_guard g(floor_lock);
  return current_floor;
}

void set_transfer_floor_for_tests(const TransferFloor& floor) {
  std::lock_guard g(floor_lock);
  current_floor = floor;
}

std::string transfer_stalled_text(const TransferFloor& floor) {
  const std::string rate = floor.bytes_per_second % 1024 == 0
                               ? fmt::format("{} KiB/s", floor.bytes_per_second / 1024)
                               : fmt::format("{} bytes/s", floor.bytes_per_second);
  return fmt::format("the server stopped taking data: under {} for {:g} s", rate,
                     static_cast<double>(floor.window.count()) / 1000.0);
}

void SendCancel::cancel() noexcept {
  std::lock_guard g(lock_);
  // hold() takes the same lock, so a socket lent while a cancel runs is shut down either by this
  // loop or by hold() itself.
  flag_.store(true);
  for (int fd : held_)
    (void)::shutdown(fd, SHUT_RDWR);
}

void SendCancel::hold(int fd) noexcept {
  if (fd < 0) return;
  std::lock_guard g(lock_);
  try {
    held_.push_back(fd);
  } catch (...) {
    // Unheld, the socket still ends at the next slice's look at the flag.
  }
  if (flag_.load()) (void)::shutdown(fd, SHUT_RDWR);
}

void SendCancel::release(int fd) noexcept {
  if (fd < 0) return;
  std::lock_guard g(lock_);
  if (const auto it = std::find(held_.begin(), held_.end(), fd); it != held_.end()) held_.erase(it);
}

TransferWatch::TransferWatch(TransferControl* control)
    : control_(control), floor_(transfer_floor()) {
  samples_.emplace_back(Clock::now(), 0);
}

void TransferWatch::check() {
  if (control_ && control_->cancelled()) throw TransferCancelledError();
  const auto now = Clock::now();
  // A sample every eighth of the window: the window is judged within that much.
  if (now - samples_.back().first >= floor_.window / 8) samples_.emplace_back(now, total_);
  const auto window_start = now - floor_.window;
  // Leaves at the front the newest sample at least one window old; one sample stays in any case,
  // so front() and back() are valid.
  while (samples_.size() > 1 && samples_[1].first <= window_start)
    samples_.pop_front();
  if (samples_.front().first > window_start) return; // not a whole window yet
  // Multiplying first keeps windows under a second from rounding to zero: 1024 bytes/s over 250 ms
  // needs 256 bytes, over 60000 ms 61440.
  const std::uint64_t needed = floor_.bytes_per_second *
                               static_cast<std::uint64_t>(floor_.window.count()) / 1000;
  if (total_ - samples_.front().second >= needed) return;
  if (control_) control_->stalled.store(true);
  throw TransferStalledError(transfer_stalled_text(floor_));
}

} // namespace lumora::ftp
