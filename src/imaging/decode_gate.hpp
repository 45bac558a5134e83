#pragma once
// The gate of full-size decodes. Every command runs on a thread of its own,
// so a grid of large photos would otherwise decode them all at once and hold
// all their pixels together. Each decoder enters the gate once it knows the
// image's size (from the header) and stays inside until it returns: at most
// `slots` decodes at once, and together no more than `budget` bytes of their
// own estimates. A decode larger than the whole budget runs alone. Waiters go
// in arrival order, so a large photo is not passed over for ever by small ones.
// A thread that is inside already (the file's bytes read, a container
// decoding an embedded image) waits for its further estimate too, ahead of
// threads not yet inside, and without giving up its place. Only when every
// decode inside waits to grow does the first of them grow past the budget,
// since none would leave otherwise. What it added counts until its first pass
// leaves.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

namespace lumora::imaging {

class DecodeGate {
public:
  // slots and budget are raised to 1 when 0.
  DecodeGate(unsigned slots, std::uint64_t budget);
  DecodeGate(const DecodeGate&) = delete;
  DecodeGate& operator=(const DecodeGate&) = delete;

  // Held while a decode runs; leaving the scope lets the next one in.
  class Pass {
  public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    ~Pass();

  private:
    friend class DecodeGate;
    Pass(DecodeGate* gate, std::uint64_t bytes, bool slot)
        : gate_(gate), bytes_(bytes), slot_(slot) {}
    void leave() noexcept;
    DecodeGate* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
    bool slot_ = false; // the thread's first pass, which holds its place
  };

  // Waits until the decode's estimate fits beside the decodes inside.
  Pass enter(std::uint64_t bytes);

  struct Stats {
    unsigned inside = 0;
    std::uint64_t bytes_inside = 0;
    unsigned peak_inside = 0;
    std::uint64_t peak_bytes = 0;
    std::uint64_t entered = 0; // decodes let in since the gate was made
    std::uint64_t nested = 0;  // estimates added by threads inside already
    unsigned growing = 0;      // threads inside waiting to add an estimate
  };
  Stats stats() const;
  void reset_peaks();
  unsigned slots() const { return slots_; }
  std::uint64_t budget() const { return budget_; }

private:
  Pass grow(std::unique_lock<std::mutex>& lock, std::uint64_t need);
  void leave(std::uint64_t bytes, bool slot) noexcept;

  const unsigned slots_;
  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;       // the ticket at the head of the queue
  std::set<std::uint64_t> growing_; // tickets of threads inside waiting to grow
  Stats stats_;
};

// The gate of this process: as many slots as cores, and a budget of 128 MiB
// per core, at least 512 MiB and at most a quarter of the memory.
DecodeGate& decode_gate();

// What a decoder calls once its header is read: width × height × bytes per
// pixel of what it holds while decoding.
DecodeGate::Pass enter_decode_gate(std::uint64_t width, std::uint64_t height,
                                   std::uint64_t bytes_per_pixel);

// What a decode of a whole file takes before it reads the file: the file's
// size (0 when it cannot be told), so files read whole wait their turn too.
DecodeGate::Pass enter_decode_gate_for_file(const std::filesystem::path& path);

} // namespace lumora::imaging
