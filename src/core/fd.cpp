/*
 * Wraps raw descriptor calls in loops that finish partial transfers and retry interrupted ones,
 * and flushes directories to disk.
 */
#include "core/fd.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>

namespace lumora {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this case a write that makes no progress would loop forever; errno is set here
    // because write reported no error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

class FdCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "fd"; }
  std::string message(int) const override { return "unexpected end of file"; }
};

} // namespace

std::error_code unexpected_eof() {
  // An error_code keeps a pointer to its category, so the category must be static; value 1 makes
  // the code test as an error.
  static const FdCategory category;
  return {1, category};
}

std::error_code read_exact(int fd, std::span<std::byte> data) {
  while (!data.empty()) {
    const ssize_t n = ::read(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0) return unexpected_eof();
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

bool fsync_dir(const std::filesystem::path& dir) {
  // O_DIRECTORY makes the open fail for anything but a directory.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  return ::fsync(fd.get()) == 0;
}

} // namespace lumora
