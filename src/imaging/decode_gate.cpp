#include "imaging/decode_gate.hpp"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#include <unistd.h>

namespace lumora::imaging {
namespace {

// The gate this thread is inside, how many passes deep, the ticket it came in
// with, and what its nested passes added: those bytes count until its first
// pass leaves, since the pixels they stand for usually live that long.
thread_local const DecodeGate* t_gate = nullptr;
thread_local int t_depth = 0;
thread_local std::uint64_t t_ticket = 0;
thread_local std::uint64_t t_added = 0;

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(page);
}

} // namespace

DecodeGate::DecodeGate(unsigned slots, std::uint64_t budget)
    : slots_(std::max(1u, slots)), budget_(std::max<std::uint64_t>(1, budget)) {}

DecodeGate::Pass DecodeGate::enter(std::uint64_t bytes) {
  const std::uint64_t need = std::min(bytes, budget_); // the largest runs alone
  std::unique_lock lock(mutex_);
  if (t_gate == this) return grow(lock, need);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] {
    return ticket == serving_ && growing_.empty() && stats_.inside < slots_ &&
           stats_.bytes_inside + need <= budget_;
  });
  ++serving_;
  ++stats_.inside;
  stats_.bytes_inside += need;
  ++stats_.entered;
  stats_.peak_inside = std::max(stats_.peak_inside, stats_.inside);
  stats_.peak_bytes = std::max(stats_.peak_bytes, stats_.bytes_inside);
  lock.unlock();
  turn_.notify_all(); // the next in line may fit too
  t_gate = this;
  t_depth = 1;
  t_ticket = ticket;
  t_added = 0;
  return Pass(this, need, true);
}

// A thread inside that needs more waits for room like a newcomer, but ahead of
// them. When every decode inside waits to grow, no one will leave to make room:
// the one that came in first grows anyway, as the largest decode runs alone.
DecodeGate::Pass DecodeGate::grow(std::unique_lock<std::mutex>& lock, std::uint64_t need) {
  growing_.insert(t_ticket);
  ++stats_.growing;
  turn_.notify_all(); // a grower that came in first may now be the last one moving
  turn_.wait(lock, [&] {
    return stats_.bytes_inside + need <= budget_ ||
           (growing_.size() == stats_.inside && *growing_.begin() == t_ticket);
  });
  growing_.erase(t_ticket);
  --stats_.growing;
  stats_.bytes_inside += need;
  ++stats_.nested;
  stats_.peak_bytes = std::max(stats_.peak_bytes, stats_.bytes_inside);
  lock.unlock();
  turn_.notify_all(); // newcomers may enter once no one waits to grow
  t_added += need;
  ++t_depth;
  return Pass(this, 0, false);
}

void DecodeGate::leave(std::uint64_t bytes, bool slot) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (slot) --stats_.inside;
    stats_.bytes_inside -= bytes;
  }
  turn_.notify_all();
}

DecodeGate::Stats DecodeGate::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void DecodeGate::reset_peaks() {
  std::lock_guard lock(mutex_);
  stats_.peak_inside = stats_.inside;
  stats_.peak_bytes = stats_.bytes_inside;
}

DecodeGate::Pass::Pass(Pass&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), bytes_(other.bytes_), slot_(other.slot_) {}

DecodeGate::Pass& DecodeGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    leave();
    gate_ = std::exchange(other.gate_, nullptr);
    bytes_ = other.bytes_;
    slot_ = other.slot_;
  }
  return *this;
}

DecodeGate::Pass::~Pass() { leave(); }

void DecodeGate::Pass::leave() noexcept {
  if (gate_ == nullptr) return;
  DecodeGate* gate = std::exchange(gate_, nullptr);
  if (--t_depth > 0 && !slot_) return; // its bytes leave with the first pass
  const std::uint64_t bytes = bytes_ + std::exchange(t_added, 0);
  t_gate = nullptr;
  t_depth = 0;
  gate->leave(bytes, slot_);
}

DecodeGate& decode_gate() {
  static DecodeGate gate = [] {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::uint64_t budget =
        std::max<std::uint64_t>(512ull << 20, std::uint64_t(cores) * (128ull << 20));
    if (const std::uint64_t memory = physical_memory(); memory > 0)
      budget = std::min(budget, std::max<std::uint64_t>(256ull << 20, memory / 4));
    return DecodeGate(cores, budget);
  }();
  return gate;
}

DecodeGate::Pass enter_decode_gate(std::uint64_t width, std::uint64_t height,
                                   std::uint64_t bytes_per_pixel) {
  return decode_gate().enter(
      saturating_product(saturating_product(width, height), bytes_per_pixel));
}

DecodeGate::Pass enter_decode_gate_for_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec); // a stat: opens nothing
  return decode_gate().enter(ec ? 0 : std::uint64_t(size));
}

} // namespace lumora::imaging
