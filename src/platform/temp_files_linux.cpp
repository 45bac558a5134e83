/*
 * Makes each TempFile a new name in the private folder and lets the exclusive open decide whether
 * that name was free. Every construction goes through private_temp_dir, so the folder's type,
 * owner and mode are checked again each time.
 */
#include "platform/temp_files.hpp"

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.hpp"

namespace lumora::platform {
namespace {

// Shared by the whole process, so two TempFiles built at once on different threads get different
// numbers.
std::atomic<std::uint64_t> temp_counter{0};

[[noreturn]] void fail(int err, const std::filesystem::path& path) {
  throw std::system_error(err, std::system_category(), path.string());
}

} // namespace

std::filesystem::path private_temp_dir() {
  auto cache = cache_dir();
  if (!cache) throw std::runtime_error("no cache folder for temporary files");
  std::error_code ec;
  std::filesystem::create_directories(*cache, ec);
  if (ec) fail(ec.value(), *cache);
  const std::filesystem::path dir = *cache / "tmp";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, dir);
  // An existing folder must be a real folder of ours; its mode is tightened.
  struct stat st {};
  // lstat does not follow links, so a link named "tmp" fails the folder test below instead of
  // passing for its target.
  if (lstat(dir.c_str(), &st) != 0) fail(errno, dir);
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, dir);
  if (st.st_uid != geteuid()) fail(EPERM, dir);
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) fail(errno, dir);
  return dir;
}

TempFile::TempFile(std::string_view prefix, std::string_view suffix) {
  const std::filesystem::path dir = private_temp_dir();
  for (;;) {
    path_ = dir / fmt::format("{}-{}-{}{}", prefix, getpid(), temp_counter.fetch_add(1), suffix);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    // A leftover of an earlier process with the same id: take the next number.
    if (errno != EEXIST) fail(errno, path_);
  }
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempFile::~TempFile() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

} // namespace lumora::platform
