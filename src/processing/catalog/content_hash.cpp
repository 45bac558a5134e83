/*
 * Reads a file's content hash and modification time straight from disk, keeping no state between
 * calls. The hash reports failure by throwing, the two time functions by returning none.
 */
#include "processing/catalog/content_hash.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"

namespace lumora::processing::catalog {

namespace {
constexpr std::size_t kHashChunk = 1 << 20;
} // namespace

std::string file_sha256_hex(const std::filesystem::path& path) {
  UniqueFd fd;
  try {
    fd = open_user_file(path);
  } catch (const UserFileError& e) {
    throw ChainedError(fmt::format("open {}", path_text(path)),
                       std::runtime_error(file_failure_cause(e)));
  }
  Sha256 hash;
  // One buffer serves the whole file, so memory use does not grow with the file's size.
  std::vector<unsigned char> buffer(kHashChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal that interrupts the read before any data arrived is no failure; the read is tried
      // again.
      if (errno == EINTR) continue;
      throw ChainedError("read", std::runtime_error(std::strerror(errno)));
    }
    // Zero is the end of the file; an empty one gets here at once and yields the digest of no
    // bytes.
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return hash.hex_digest();
}

std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::optional<std::int64_t> file_mtime_ns(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

} // namespace lumora::processing::catalog
