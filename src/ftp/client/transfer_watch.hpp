#pragma once
// The watch over one data transfer of a send, FTP and SFTP alike: a server
// that takes less than the floor over a whole window fails the file instead of
// holding it for minutes, and a cancelled send stops the transfer within a
// slice of a second even while a write waits for the server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// The cancel of one send, asked for from any thread. Besides the flag the
// transfers look at between slices, it shuts down, from the cancelling thread,
// the sockets a transfer has lent it: a transfer waiting on a silent server (a
// TLS handshake, the last bytes' drain, the final reply) is not between slices.
class SendCancel {
public:
  void cancel() noexcept;
  bool cancelled() const noexcept { return flag_.load(); }

  // While held, the socket is shut down both ways by a cancel, at once when the
  // send is already cancelled. Released before the socket is closed, so a cancel
  // never reaches a descriptor the system has handed out again.
  void hold(int fd) noexcept;
  void release(int fd) noexcept;

private:
  std::atomic<bool> flag_{false};
  std::mutex lock_;
  std::vector<int> held_;
};

// Holds a socket for the length of a scope; nothing without a cancel.
class HeldSocket {
public:
  HeldSocket(SendCancel* cancel, int fd) noexcept : cancel_(cancel), fd_(fd) {
    if (cancel_) cancel_->hold(fd_);
  }
  ~HeldSocket() {
    if (cancel_) cancel_->release(fd_);
  }
  HeldSocket(const HeldSocket&) = delete;
  HeldSocket& operator=(const HeldSocket&) = delete;

private:
  SendCancel* cancel_;
  int fd_;
};

// What a send lends each of its channels.
struct TransferControl {
  SendCancel* cancel = nullptr;              // the send's; none: cannot be cancelled
  std::atomic<bool> stalled{false};          // set by a transfer that fell under the floor

  bool cancelled() const noexcept { return cancel != nullptr && cancel->cancelled(); }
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
