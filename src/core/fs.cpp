#include "core/fs.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/text.hpp"

namespace lumora {
namespace {

std::atomic<std::uint64_t> atomic_write_counter{0};

std::string os_text(int err) { return std::system_category().message(err); }

} // namespace

void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = atomic_write_counter.fetch_add(1);
  std::string name = target.filename().native();
  if (name.empty() || !is_valid_utf8(name)) name = "cache";
  const std::filesystem::path tmp =
      target.parent_path() / fmt::format(".{}.{}.{}.tmp", name, getpid(), n);

  auto write_failed = [&](int err) {
    ::unlink(tmp.c_str());
    return FileWriteError(fmt::format("write {}: {}", path_text(tmp), os_text(err)));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw FileWriteError(fmt::format("write {}: {}", path_text(tmp), os_text(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw write_failed(err);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) throw write_failed(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw FileWriteError(
        fmt::format("rename {} -> {}: {}", path_text(tmp), path_text(target), os_text(err)));
  }
}

} // namespace lumora
