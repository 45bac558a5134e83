#pragma once
// File descriptors that close themselves, and the two POSIX loops every writer needs.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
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

// Reads exactly data.size() bytes, continuing short reads and EINTR. Empty on
// success; a file that ends first gives unexpected_eof(), any other failure
// errno's code.
std::error_code read_exact(int fd, std::span<std::byte> data);
// The error of a read_exact that met the end of the file: "unexpected end of file".
std::error_code unexpected_eof();

// Makes the renames inside dir durable; false with errno set when it could not.
bool fsync_dir(const std::filesystem::path& dir);

} // namespace lumora
