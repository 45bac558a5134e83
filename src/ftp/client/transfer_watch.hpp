#pragma once
// The watch over one data transfer of a send, FTP and SFTP alike: a server
// that takes less than the floor over a whole window fails the file instead of
// holding it for minutes, and a cancelled send stops the transfer within a
// slice of a second even while a write waits for the server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumora::ftp {

struct TransferFloor {
  std::chrono::milliseconds window{60'000};
  std::uint64_t bytes_per_second = 1'024;
};

// The floor every transfer is held to.
TransferFloor transfer_floor();
// Tests shorten the window; nothing else changes it.
void set_transfer_floor_for_tests(const TransferFloor& floor);

// The longest a single write waits before the watch looks again.
inline constexpr std::chrono::milliseconds kTransferSlice{250};

// What a send lends each of its channels.
struct TransferControl {
  const std::atomic<bool>* cancel = nullptr; // the send's; none: cannot be cancelled
  std::atomic<bool> stalled{false};          // set by a transfer that fell under the floor

  bool cancelled() const noexcept { return cancel != nullptr && cancel->load(); }
};

// "the server stopped taking data: under 1 KiB/s for 60 s"
class TransferStalledError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TransferCancelledError : public std::runtime_error {
public:
  TransferCancelledError() : std::runtime_error("the send was cancelled") {}
};

// The text of a transfer that fell under floor.
std::string transfer_stalled_text(const TransferFloor& floor);

class TransferWatch {
public:
  // control may be null: the floor alone.
  explicit TransferWatch(TransferControl* control);

  // Bytes the server took since the last call.
  void taken(std::uint64_t bytes) noexcept { total_ += bytes; }
  // Throws TransferCancelledError once the send is cancelled, and
  // TransferStalledError (marking the control) when the last window carried
  // less than the floor.
  void check();

private:
  using Clock = std::chrono::steady_clock;
  TransferControl* control_;
  TransferFloor floor_;
  std::uint64_t total_ = 0;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_; // oldest first
};

} // namespace lumora::ftp
