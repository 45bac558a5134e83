#pragma once
// File descriptors that close themselves, and the two POSIX loops every writer needs.
#include <filesystem>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace lumora {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// Writes all of data, continuing short writes and EINTR; false with errno set on failure.
bool write_all(int fd, std::string_view data);

// Makes the renames inside dir durable; false with errno set when it could not.
bool fsync_dir(const std::filesystem::path& dir);

} // namespace lumora
